// A collection whose requests send what a Postman export must take care to keep: header names
// that are variables, beside inherited headers and auth of the names they resolve to; API keys
// beside a header of their name; two rows whose names differ in letter case only; GraphQL
// documents with two operations; described headers and form fields; a secret collection variable. Fixed ids, so two calls give equal collections.
// And a collection of the requests whose sent form the export changes, or might.
import { newAuth, newBody, newCollection, newFolder, newRequest, newRow } from '../model/factories'
import { paramsFromUrl } from '../model/query-params'
import type { Auth, Body, Collection, Folder, Item, KeyValRow, OAuth2Config, Request } from '../model/records'
import { defaultOAuth2 } from '../send/oauth2'

const row = (id: string, key: string, value: string, description?: string): KeyValRow => ({
  ...newRow(key, value),
  id,
  ...(description !== undefined ? { description } : {}),
})
const apiKey = (key: string, value: string): Auth => ({ ...newAuth('apikey'), key, value, addTo: 'header' })
const graphql = (query: string, operationName?: string): Body => ({
  ...newBody(),
  mode: 'graphql',
  graphql: { query, variables: '{ "x": 1 }', ...(operationName !== undefined ? { operationName } : {}) },
})

/** The request `id` at `{base}/{id}`. */
const request = (base: string, id: string, method: string, fields: Partial<Request> = {}): Request => ({
  ...newRequest({ name: id, url: `${base}/${id}`, ...fields }, method),
  id,
})

/** What each request of `mergeCases` must bring, by path, as our send sends it: [lower-case name,
 * value] of the headers the collection, folders, request and auth give (the client's own, such
 * as User-Agent or Content-Length, aside), and the JSON body of the GraphQL ones. */
export const mergeCasesSent: Record<string, { headers: Array<[string, string]>; body?: unknown }> = {
  '/own-name': { headers: [['x-coll', 'v'], ['authorization', 'Basic dTpw']] },
  '/folder-name': { headers: [['x-coll', 'f'], ['authorization', 'Basic dTpw']] },
  '/auth-name': { headers: [['x-coll', 'c'], ['authorization', 'Token zzz']] },
  '/api-key': { headers: [['x-coll', 'c'], ['x-coll', 'k']] },
  '/api-key-case': { headers: [['x-coll', 'c'], ['x-coll', 'k2']] },
  '/api-key-inherited': { headers: [['x-coll', 'r'], ['x-coll', 'k3']] },
  '/graphql-chosen': { headers: [['x-coll', 'c'], ['authorization', 'Basic dTpw'], ['content-type', 'application/json']], body: { query: 'query A { a } query B { b }', variables: { x: 1 }, operationName: 'B' } },
  '/graphql-first': { headers: [['x-coll', 'c'], ['authorization', 'Basic dTpw'], ['content-type', 'application/json']], body: { query: 'query A { a } query B { b }', variables: { x: 1 }, operationName: 'A' } },
  '/graphql-one': { headers: [['x-coll', 'c'], ['authorization', 'Basic dTpw'], ['content-type', 'application/json']], body: { query: 'query A { a }', variables: { x: 1 } } },
  '/case-rows': { headers: [['x-coll', 'c'], ['x-case', '1'], ['x-case', '2'], ['authorization', 'Basic dTpw']] },
  '/described': { headers: [['x-coll', 'c'], ['x-d', '1'], ['authorization', 'Basic dTpw'], ['content-type', 'application/x-www-form-urlencoded']], body: 'a=1' },
}

/** What the Postman export cannot make newman send as we do, by path, with the kind its warning
 * names it by: a GraphQL GET, whose query we send in the URL and Postman in a body. */
export const mergeCasesNamed: Record<string, string> = {
  '/graphql-get': '(GraphQL by GET, which Postman sends as a body, not in the URL): graphql-get',
}

/** "Merges": the collection sends `X-Coll: c` and Basic auth (u, p); its variables name the
 * headers `hname` and `fname` (X-Coll) and `authname` (Authorization); `token` is secret. */
export function mergeCases(base: string): Collection {
  return {
    ...newCollection('Merges'),
    id: 'merges',
    headers: [row('coll-header', 'X-Coll', 'c')],
    auth: { ...newAuth('basic'), username: 'u', password: 'p' },
    variables: [
      row('v-hname', 'hname', 'X-Coll'),
      row('v-fname', 'fname', 'X-Coll'),
      row('v-authname', 'authname', 'Authorization'),
      { ...row('v-token', 'token', 'tok-secret-1'), secret: true },
    ],
    items: [
      request(base, 'own-name', 'GET', { headers: [row('own-row', '{{hname}}', 'v')] }),
      { ...newFolder('Named'), id: 'named', headers: [row('folder-row', '{{fname}}', 'f')], items: [request(base, 'folder-name', 'GET')] },
      request(base, 'auth-name', 'GET', { headers: [row('auth-row', '{{authname}}', 'Token zzz')] }),
      request(base, 'api-key', 'GET', { auth: apiKey('X-Coll', 'k') }),
      request(base, 'api-key-case', 'GET', { auth: apiKey('x-coll', 'k2') }),
      {
        ...newFolder('Keyed'),
        id: 'keyed',
        auth: apiKey('{{hname}}', 'k3'),
        items: [request(base, 'api-key-inherited', 'GET', { headers: [row('keyed-row', 'X-Coll', 'r')] })],
      },
      request(base, 'graphql-chosen', 'POST', { body: graphql('query A { a } query B { b }', 'B') }),
      request(base, 'graphql-first', 'POST', { body: graphql('query A { a } query B { b }') }),
      request(base, 'graphql-one', 'POST', { body: graphql('query A { a }', 'Z') }),
      request(base, 'case-rows', 'GET', { headers: [row('case-1', 'X-Case', '1'), row('case-2', 'x-case', '2')] }),
      request(base, 'graphql-get', 'GET', { body: graphql('query A { a } query B { b }', 'B') }),
      request(base, 'described', 'POST', {
        headers: [row('described-row', 'X-D', '1', 'what the header is for')],
        body: { ...newBody(), mode: 'form', form: [row('field-row', 'a', '1', 'what the field is for')] },
      }),
    ],
  }
}

