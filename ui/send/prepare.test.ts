import { describe, expect, it } from 'vitest'
import { newAuth, newBody, newCollection, newFolder, newMultipartRow, newRequest, newRow } from '../model/factories'
import type { Auth, Body, Collection, Request, Workspace } from '../model/records'
import { defaultSettings, type Settings } from '../model/settings'
import {
  ancestorsOf,
  effectiveAuth,
  operationNames,
  pickOperationName,
  prepareRequest,
  toSendRequest,
  type PreparedRequest,
} from './prepare'

/** A collection holding a folder holding the request; the collection defines {{host}} and an
 * empty {{blank}}. */
function tree(request: Request, change: { collection?: Partial<Collection>; folderAuth?: Auth; folderHeaders?: Request['headers'] } = {}) {
  const folder = { ...newFolder('Inner'), items: [request], auth: change.folderAuth ?? newAuth('inherit'), headers: change.folderHeaders ?? [] }
  const collection: Collection = {
    ...newCollection('Outer'),
    variables: [{ ...newRow('host', 'example.test') }, { ...newRow('blank', '') }],
    items: [folder],
    ...change.collection,
  }
  const workspace: Workspace = { version: 1, collections: [collection], environments: [], globals: [], activeEnvironmentId: null }
  return { workspace, collection, folder }
}

async function prepare(request: Request, options: Parameters<typeof tree>[1] & { settings?: Partial<Settings>; version?: string | null } = {}): Promise<PreparedRequest> {
  const { workspace, collection } = tree(request, options)
  const settings = { ...defaultSettings(), ...options.settings }
  const version = 'version' in options ? (options.version ?? null) : '1.2.3'
  const prepared = await prepareRequest(request, workspace, settings, request.id, collection.id, version)
  if (!prepared.ok) throw new Error(prepared.error)
  return prepared.request
}

const withBody = (body: Partial<Body>, fields: Partial<Request> = {}) => newRequest({ body: { ...newBody(), ...body }, ...fields })
const header = (p: PreparedRequest, name: string) => p.headers.filter(([n]) => n.toLowerCase() === name.toLowerCase())

