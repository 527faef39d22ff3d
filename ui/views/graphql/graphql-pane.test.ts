import { buildSchema, type GraphQLSchema } from 'graphql'
import { beforeEach, describe, expect, it } from 'vitest'
import { servedSchema as served } from '../../testing/graphql-schema'
import { docsPlaceOf, kindOf, listedTypes, notationParts, rootTypes, searchSchema } from './docs'
import { schemaStateText, shownOperation } from './GraphqlPane'

describe('schema docs', () => {
  let schema: GraphQLSchema
  beforeEach(() => {
    schema = served
  })

  it('lists the root types and the browsable types sorted', () => {
    expect(rootTypes(schema).map((r) => `${r.root}: ${r.type.name}`)).toEqual(['query: Query', 'mutation: Mutation'])
    const names = listedTypes(schema).map((t) => t.name)
    expect(names).toEqual([...names].sort())
    expect(names.some((n) => n.startsWith('__'))).toBe(false)
    expect(names).toContain('Boolean')
  })

  it('names the kinds and splits a type notation around its named type', () => {
    const kinds = ['User', 'Node', 'UserFilter', 'Role', 'Result', 'String'].map((n) => kindOf(schema.getType(n)!))
    expect(kinds).toEqual(['type', 'interface', 'input', 'enum', 'union', 'scalar'])
    const friends = (schema.getType('User') as unknown as { getFields(): Record<string, { type: never }> }).getFields().friends
    expect(notationParts(friends.type)).toEqual({ before: '[', name: 'User', after: '!]!' })
  })

  it('searches types and fields in type order', () => {
    expect(searchSchema(schema, '  USER ').map((r) => r.label)).toEqual([
      'Mutation.renameUser', 'Query.user', 'Query.users', 'User', 'UserFilter', 'UserFilter.userName',
    ])
    expect(searchSchema(schema, 'zzz')).toEqual([])
    expect(searchSchema(schema, '   ')).toEqual([])
  })

  it('stops taking types once more than 200 results are collected', () => {
    const many = buildSchema(
      `type Query { a: Int }\n${Array.from({ length: 1200 }, (_, i) => `type T${String(i).padStart(4, '0')} { hit: Int, other: Int }`).join('\n')}`,
    )
    // Each type gives one field: the search stops once past 200.
    const fields = searchSchema(many, 'hit')
    expect(fields.length).toBe(201)
    expect(fields.at(-1)!.label).toBe('T0200.hit')
    // A type adds its own name and its matching fields before the count is looked at again.
    const both = searchSchema(many, 't0')
    expect(both.length).toBe(201)
    expect(both.at(-1)!.label).toBe('T0200')
  })

  it.each([
    [['name', 'String', 'User'], { type: 'User', field: 'name' }],
    [['friends', '[User!]!', 'User'], { type: 'User', field: 'friends' }],
    [[undefined, '[User!]', undefined], { type: 'User' }],
    [['user', 'User', undefined], { type: 'User' }],
    [[undefined, undefined, undefined], null],
  ] as const)('the editor asking for docs of %j shows %j', (args, want) => expect(docsPlaceOf(...args)).toEqual(want))
})

describe('pane texts', () => {
  it.each([
    [false, undefined, 'Enter a URL to load the schema'],
    [true, undefined, 'Schema not loaded'],
    [true, { status: 'loading' as const }, ' Fetching schema…'],
    [true, { status: 'ready' as const, types: 12, fetchedAt: 1_000_000 }, ' Schema: 12 types · just now'],
    [true, { status: 'ready' as const, types: 3, fetchedAt: 1_000_000 - 5 * 60_000 }, ' Schema: 3 types · 5m ago'],
    [true, { status: 'error' as const, error: 'boom' }, 'Schema unavailable: boom'],
    [true, { status: 'error' as const, error: 'HTTP 401: no schema in response' }, 'Schema unavailable: HTTP 401: no schema in response'],
    [true, { status: 'error' as const, schema: served, types: 11, fetchedAt: 1_000_000, error: 'Could not connect to the server' }, 'Refresh failed: Could not connect to the server'],
  ])('key %s, entry %j reads %j', (hasKey, entry, want) => expect(schemaStateText(hasKey, entry, 1_000_000)).toBe(want))

  it.each([
    [['A', 'B'], undefined, 'A'],
    [['A', 'B'], 'B', 'B'],
    [['A', 'C'], 'B', 'A'],
  ])('operations %j with %j stored show %j', (names, stored, want) => expect(shownOperation(names, stored)).toBe(want))
})