const apiKeyIn = (key: string, value: string, addTo: 'header' | 'query' = 'query'): Auth => ({ ...newAuth('apikey'), key, value, addTo })
const oauth2 = (fields: Partial<OAuth2Config>): Auth => ({ ...newAuth('oauth2'), oauth2: { ...defaultOAuth2(), ...fields } })

/** The paths of names of the requests ("Folder / Request"), in tree order. */
export const requestPaths = (items: readonly Item[], folders: string[] = []): string[] =>
  items.flatMap((item) => (item.kind === 'folder' ? requestPaths(item.items, [...folders, item.name]) : [[...folders, item.name].join(' / ')]))

/**
 * "Notice": requests that the Postman export must carry or name. API keys in the query beside a
 * pair of their name in the URL (by value, by variable, inherited...), which our send adds after
 * the URL's pair and Postman's API-key auth puts in its place; what the file leaves out without
 * changing what is sent (parameter descriptions, tokens never sent); and what Postman's runner
 * sends otherwise from the file, listed in `sentOtherwise` by path: OAuth 2.0 tokens that are
 * sent (never written) and GraphQL by GET. Request ids are their names.
 */
export function noticeCases(base: string): { collection: Collection; sentOtherwise: string[] } {
  const at = (name: string, query: string | null, fields: Partial<Request> = {}): Request => {
    const url = `${base}/${name}${query === null ? '' : `?${query}`}`
    return { ...newRequest({ name, url, params: paramsFromUrl(url, []), ...fields }), id: name }
  }
  const folder = (name: string, auth: Auth, items: Request[]): Folder => ({ ...newFolder(name), id: name, auth, items })
  const items: Item[] = [
    at('key-by-value', 'k=own', { auth: apiKeyIn('k', 'kv') }),
    at('key-by-variable', 'k=own', { auth: apiKeyIn('{{qk}}', 'kv') }),
    at('key-in-variable-url', '{{qk}}=own&a={{qk}}', { auth: apiKeyIn('k', '{{kv}}') }),
    at('key-repeated', 'k=1&x=2&k=3', { auth: apiKeyIn('k', '{{kv}}') }),
    at('key-without-value', 'k', { auth: apiKeyIn('k', 'kv') }),
    at('key-encoded', 'k%20x=own', { auth: apiKeyIn('k x', 'kv') }),
    at('key-other-case', 'K=own', { auth: apiKeyIn('k', 'kv') }),
    at('key-beside-others', 'a=1', { auth: apiKeyIn('k', 'kv') }),
    at('key-fragment', 'k=own#top', { auth: apiKeyIn('k', 'kv') }),
    folder('Keyed', apiKeyIn('{{qk}}', 'kv'), [at('key-inherited', 'k=own'), at('key-overridden', 'k=own', { auth: newAuth('none') })]),
    at('header-key', null, { headers: [newRow('x-key', 'own')], auth: apiKeyIn('{{hk}}', 'kv', 'header') }),
    // Sent alike: what the file leaves out does not change what goes.
    { ...at('described', 'p=1'), params: [{ ...newRow('p', '1'), description: 'the page' }] },
    at('refresh-token-only', null, { auth: oauth2({ refreshToken: 'ref-1' }) }),
    at('token-beside-own-header', null, { headers: [newRow('Authorization', 'Own x')], auth: oauth2({ accessToken: 'tok-1' }) }),
    at('token-reference', null, { auth: oauth2({ accessToken: '{{tok}}' }) }),
    // Sent otherwise.
    at('token', null, { auth: oauth2({ accessToken: 'tok-1' }) }),
    at('token-in-query', 'a=1', { auth: oauth2({ accessToken: 'tok-1', addTo: 'query' }) }),
    folder('Signed', oauth2({ accessToken: 'tok-2' }), [at('token-inherited', null), at('token-not-inherited', null, { auth: newAuth('none') })]),
    at('graphql-by-get', null, { body: { ...newBody(), mode: 'graphql', graphql: { query: '{ a }', variables: '' } } }),
  ]
  const collection: Collection = {
    ...newCollection('Notice'),
    id: 'notice',
    variables: [newRow('qk', 'k'), newRow('hk', 'X-Key'), newRow('kv', 'kv'), newRow('tok', 'tok-ref')],
    items,
  }
  return { collection, sentOtherwise: ['token', 'token-in-query', 'Signed / token-inherited', 'graphql-by-get'] }
}