describe('prepareRequest', () => {
  it('resolves the URL and merges headers level by level, an inner level replacing outer names', async () => {
    const request = newRequest({
      url: '  https://{{host}}/p  ',
      method: 'post',
      headers: [newRow('X-B', 'one'), newRow('X-B', 'two'), newRow('X-C', 'off', false)],
    })
    const p = await prepare(request, {
      collection: { headers: [newRow('X-A', 'collection'), newRow('X-C', 'collection')] },
      folderHeaders: [newRow('x-a', 'folder')],
      settings: { defaultHeaders: [newRow('X-B', 'settings'), newRow('  ', 'blank key')] },
    })
    expect(p.method).toBe('POST')
    expect(p.url).toBe('https://example.test/p')
    expect(p.headers).toEqual([
      ['X-C', 'collection'],
      ['x-a', 'folder'],
      ['X-B', 'one'],
      ['X-B', 'two'],
      ['User-Agent', 'Zembra/1.2.3'],
    ])
  })

  it('sends every Cookie header as one field where the first stood, the values joined with "; "', async () => {
    const settings = { sendUserAgent: false }
    const rows = [newRow('X-A', '1'), newRow('Cookie', 'csrf={{host}}'), newRow('X-B', '2'), newRow('cookie', 'session=s'), newRow('Cookie', 'off', false)]
    const apiKey = { ...newAuth('apikey'), key: 'COOKIE', value: 'k=v', addTo: 'header' as const }
    expect((await prepare(newRequest({ url: '/p', headers: rows, auth: apiKey }), { settings, collection: { headers: [newRow('Cookie', 'outer=1')] } })).headers).toEqual([
      ['X-A', '1'],
      ['Cookie', 'csrf=example.test; session=s; k=v'],
      ['X-B', '2'],
    ])
    // One Cookie header, here the collection's, stays as it is.
    expect((await prepare(newRequest({ url: '/p' }), { settings, collection: { headers: [newRow('cookie', 'outer=1')] } })).headers).toEqual([['cookie', 'outer=1']])
  })

  it('places each kind of auth, and a user Authorization header suppresses the ones that use it', async () => {
    const basic = { ...newAuth('basic'), username: 'ü{{host}}', password: 'p:w' }
    const bearer = { ...newAuth('bearer'), prefix: '  ', token: 't' }
    const oauthHeader = { ...newAuth('oauth2'), oauth2: { accessToken: 'at' } }
    const oauthQuery = { ...newAuth('oauth2'), oauth2: { accessToken: 'a t', addTo: 'query' } }
    const apiHeader = { ...newAuth('apikey'), key: 'Authorization', value: 'k', addTo: 'header' as const }
    const apiQuery = { ...newAuth('apikey'), key: 'k', value: 'a b', addTo: 'query' as const }
    const cases: Array<[Auth, string, Array<[string, string]>, string]> = [
      [basic, '/p', [['Authorization', `Basic ${btoa(unescape(encodeURIComponent('üexample.test:p:w')))}`]], '/p'],
      [bearer, '/p', [['Authorization', 't']], '/p'],
      // An empty token (also one whose variable is empty) sends no header at all, as Postman's
      // runner does; a bare "Token " is no credential.
      [{ ...bearer, prefix: 'Token', token: '' }, '/p', [], '/p'],
      [{ ...bearer, prefix: 'Bearer', token: '{{blank}}' }, '/p', [], '/p'],
      [oauthHeader, '/p', [['Authorization', 'Bearer at']], '/p'],
      [{ ...newAuth('oauth2'), oauth2: {} }, '/p', [], '/p'],
      [oauthQuery, '/p#f', [], '/p?access_token=a%20t#f'],
      [apiQuery, '/p?x=1#f', [], '/p?x=1&k=a%20b#f'],
      [apiQuery, '/p', [], '/p?k=a%20b'],
      [{ ...apiQuery, key: '  ' }, '/p', [], '/p'],
    ]
    const settings = { sendUserAgent: false }
    for (const [auth, url, headers, sentUrl] of cases) {
      const p = await prepare(newRequest({ url, auth }), { settings })
      expect([p.headers, p.url], auth.type).toEqual([headers, sentUrl])
    }
    // A lower-case user header wins over basic, bearer and header OAuth 2.0, not over the
    // API-key header or an OAuth 2.0 token in the query.
    const own = [newRow('authorization', 'mine')]
    for (const auth of [basic, bearer, oauthHeader])
      expect((await prepare(newRequest({ url: '/p', auth, headers: own }), { settings })).headers).toEqual([['authorization', 'mine']])
    expect((await prepare(newRequest({ url: '/p', auth: apiHeader, headers: own }), { settings })).headers).toEqual([
      ['authorization', 'mine'],
      ['Authorization', 'k'],
    ])
    expect((await prepare(newRequest({ url: '/p', auth: oauthQuery, headers: own }), { settings })).url).toBe('/p?access_token=a%20t')
  })

  it('inherits auth from the nearest container that does not inherit', async () => {
    const request = newRequest({ url: '/p' })
    const { workspace, collection, folder } = tree(request, { collection: { auth: { ...newAuth('basic'), username: 'u' } } })
    const ancestors = ancestorsOf(workspace, request.id, collection.id)
    expect(ancestors.map((a) => a.id)).toEqual([collection.id, folder.id])
    expect(effectiveAuth(request, ancestors)).toMatchObject({ auth: { type: 'basic' }, from: 'Outer', ownerId: collection.id })
    expect(effectiveAuth(request, [])).toMatchObject({ auth: { type: 'none' }, from: null, ownerId: null })
    // A request not in the tree sees just its collection; without one, nothing.
    expect(ancestorsOf(workspace, 'elsewhere', collection.id)).toEqual([collection])
    expect(ancestorsOf(workspace, null, null)).toEqual([])
    expect(header(await prepare(request, { collection: { auth: { ...newAuth('bearer'), token: 'c' } } }), 'authorization')).toEqual([
      ['Authorization', 'Bearer c'],
    ])
  })

  it('converts each body mode, with the automatic and form content types', async () => {
    const settings = { sendUserAgent: false }
    expect(await prepare(withBody({ mode: 'json', raw: '' }, { method: 'POST' }), { settings })).toMatchObject({
      body: { type: 'text', content: '' },
      bodyText: '',
      headers: [['Content-Type', 'application/json']],
    })
    const form = await prepare(withBody({ mode: 'form', form: [newRow('a b', '{{host}}&'), newRow('', 'skipped'), newRow('off', '', false)] }), { settings })
    expect(form.body).toEqual({ type: 'form', fields: [['a b', 'example.test&']] })
    expect(form.bodyText).toBe('a%20b=example.test%26')
    expect(form.headers).toEqual([['Content-Type', 'application/x-www-form-urlencoded']])
    // No field sent (none, or only disabled ones): no form label either.
    const empty = await prepare(withBody({ mode: 'form', form: [newRow('off', '1', false)] }), { settings })
    expect([empty.body, empty.bodyText, empty.headers]).toEqual([{ type: 'form', fields: [] }, '', []])
    const file = { ...newMultipartRow('f', '/tmp/{{host}}', 'file'), contentType: 'image/png' }
    expect(await prepare(withBody({ mode: 'multipart', multipart: [newMultipartRow('t', '{{host}}'), file, newMultipartRow(' ', 'x')] }), { settings })).toMatchObject({
      body: {
        type: 'multipart',
        parts: [
          { name: 't', value: 'example.test', isFile: false, contentType: null },
          { name: 'f', value: '/tmp/{{host}}', isFile: true, contentType: 'image/png' },
        ],
      },
      bodyText: null,
      headers: [],
    })
    expect((await prepare(withBody({ mode: 'binary', binaryPath: '' }), { settings })).body).toEqual({ type: 'none' })
    expect((await prepare(withBody({ mode: 'binary', binaryPath: '/a b' }), { settings })).body).toEqual({ type: 'file', path: '/a b' })
    // A user Content-Type suppresses both the form one and the automatic one.
    const own = [newRow('content-type', 'x/y')]
    expect((await prepare(withBody({ mode: 'form', form: [newRow('a', '1')] }, { headers: own }), { settings })).headers).toEqual([['content-type', 'x/y']])
    expect((await prepare(withBody({ mode: 'xml', raw: '<a/>' }, { headers: own }), { settings })).headers).toEqual([['content-type', 'x/y']])
    expect((await prepare(withBody({ mode: 'xml', raw: '<a/>' }), { settings: { ...settings, autoContentType: false } })).headers).toEqual([])
  })

  it('sends GraphQL in the query for GET and as a JSON body otherwise', async () => {
    const two = 'query A { a } query B { b }'
    const get = await prepare(withBody({ mode: 'graphql', graphql: { query: two, variables: ' {"x": 1} ', operationName: 'C' } }, { url: '/g#f' }))
    expect(get.url).toBe(`/g?query=${encodeURIComponent(two)}&variables=${encodeURIComponent('{"x":1}')}&operationName=A#f`)
    expect([get.body, get.bodyText, header(get, 'content-type')]).toEqual([{ type: 'none' }, null, []])
    const blank = await prepare(withBody({ mode: 'graphql', graphql: { query: 'query A { a }', variables: '  ' } }, { url: '/g' }))
    expect(blank.url).toBe(`/g?query=${encodeURIComponent('query A { a }')}`)
    const post = await prepare(withBody({ mode: 'graphql', graphql: { query: two, variables: '{"x":1}', operationName: 'B' } }, { method: 'post', url: '/g' }))
    expect(post.bodyText).toBe(JSON.stringify({ query: two, variables: { x: 1 }, operationName: 'B' }))
    expect(header(post, 'content-type')).toEqual([['Content-Type', 'application/json']])

    const request = withBody({ mode: 'graphql', graphql: { query: '{ a }', variables: '{x: 1}' } })
    const { workspace } = tree(request)
    expect(await prepareRequest(request, workspace, defaultSettings(), request.id, null, '1')).toEqual({
      ok: false,
      error: 'GraphQL variables are not valid JSON',
    })
  })

  it.each([
    // Printing the parsed value again would give 12345678901234567000, 1.1 and one "k".
    ['{"id": 12345678901234567890, "p": 1.10, "k": 1, "k": 2}', '{"id":12345678901234567890,"p":1.10,"k":1,"k":2}'],
    ['{\n\t"s": "a  b \\u00e9 \\/ \\"q\\" , :",\r\n "e": [ ], "o": { }, "n": -0.0E+1 }', '{"s":"a  b \\u00e9 \\/ \\"q\\" , :","e":[],"o":{},"n":-0.0E+1}'],
    ['{"h": "{{host}}", "a": [ true , false , null ]}', '{"h":"example.test","a":[true,false,null]}'],
    [' [ 1e400 ] ', '[1e400]'],
    ['null', 'null'],
  ])('sends the GraphQL variables %j as written without white space, by POST and GET', async (variables, sent) => {
    const graphql = { query: 'query A($id: ID) { a(id: $id) } query B { b }', variables, operationName: 'B' }
    const post = await prepare(withBody({ mode: 'graphql', graphql }, { method: 'POST', url: '/g' }))
    expect(post.bodyText).toBe(`{"query":${JSON.stringify(graphql.query)},"variables":${sent},"operationName":"B"}`)
    expect(post.body).toEqual({ type: 'text', content: post.bodyText })
    const get = await prepare(withBody({ mode: 'graphql', graphql }, { url: '/g' }))
    expect(new URL(get.url, 'http://h').searchParams.get('variables')).toBe(sent)
  })

  it('adds the User-Agent once, replacing only the first {version}', async () => {
    const request = newRequest({ url: '/p' })
    expect(header(await prepare(request, { settings: { userAgent: 'A/{version} ({version})' }, version: '$&9' }), 'user-agent')).toEqual([
      ['User-Agent', 'A/$&9 ({version})'],
    ])
    expect(header(await prepare(request, { version: null }), 'user-agent')).toEqual([['User-Agent', 'Zembra/']])
    expect(header(await prepare(newRequest({ headers: [newRow('user-agent', 'me')] })), 'user-agent')).toEqual([['user-agent', 'me']])
  })

  it('uses the extra variables over every scope', async () => {
    const request = newRequest({ url: 'http://{{host}}/' })
    const { workspace, collection } = tree(request)
    const p = await prepareRequest(request, workspace, defaultSettings(), request.id, collection.id, '1', { host: 'override' })
    expect(p.ok && p.request.url).toBe('http://override/')
  })
})

