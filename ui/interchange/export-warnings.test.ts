import { describe, expect, it } from 'vitest'
import { newAuth, newBody, newCollection, newEnvironment, newFolder, newMcpEntry, newMultipartRow, newRequest, newRow } from '../model/factories'
import type { Auth, Collection, Example } from '../model/records'
import { defaultOAuth2 } from '../send/oauth2'
import { insomniaExportWarning } from './insomnia'
import { postmanExportWarning } from './postman'

const oauth2 = (accessToken: string): Auth => ({ ...newAuth('oauth2'), oauth2: { ...defaultOAuth2(), accessToken } })
const example: Example = { id: 'e', name: 'ok', status: 200, statusText: 'OK', headers: [], body: '', contentType: '', savedAt: 0 }

/** A collection holding one of each thing some export format cannot keep. */
function everything(): Collection {
  return {
    ...newCollection('Shop'),
    auth: oauth2('eyJ.value'),
    scripts: { pre: 'setUp()' },
    variables: [{ ...newRow('key', 'k'), secret: true }, { ...newRow('off', '0', false), description: 'unused' }],
    environments: [{ ...newEnvironment('Stage'), variables: [{ ...newRow('token', 't'), secret: true }] }, newEnvironment('Prod')],
    items: [
      {
        ...newFolder('Users'),
        auth: oauth2('{{token}}'),
        items: [
          newRequest({ name: 'List', params: [{ ...newRow('page', '1'), description: 'from 1' }], examples: [example] }),
          newRequest({
            name: 'Avatar',
            body: { ...newBody(), mode: 'multipart', multipart: [{ ...newMultipartRow('img', '/a.png', 'file'), contentType: 'image/png' }] },
          }),
        ],
      },
      newRequest({ name: 'Query', body: { ...newBody(), mode: 'graphql', graphql: { query: '{ a }', variables: '{nope' } } }),
      newMcpEntry({ name: 'Tools', url: 'https://mcp.test/mcp' }),
    ],
  }
}

describe('the warnings of the exports to other formats', () => {
  it.each<[string, (c: Collection) => string | null, string]>([
    [
      'Postman',
      postmanExportWarning,
      // Tokens and parameter descriptions: by the requests that would send the token (Users' own is
      // a reference, which the file keeps), and by their number, since Postman sends the same
      // without them.
      'Not kept by the Postman export (environments): Stage; Prod; (secret flags): the collection variables; ' +
        '(variable descriptions): the collection variables; ' +
        '(GraphQL by GET, which Postman sends as a body, not in the URL): Query; (MCP servers, written as plain requests): Tools; ' +
        '(parameter descriptions): 1 request; (OAuth 2.0 tokens): Query. ' +
        'Written in clear in the file (values of secret variables): key',
    ],
    [
      'Insomnia',
      insomniaExportWarning,
      'Not kept by the Insomnia export (scripts): the collection; (OAuth 2.0 tokens): the collection; Users; (secret flags): the collection variables; ' +
        'the environment Stage; (disabled variables): the collection variables; (variable descriptions): the collection variables; (examples): Users / List; ' +
        '(content types of multipart parts): Users / Avatar; (GraphQL variables that are not JSON): Query; (MCP servers): Tools',
    ],
  ])('%s names what it leaves out, where it stood', (_format, warning, want) => {
    expect(warning(everything())).toBe(want)
  })

  it("names what a send adds from outside: the settings' default headers, the global variables its requests use", () => {
    const defaultHeaders = [newRow('X-Api-Version', '2'), newRow('X-Off', '1', false), newRow(' ', 'nameless')]
    const globalVariables = [newRow('base', 'http://h.test'), newRow('token', 't'), newRow('own', 'g'), newRow('unused', 'u'), newRow('off', 'o', false)]
    const collection: Collection = {
      ...newCollection('Plain'),
      variables: [newRow('own', 'c')],
      items: [
        // Names and scripts are not sent: a reference there is no loss.
        newRequest({ name: '{{unused}}', url: '{{ base }}/x?o={{own}}&f={{off}}', headers: [newRow('Authorization', 'Bearer {{token}}')], scripts: { pre: '// {{unused}}' } }),
      ],
    }
    const tail = '(default headers of the settings): X-Api-Version; (variables of the global environment and globals): base; token'
    expect(postmanExportWarning(collection, { defaultHeaders, globalVariables })).toBe(`Not kept by the Postman export ${tail}`)
    expect(insomniaExportWarning(collection, { defaultHeaders, globalVariables })).toBe(`Not kept by the Insomnia export ${tail}`)
  })

  it.each<[string, (c: Collection) => string | null]>([
    ['Postman', postmanExportWarning],
    ['Insomnia', insomniaExportWarning],
  ])('%s says nothing of a collection it keeps whole, inherited headers and disabled rows included', (_format, warning) => {
    const collection: Collection = {
      ...newCollection('Plain'),
      headers: [newRow('X-Coll', 'c')],
      auth: { ...newAuth('bearer'), token: 't', prefix: 'Token' },
      items: [{ ...newFolder('F'), headers: [newRow('X-Fold', 'f', false)], items: [newRequest({ headers: [newRow('A', '1')], params: [newRow('q', '1', false)] })] }],
    }
    expect(warning(collection)).toBeNull()
  })
})
