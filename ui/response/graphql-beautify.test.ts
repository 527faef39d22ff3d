import { describe, expect, it } from 'vitest'
import { beautifyGraphql, queryNotBeautified } from './graphql-beautify'

describe('GraphQL Beautify', () => {
  it('lays out the query with every comment kept, and re-indents the variables', async () => {
    const query = [
      '# Fetch one user',
      'query   GetUser($id:ID!){   # the root field',
      '  user(id:$id){id',
      '     # their name, for the header',
      '  name      friends(first:2){ name }}',
      '}',
      '# trailing note',
    ].join('\n')
    const { graphql, error } = await beautifyGraphql({ query, variables: '{"id":"1"}', operationName: 'GetUser' }, 2)
    expect(error).toBeNull()
    expect(graphql.query).toBe(
      [
        '# Fetch one user',
        'query GetUser($id: ID!) {',
        '  # the root field',
        '  user(id: $id) {',
        '    id',
        '    # their name, for the header',
        '    name',
        '    friends(first: 2) {',
        '      name',
        '    }',
        '  }',
        '}',
        '# trailing note',
        '',
      ].join('\n'),
    )
    expect(graphql.variables).toBe('{\n  "id": "1"\n}')
    expect(graphql.operationName).toBe('GetUser')
    for (const comment of ['# Fetch one user', '# the root field', '# their name, for the header', '# trailing note'])
      expect(graphql.query).toContain(comment)
  })

  it('uses the indent width', async () => {
    const { graphql } = await beautifyGraphql({ query: '{a{b}}', variables: '' }, 4)
    expect(graphql).toEqual({ query: '{\n    a {\n        b\n    }\n}\n', variables: '' })
  })

  it('leaves a broken query exactly as typed and still re-indents valid variables', async () => {
    const query = 'query {  # half done\n  user(id: 1) { name '
    const { graphql, error } = await beautifyGraphql({ query, variables: '{"a":[1,2]}' }, 2)
    expect(error).toBe(queryNotBeautified)
    expect(graphql.query).toBe(query)
    expect(graphql.variables).toBe('{\n  "a": [\n    1,\n    2\n  ]\n}')
  })

  it('keeps variables that are not JSON', async () => {
    const { graphql } = await beautifyGraphql({ query: '{ a }', variables: '{ "id": {{id}} }' }, 2)
    expect(graphql.variables).toBe('{ "id": {{id}} }')
    // Numbers beyond a double's precision stay exactly as typed.
    const big = await beautifyGraphql({ query: '{ a }', variables: '{"id":12345678901234567890}' }, 2)
    expect(big.graphql.variables).toBe('{\n  "id": 12345678901234567890\n}')
  })
})