describe('GraphQL operation names', () => {
  it.each([
    ['query A { a } mutation B { b } { c }', ['A', 'B']],
    ['{ a }', []],
    ['query A {', []],
  ])('%s', async (document, names) => {
    expect(await operationNames(document)).toEqual(names)
  })

  it('picks a name only when there are two or more', async () => {
    expect(await pickOperationName('query A { a }', 'A')).toBeUndefined()
    expect(await pickOperationName('query A { a } query B { b }', 'B')).toBe('B')
    expect(await pickOperationName('query A { a } query B { b }', 'Z')).toBe('A')
    expect(await pickOperationName('query A { a } query B { b }')).toBe('A')
  })
})

describe('toSendRequest', () => {
  it('takes the HTTP options from the settings', async () => {
    const p = await prepare(newRequest({ url: '/p' }))
    const defaults = toSendRequest('s1', p, defaultSettings())
    expect(defaults).toEqual({
      id: 's1',
      method: 'GET',
      url: '/p',
      headers: p.headers,
      body: { type: 'none' },
      options: {
        timeoutMs: 30000,
        followRedirects: true,
        maxRedirects: 10,
        verifyTls: true,
        proxy: null,
        noProxy: 'localhost,127.0.0.1',
        useCookies: true,
        maxBodyBytes: 52428800,
        httpVersion: 'auto',
        userAgent: null,
      },
    })
    const changed = { ...defaultSettings(), maxBodyMb: 0.5, proxyEnabled: true, proxyUrl: ' http://proxy:3128 ', noProxy: '' }
    expect(toSendRequest('s2', p, changed).options).toMatchObject({ maxBodyBytes: 524288, proxy: 'http://proxy:3128', noProxy: null })
    expect(toSendRequest('s3', p, { ...changed, maxBodyMb: -1 }).options.maxBodyBytes).toBe(0)
  })
})
