import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { createServer, type IncomingHttpHeaders, type Server } from 'node:http'
import { createRequire } from 'node:module'
import type { AddressInfo } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { newAuth, newBody, newCollection, newFolder, newMcpEntry, newMultipartRow, newRequest, newRow } from '../model/factories'
import type { Auth, Body, Collection, Example, Folder, Item, Request, Workspace } from '../model/records'
import { defaultSettings } from '../model/settings'
import { defaultOAuth2, defaultRedirectUri } from '../send/oauth2'
import { prepareRequest } from '../send/prepare'
import { detectImport, importReaders } from './own-format'
import { postmanCollectionSchema, postmanUrl, readPostmanCollection, readPostmanEnvironment, writePostmanCollection } from './postman'

type Json = Record<string, any>

const require = createRequire(import.meta.url)

/** The one collection a document reads into. */
const readOne = (document: Json): Collection => {
  const result = readPostmanCollection(document)
  expect(result).toMatchObject({ format: 'Postman collection', environments: [], globals: [] })
  expect(result.collections).toHaveLength(1)
  return result.collections[0]
}
/** The request read from a collection holding just `entry`. */
const readItem = (entry: Json) => readOne({ info: { name: 'c' }, item: [entry] }).items[0]
const readRequestOf = (request: unknown, extra: Json = {}) => readItem({ name: 'r', request, ...extra }) as Request
const rows = (list: Array<{ key: string; value: string; enabled: boolean }>) => list.map((r) => [r.key, r.value, r.enabled])
const hex16 = /^[0-9a-f]{16}$/

describe('readPostmanCollection', () => {
  it('reads name, description, variables and scripts of the collection, with fresh ids', () => {
    const c = readOne({
      info: { name: 'Shop', description: { content: 'All of it', type: 'text/markdown' } },
      variable: [{ key: 'base', value: 'https://shop.test' }],
      event: [{ listen: 'prerequest', script: { exec: ['let a = 1', 'a++'] } }],
      item: [],
    })
    expect(c).toMatchObject({ kind: 'collection', name: 'Shop', description: 'All of it', scripts: { pre: 'let a = 1\na++' } })
    expect(c.id).toMatch(hex16)
    expect(c.variables.map((v) => [v.key, v.value])).toEqual([['base', 'https://shop.test']])
    expect(c.variables[0].id).toMatch(hex16)
    expect(readOne({ info: { name: 'S', description: 'plain' } }).description).toBe('plain')
  })

  it('takes the defaults for every missing member', () => {
    const c = readOne({})
    expect(c).toMatchObject({ name: 'Imported Collection', description: '', variables: [], items: [], auth: { type: 'none' } })
    expect(c.scripts).toBeUndefined()
    const r = readItem({})
    expect(r).toMatchObject({ kind: 'request', name: 'Request', method: 'GET', url: '', params: [], headers: [], description: '' })
    expect(r).toMatchObject({ body: newBody(), auth: { type: 'inherit' } })
    expect((r as Request).examples).toBeUndefined()
    expect(readItem({ item: 'not a list' }).kind).toBe('request')
    expect(readItem({ item: [] })).toMatchObject({ kind: 'folder', name: 'Folder', description: '', items: [] })
  })

  it('reads a request given as a URL text as a GET of that URL', () => {
    const r = readRequestOf('https://api.test/users?page=2')
    expect(r).toMatchObject({ method: 'GET', url: 'https://api.test/users?page=2' })
    expect(rows(r.params)).toEqual([['page', '2', true]])
  })

  it('reads method, headers and description of a request', () => {
    const r = readRequestOf({
      method: 'patch',
      url: 'https://api.test/a?x=1&y',
      header: [
        { key: 'Accept', value: 'application/json', description: 'what we take' },
        { key: 'X-Off', value: 'no', disabled: true },
        { key: '', value: 'kept' },
        { key: 7, value: 8 },
      ],
      description: { content: 'Changes a' },
    })
    expect(r).toMatchObject({ name: 'r', method: 'PATCH', description: 'Changes a' })
    expect(rows(r.headers)).toEqual([
      ['Accept', 'application/json', true],
      ['X-Off', 'no', false],
      ['', 'kept', true],
      ['7', '', true],
    ])
    expect(r.headers[0].description).toBe('what we take')
    expect(r.headers[1].description).toBeUndefined()
    expect(rows(r.params)).toEqual([['x', '1', true], ['y', '', true]])
    expect(readRequestOf({ header: 'Accept: x' }).headers).toEqual([])
  })

  it.each([
    // Postman sends the parts; raw is only what its editor shows.
    ['the parts win over a raw that says otherwise', { raw: 'https://a.test/x?k=v', protocol: 'http', host: ['b'] }, 'http://b'],
    [
      'a query entry only in the parts is sent',
      { raw: 'https://a.test/items/1', protocol: 'https', host: ['a', 'test'], path: ['items', '1'], query: [{ key: 'version', value: '3' }] },
      'https://a.test/items/1?version=3',
    ],
    [
      'raw (with its hash) when the parts agree, and path variables put in',
      {
        raw: 'https://a.test/:account/x/:missing?version=3&flag#top',
        protocol: 'https',
        host: ['a', 'test'],
        path: [':account', 'x', ':missing'],
        query: [{ key: 'version', value: '3' }, { key: 'flag', value: null }],
        variable: [{ key: 'account', value: 'acme' }, { id: 'other', value: 'x' }],
      },
      'https://a.test/acme/x/:missing?version=3&flag#top',
    ],
    [
      'the parts when raw is missing, disabled entries left out',
      {
        protocol: 'http',
        host: ['127', '0', '0', '1'],
        path: ['v1', 'users'],
        query: [{ key: 'a', value: '1' }, { key: 'off', value: '2', disabled: true }],
      },
      'http://127.0.0.1/v1/users?a=1',
    ],
    ['texts for host and path, a missing query value', { raw: '', host: '{{base}}', path: 'v1/x', query: [{ key: 'q' }] }, '{{base}}/v1/x?q='],
    ['no protocol, no path, no hash', { host: ['api', 'test'], hash: 'top', variable: [{ key: 'id' }] }, 'api.test'],
    ['the port kept, as text or number', { protocol: 'https', host: 'api.test', port: 8443, path: '/x' }, 'https://api.test:8443/x'],
    ['the port of an IP host', { host: ['127', '0', '0', '1'], port: '8080', path: ['a'] }, '127.0.0.1:8080/a'],
    ['a trailing slash', { protocol: 'http', host: 'h.test', path: [''] }, 'http://h.test/'],
    ['nothing', {}, ''],
  ])('builds the URL from an object: %s', (_name, url, text) => {
    expect(readRequestOf({ url }).url).toBe(text)
  })

  // What Postman exports for a path with a variable: raw, the parts and the `variable` entries.
  const paymentUrl = (variable: Json[]) => ({
    raw: 'https://pay.test/payments/:paymentPspReference/amountUpdates',
    protocol: 'https',
    host: ['pay', 'test'],
    path: ['payments', ':paymentPspReference', 'amountUpdates'],
    variable,
  })
  it.each<[string, Json[], string]>([
    ['a value is put in', [{ key: 'paymentPspReference', value: 'PSP-1', description: 'The reference' }], '/payments/PSP-1/amountUpdates'],
    ['a variable reference is put in, for the send to resolve', [{ key: 'paymentPspReference', value: '{{ref}}' }], '/payments/{{ref}}/amountUpdates'],
    ['an empty value leaves the segment as written', [{ key: 'paymentPspReference', value: '', description: 'The reference' }], '/payments/:paymentPspReference/amountUpdates'],
    ['a disabled one leaves the segment as written', [{ key: 'paymentPspReference', value: 'PSP-1', disabled: true }], '/payments/:paymentPspReference/amountUpdates'],
    ['no value or null leaves it too', [{ key: 'paymentPspReference' }, { id: 'paymentPspReference', value: null }], '/payments/:paymentPspReference/amountUpdates'],
  ])('path variables: %s', (_name, variable, path) => {
    expect(readRequestOf({ url: paymentUrl(variable) }).url).toBe(`https://pay.test${path}`)
  })

  it('adds the disabled query entries of a URL object as disabled parameters', () => {
    const r = readRequestOf({
      url: {
        protocol: 'http',
        host: ['127', '0', '0', '1'],
        path: ['v1', 'users'],
        query: [{ key: 'a', value: '1' }, { key: 'off', value: '2', disabled: true, description: 'not now' }],
      },
    })
    expect(r.url).toBe('http://127.0.0.1/v1/users?a=1')
    expect(rows(r.params)).toEqual([['a', '1', true], ['off', '2', false]])
    expect(r.params[1].description).toBe('not now')
  })

  it.each<[string, unknown, Partial<Body>]>([
    ['absent', undefined, { mode: 'none' }],
    ['disabled', { mode: 'raw', raw: '{}', disabled: true }, { mode: 'none', raw: '' }],
    ['raw JSON by language', { mode: 'raw', raw: 'x', options: { raw: { language: 'json' } } }, { mode: 'json', raw: 'x' }],
    ['raw XML by language', { mode: 'raw', raw: '<a/>', options: { raw: { language: 'xml' } } }, { mode: 'xml', raw: '<a/>' }],
    ['raw HTML by language', { mode: 'raw', raw: '<p>', options: { raw: { language: 'html' } } }, { mode: 'html', raw: '<p>' }],
    ['raw "text" that looks like JSON', { mode: 'raw', raw: '\n {"a":1}', options: { raw: { language: 'text' } } }, { mode: 'json', raw: '\n {"a":1}' }],
    ['raw text', { mode: 'raw', raw: 'hello', options: { raw: { language: 'text' } } }, { mode: 'text', raw: 'hello' }],
    ['raw list without options', { mode: 'raw', raw: '[1]' }, { mode: 'json', raw: '[1]' }],
    ['raw that is not text', { mode: 'raw', raw: 5 }, { mode: 'text', raw: '' }],
    ['graphql', { mode: 'graphql', graphql: { query: '{ me { id } }', variables: '{"a":1}' } }, { mode: 'graphql', graphql: { query: '{ me { id } }', variables: '{"a":1}' } }],
    ['graphql without its member', { mode: 'graphql' }, { mode: 'graphql', graphql: { query: '', variables: '' } }],
    ['file', { mode: 'file', file: { src: '/tmp/data.bin' } }, { mode: 'binary', binaryPath: '/tmp/data.bin' }],
    ['an unknown mode', { mode: 'mystery', raw: 'x' }, { mode: 'none', raw: '' }],
  ])('reads a body: %s', (_name, body, expected) => {
    expect(readRequestOf({ url: 'u', body }).body).toEqual({ ...newBody(), ...expected })
  })

  it('reads urlencoded and form-data bodies row by row', () => {
    const form = readRequestOf({
      body: { mode: 'urlencoded', urlencoded: [{ key: 'a', value: '1' }, { key: 'b', value: 'x y', disabled: true, description: 'd' }] },
    }).body
    expect(form.mode).toBe('form')
    expect(rows(form.form)).toEqual([['a', '1', true], ['b', 'x y', false]])
    expect(form.form[1].description).toBe('d')

    const multipart = readRequestOf({
      body: {
        mode: 'formdata',
        formdata: [
          { key: 'note', value: 'hi', type: 'text', contentType: 'text/plain' },
          { key: 'photo', src: ['/p/a.jpg', '/p/b.jpg'], type: 'file' },
          { key: 'doc', src: '/p/doc.pdf', type: 'file', disabled: true },
          { key: 'empty', src: null, type: 'file' },
          { key: 'untyped', value: 3 },
        ],
      },
    }).body
    expect(multipart.mode).toBe('multipart')
    expect(multipart.multipart.map((p) => [p.key, p.value, p.kind, p.enabled, p.contentType])).toEqual([
      ['note', 'hi', 'text', true, 'text/plain'],
      ['photo', '/p/a.jpg', 'file', true, undefined],
      ['doc', '/p/doc.pdf', 'file', false, undefined],
      ['empty', '', 'file', true, undefined],
      ['untyped', '', 'text', true, undefined],
    ])
  })

  it('reads v2.0 object-shaped auth parameters like the v2.1 lists', () => {
    const v21 = (type: string, params: Record<string, string>) => ({
      type,
      [type]: Object.entries(params).map(([key, value]) => ({ key, value, type: 'string' })),
    })
    const v20 = (type: string, params: Record<string, string>) => ({ type, [type]: params })
    const cases: Array<[string, Record<string, string>, Partial<Auth>]> = [
      ['basic', { username: 'ada', password: 'pw', showPassword: 'false' }, { type: 'basic', username: 'ada', password: 'pw' }],
      ['bearer', { token: 't0k' }, { type: 'bearer', token: 't0k', prefix: 'Bearer' }],
      ['apikey', { key: 'X-Key', value: 'k1', in: 'query' }, { type: 'apikey', key: 'X-Key', value: 'k1', addTo: 'query' }],
      ['apikey', { key: 'X-Key', value: 'k1' }, { type: 'apikey', key: 'X-Key', value: 'k1', addTo: 'header' }],
      ['noauth', {}, { type: 'none' }],
    ]
    for (const [type, params, expected] of cases) {
      const fromList = readRequestOf({ auth: v21(type, params) }).auth
      const fromObject = readRequestOf({ auth: v20(type, params) }).auth
      expect(fromList).toEqual({ ...newAuth(expected.type), ...expected })
      expect(fromObject).toEqual(fromList)
    }
  })

  it('names every item whose auth type it does not know in one warning, grouped by type', () => {
    const digest = { type: 'digest', digest: [{ key: 'username', value: 'u' }] }
    const result = readPostmanCollection({
      info: { name: 'Shop' },
      auth: digest,
      item: [
        { name: 'Payments', auth: digest, item: [{ name: 'Refund', request: { auth: { type: 'hawk', hawk: [] } } }, { name: 'List', request: { auth: digest } }] },
        { name: 'Plain', request: { auth: { type: 'basic', basic: [] } } },
        { name: 'Legacy', request: { auth: { type: 'awsv4' } } },
      ],
    })
    expect(result.warnings).toEqual(['Authentication not imported (digest): the collection; Payments; Payments / List; (hawk): Payments / Refund; (awsv4): Legacy'])
    // The detector hands the warning on to the import dialog.
    expect(detectImport(JSON.stringify({ info: { name: 'S', schema: postmanCollectionSchema }, item: [{ name: 'r', request: { auth: digest } }] })).warnings).toEqual([
      'Authentication not imported (digest): r',
    ])
    // Known types, "noauth", "inherit", and an auth without a type lose nothing.
    const known = readPostmanCollection({
      auth: { type: 'noauth' },
      item: [
        { name: 'a', request: { auth: { type: 'inherit' } } },
        { name: 'b', request: { auth: { type: 'bearer', bearer: [] } } },
        { name: 'c', request: { auth: {} } },
        { name: 'd', request: { auth: null } },
        { name: 'e', item: [], auth: { type: 'apikey' } },
      ],
    })
    expect(known.warnings).toBeUndefined()
  })

  it('reads auth types it does not know as "none" on the collection and "inherit" below it', () => {
    const digest = { type: 'digest', digest: [{ key: 'username', value: 'u' }] }
    const c = readOne({ auth: digest, item: [{ name: 'f', item: [], auth: digest }, { name: 'r', request: { auth: digest } }] })
    expect(c.auth).toEqual(newAuth('none'))
    expect((c.items[0] as Folder).auth).toEqual(newAuth('inherit'))
    expect((c.items[1] as Request).auth).toEqual(newAuth('inherit'))
    expect(readOne({ auth: { type: 'bearer', bearer: [{ key: 'token', value: 't' }] } }).auth).toMatchObject({ type: 'bearer', token: 't' })
    expect(readOne({ auth: null }).auth.type).toBe('none')
    expect(readRequestOf({ auth: { type: 'noauth' } }).auth.type).toBe('none')
  })

  it('reads OAuth 2.0 parameters, audience included, and leaves tokens it does not get empty', () => {
    const list = [
      ['grant_type', 'authorization_code_with_pkce'],
      ['authUrl', 'https://id.test/auth'],
      ['accessTokenUrl', 'https://id.test/token'],
      ['clientId', 'cid'],
      ['clientSecret', 'cs'],
      ['scope', 'read write'],
      ['state', 'st'],
      ['redirect_uri', 'https://app.test/cb'],
      ['challengeAlgorithm', 'plain'],
      ['client_authentication', 'body'],
      ['addTokenTo', 'queryParams'],
      ['headerPrefix', 'Token'],
      ['accessToken', 'at-1'],
      ['useBrowser', true],
    ].map(([key, value]) => ({ key, value, type: typeof value === 'string' ? 'string' : 'boolean' }))
    const audience = { key: 'tokenRequestParams', value: [{ key: 'x', value: 'y' }, { key: 'audience', value: 'https://api.test', enabled: true }] }
    const auth = readRequestOf({ auth: { type: 'oauth2', oauth2: [...list, audience] } }).auth
    expect(auth.type).toBe('oauth2')
    expect(auth.oauth2).toEqual({
      ...defaultOAuth2(),
      grant: 'authorization_code',
      authUrl: 'https://id.test/auth',
      tokenUrl: 'https://id.test/token',
      clientId: 'cid',
      clientSecret: 'cs',
      scope: 'read write',
      audience: 'https://api.test',
      redirectUri: 'https://app.test/cb',
      state: 'st',
      pkce: true,
      pkceMethod: 'plain',
      clientAuth: 'body',
      addTo: 'query',
      headerPrefix: 'Token',
      accessToken: 'at-1',
      tokenType: 'Bearer',
    })

    const bare = readRequestOf({ auth: { type: 'oauth2', oauth2: { grant_type: 'authorization_code' } } }).auth.oauth2
    expect(bare).toEqual({ ...defaultOAuth2(), pkce: false })
    expect(bare?.redirectUri).toBe(defaultRedirectUri)

    const grants: Array<[string | undefined, string]> = [
      ['client_credentials', 'client_credentials'],
      ['password_credentials', 'password'],
      ['implicit', 'implicit'],
      ['something_else', 'authorization_code'],
      [undefined, 'authorization_code'],
      // Names of Object's own members are grant types like any other unknown one.
      ['constructor', 'authorization_code'],
      ['toString', 'authorization_code'],
      ['__proto__', 'authorization_code'],
      ['hasOwnProperty', 'authorization_code'],
    ]
    for (const [grant_type, grant] of grants) {
      const config = readRequestOf({ auth: { type: 'oauth2', oauth2: { grant_type, username: 'u', password: 'p' } } }).auth.oauth2
      expect(config).toMatchObject({ grant, pkce: false, username: 'u', password: 'p', pkceMethod: 'S256', clientAuth: 'header', addTo: 'header' })
    }
    // The authorization's extra parameters are read only from the list form.
    const other = [{ key: 'authRequestParams', value: [{ key: 'audience', value: 'aud-2' }] }, audience]
    expect(readRequestOf({ auth: { type: 'oauth2', oauth2: other } }).auth.oauth2?.audience).toBe('aud-2')
    expect(readRequestOf({ auth: { type: 'oauth2', oauth2: [{ key: 'tokenRequestParams', value: 'x' }, audience] } }).auth.oauth2?.audience).toBe('')
  })

  it('reads folders recursively, with their auth, scripts and text descriptions', () => {
    const c = readOne({
      item: [
        {
          name: 'Outer',
          description: { content: 'not read on folders' },
          auth: { type: 'basic', basic: { username: 'f', password: 'g' } },
          event: [{ listen: 'test', script: { exec: 'check()' } }],
          item: [{ name: 'Inner', description: 'deep', item: [{ name: 'leaf', request: 'http://h.test' }] }, { name: 'sibling' }],
        },
        { name: 'top', request: { method: 'DELETE', url: 'http://h.test/x' } },
      ],
    })
    const outer = c.items[0] as Folder
    expect(outer).toMatchObject({ kind: 'folder', name: 'Outer', description: '', headers: [], auth: { type: 'basic', username: 'f' }, scripts: { post: 'check()' } })
    expect(outer.items.map((i) => [i.kind, i.name])).toEqual([['folder', 'Inner'], ['request', 'sibling']])
    const inner = outer.items[0] as Folder
    expect(inner).toMatchObject({ description: 'deep', auth: { type: 'inherit' } })
    expect(inner.scripts).toBeUndefined()
    expect(inner.items[0]).toMatchObject({ name: 'leaf', url: 'http://h.test' })
    expect(c.items[1]).toMatchObject({ kind: 'request', method: 'DELETE' })
  })

  it.each<[string, unknown, Json | undefined]>([
    ['disabled events and blank lines give nothing', [
      { listen: 'prerequest', disabled: true, script: { exec: ['run()'] } },
      { listen: 'test', script: { exec: ['  ', ''] } },
      { listen: 'test', script: {} },
    ], undefined],
    ['two test events are joined by a blank line', [
      { listen: 'test', script: { exec: ['a()', 'b()'] } },
      { listen: 'prerequest', script: { exec: 'pre()' } },
      { listen: 'test', script: { exec: 'c()' } },
    ], { pre: 'pre()', post: 'a()\nb()\n\nc()' }],
    ['other listeners are ignored', [{ listen: 'beforeQuery', script: { exec: ['x'] } }], undefined],
    ['one event written without its list', { listen: 'test', script: { exec: 'x' } }, { post: 'x' }],
    ['neither a list nor an event', 'x', undefined],
  ])('reads scripts: %s', (_name, event, scripts) => {
    expect(readItem({ name: 'r', request: 'u', event }).scripts).toEqual(scripts)
    expect(readItem({ name: 'f', item: [], event }).scripts).toEqual(scripts)
    expect(readOne({ event }).scripts).toEqual(scripts)
  })

  it('reads saved responses as examples', () => {
    const before = Date.now()
    const r = readRequestOf('http://h.test', {
      response: [
        {
          name: 'Found',
          code: 200,
          status: 'OK',
          _postman_previewlanguage: 'json',
          header: [{ key: 'X-A', value: '1' }, { key: 'content-TYPE', value: 'application/hal+json' }, { key: 'Content-Type', value: 'second' }],
          body: '{"id":1}',
          originalRequest: {
            method: 'post',
            header: [{ key: 'Accept', value: '*/*' }],
            url: { protocol: 'http', host: ['h', 'test'], path: ['x'] },
            body: { mode: 'raw', raw: 'sent' },
          },
        },
        { code: '404', _postman_previewlanguage: 'json', body: 5 },
        { name: 'html', _postman_previewlanguage: 'html', originalRequest: 'http://h.test/y' },
      ],
    })
    const [found, missing, html] = r.examples as Example[]
    expect(found).toMatchObject({
      name: 'Found',
      status: 200,
      statusText: 'OK',
      headers: [['X-A', '1'], ['content-TYPE', 'application/hal+json'], ['Content-Type', 'second']],
      body: '{"id":1}',
      contentType: 'application/hal+json',
      request: { method: 'POST', url: 'http://h.test/x', headers: [['Accept', '*/*']], body: 'sent' },
    })
    expect(found.id).toMatch(hex16)
    expect(found.savedAt).toBeGreaterThanOrEqual(before)
    expect(missing).toMatchObject({ name: 'Example', status: 0, statusText: '', headers: [], body: '', contentType: 'application/json' })
    expect(missing.request).toBeUndefined()
    expect(html).toMatchObject({ contentType: '', request: { method: 'GET', url: 'http://h.test/y', headers: [], body: '' } })
    expect(readRequestOf('u', { response: [] }).examples).toBeUndefined()
  })

  it.each<[string, Json, Array<[string, string, boolean]> | null, Json]>([
    ['a secret', { key: 'k', value: 's', type: 'secret' }, [['k', 's', true]], { secret: true }],
    ['a number value', { key: 'n', value: 5 }, [['n', '5', true]], {}],
    ['a boolean and an object value', { key: 'b', value: false, enabled: false }, [['b', 'false', false]], {}],
    ['an object value as JSON', { key: 'o', value: { a: [1] }, disabled: true }, [['o', '{"a":[1]}', false]], {}],
    ['null value', { key: 'z', value: null }, [['z', '', true]], {}],
    ['id when key is missing', { id: 'byId', value: 'v', description: 'about' }, [['byId', 'v', true]], { description: 'about' }],
    ['name when key and id are missing', { name: 'byName', description: '' }, [['byName', '', true]], {}],
    ['a blank key dropped', { key: '  ', value: 'x' }, null, {}],
    ['no key dropped', { value: 'x' }, null, {}],
  ])('reads variables: %s', (_name, entry, expected, extra) => {
    const [variable, ...rest] = readOne({ variable: [entry] }).variables
    expect(rest).toEqual([])
    if (expected === null) return expect(variable).toBeUndefined()
    expect([[variable.key, variable.value, variable.enabled]]).toEqual(expected)
    expect(variable).toEqual({ id: variable.id, key: variable.key, value: variable.value, enabled: variable.enabled, ...extra })
  })
})

describe('readPostmanEnvironment', () => {
  it('reads an environment file as one environment', () => {
    const result = readPostmanEnvironment({
      id: 'x',
      name: 'Staging',
      values: [{ key: 'host', value: 'staging.test', enabled: true }, { key: 'pw', value: 's', type: 'secret', enabled: false }, { key: '' }],
      _postman_variable_scope: 'environment',
    })
    expect(result).toMatchObject({ format: 'Postman environment', collections: [], globals: [] })
    const [env] = result.environments
    expect(result.environments).toHaveLength(1)
    expect(env).toMatchObject({ name: 'Staging', color: '#22c55e' })
    expect(env.id).toMatch(hex16)
    expect(env.variables.map((v) => [v.key, v.value, v.enabled, v.secret])).toEqual([
      ['host', 'staging.test', true, undefined],
      ['pw', 's', false, true],
    ])
  })

  it('reads a globals file as globals only, ignoring its name', () => {
    const result = readPostmanEnvironment({ name: 'My Workspace Globals', values: [{ key: 'g', value: 1 }], _postman_variable_scope: 'globals' })
    expect(result).toMatchObject({ format: 'Postman globals', collections: [], environments: [] })
    expect(result.globals.map((v) => [v.key, v.value, v.enabled])).toEqual([['g', '1', true]])
  })

  it('takes the defaults for missing members', () => {
    const result = readPostmanEnvironment({})
    expect(result.environments).toHaveLength(1)
    expect(result.environments[0]).toMatchObject({ name: 'Imported Environment', variables: [] })
    expect(readPostmanEnvironment({ values: 'x', name: 3 }).environments[0]).toMatchObject({ name: 'Imported Environment', variables: [] })
  })
})

describe('the import detector with these readers', () => {
  const readers = { ...importReaders, readPostmanCollection, readPostmanEnvironment }
  it.each([
    ['a written collection', () => writePostmanCollection(newCollection('W')), 'Postman collection'],
    ['a v2.0 collection', () => JSON.stringify({ info: { name: 'v2', schema: 'https://schema.getpostman.com/json/collection/v2.0.0/collection.json' }, item: [] }), 'Postman collection'],
    ['an environment', () => JSON.stringify({ name: 'E', values: [] }), 'Postman environment'],
    ['a globals file', () => JSON.stringify({ values: [], _postman_variable_scope: 'globals' }), 'Postman globals'],
  ])('routes %s', (_name, text, format) => {
    expect(detectImport(text(), readers).format).toBe(format)
  })
})

// ---------------------------------------------------------------------------------------------

const withAuth = (type: Auth['type'], fields: Partial<Auth> = {}): Auth => ({ ...newAuth(type), ...fields })
const body = (fields: Partial<Body>): Body => ({ ...newBody(), ...fields })

describe('writePostmanCollection', () => {
  it('writes the members in order, leaving out the absent ones', () => {
    const folder: Folder = {
      ...newFolder('F'),
      description: 'fd',
      headers: [newRow('X-Folder', 'f')],
      items: [newRequest({ name: 'inner', url: 'https://a.test?x=1', params: [newRow('x', '1'), newRow('off', '2', false)] })],
    }
    const collection: Collection = {
      ...newCollection('Doc'),
      description: 'About',
      headers: [newRow('X-Col', 'c')],
      variables: [{ ...newRow('v', '1'), secret: true, description: 'dropped' }, newRow('w', '2', false)],
      items: [folder],
    }
    const text = writePostmanCollection(collection)
    const doc = JSON.parse(text)
    expect(text.split('\n')[1]).toBe('  "info": {')
    expect(Object.keys(doc)).toEqual(['info', 'item', 'auth', 'variable'])
    expect(doc.info).toEqual({ name: 'Doc', description: 'About', schema: postmanCollectionSchema })
    expect(postmanCollectionSchema).toBe('https://schema.getpostman.com/json/collection/v2.1.0/collection.json')
    expect(doc.auth).toEqual({ type: 'noauth' })
    expect(doc.variable).toEqual([{ key: 'v', value: '1' }, { key: 'w', value: '2', disabled: true }])
    expect(doc.item).toEqual([
      {
        name: 'F',
        description: 'fd',
        item: [
          {
            name: 'inner',
            request: { method: 'GET', header: [{ key: 'X-Col', value: 'c' }, { key: 'X-Folder', value: 'f' }], url: postmanUrl('https://a.test?x=1'), description: '' },
          },
        ],
      },
    ])
    expect(text).not.toContain('dropped')
  })

  it('writes requests with headers, bodies, scripts and examples', () => {
    const sent = { method: 'POST', url: 'https://a.test/x', headers: [['A', 'b']] as Array<[string, string]>, body: '{"n":1}' }
    const example: Example = {
      id: 'e',
      name: 'ok',
      status: 201,
      statusText: 'Created',
      headers: [['Content-Type', 'application/json']],
      body: '{"id":1}',
      contentType: 'application/json; charset=utf-8',
      savedAt: 0,
      request: sent,
    }
    const bare = { ...example, name: 'bare', contentType: 'TEXT/HTML', body: '', request: { ...sent, body: '' } }
    const unsaved: Example = { ...example, name: 'unsaved', contentType: 'application/xml', request: undefined }
    const request = newRequest(
      {
        name: 'create',
        url: 'https://a.test/x',
        headers: [newRow('A', 'b'), newRow('C', 'd', false)],
        body: body({ mode: 'json', raw: '{"n":1}' }),
        auth: withAuth('inherit'),
        description: 'Makes one',
        scripts: { pre: 'a()\nb()', post: '   ' },
        examples: [example, bare, unsaved],
      },
      'POST',
    )
    const written = JSON.parse(writePostmanCollection({ ...newCollection(), items: [request] })).item[0]
    expect(Object.keys(written)).toEqual(['name', 'event', 'response', 'request'])
    expect(written.event).toEqual([{ listen: 'prerequest', script: { type: 'text/javascript', exec: ['a()', 'b()'] } }])
    expect(Object.keys(written.request)).toEqual(['method', 'header', 'url', 'body', 'description'])
    expect(written.request).toEqual({
      method: 'POST',
      header: [{ key: 'A', value: 'b' }, { key: 'C', value: 'd', disabled: true }],
      url: postmanUrl('https://a.test/x'),
      body: { mode: 'raw', raw: '{"n":1}', options: { raw: { language: 'json' } } },
      description: 'Makes one',
    })
    expect(written.response[0]).toEqual({
      name: 'ok',
      originalRequest: { method: 'POST', header: [{ key: 'A', value: 'b' }], url: postmanUrl('https://a.test/x'), body: { mode: 'raw', raw: '{"n":1}' } },
      status: 'Created',
      code: 201,
      _postman_previewlanguage: 'json',
      header: [{ key: 'Content-Type', value: 'application/json' }],
      cookie: [],
      body: '{"id":1}',
    })
    expect(Object.keys(written.response[0])).toEqual(['name', 'originalRequest', 'status', 'code', '_postman_previewlanguage', 'header', 'cookie', 'body'])
    expect(written.response[1]).toMatchObject({ _postman_previewlanguage: 'html', originalRequest: { method: 'POST', header: [{ key: 'A', value: 'b' }], url: { raw: 'https://a.test/x', host: ['a', 'test'] } } })
    expect(written.response[1].originalRequest.body).toBeUndefined()
    expect(written.response[2]).toMatchObject({ _postman_previewlanguage: 'xml', originalRequest: { method: 'POST', header: [], url: { raw: 'https://a.test/x', path: ['x'] } } })
  })

  it.each<[string, Body, Json | undefined]>([
    ['none', body({ mode: 'none', raw: 'kept aside' }), undefined],
    ['text', body({ mode: 'text', raw: 'hi' }), { mode: 'raw', raw: 'hi', options: { raw: { language: 'text' } } }],
    ['xml', body({ mode: 'xml', raw: '<a/>' }), { mode: 'raw', raw: '<a/>', options: { raw: { language: 'xml' } } }],
    ['html', body({ mode: 'html', raw: '<p>' }), { mode: 'raw', raw: '<p>', options: { raw: { language: 'html' } } }],
    ['form', body({ mode: 'form', form: [newRow('a', '1'), newRow('b', '2', false)] }), { mode: 'urlencoded', urlencoded: [{ key: 'a', value: '1' }, { key: 'b', value: '2', disabled: true }] }],
    [
      'multipart',
      body({ mode: 'multipart', multipart: [{ ...newMultipartRow('f', '/x.png', 'file'), contentType: 'image/png' }, { ...newMultipartRow('t', 'v'), enabled: false }] }),
      { mode: 'formdata', formdata: [{ key: 'f', type: 'file', src: '/x.png', contentType: 'image/png' }, { key: 't', type: 'text', value: 'v', disabled: true }] },
    ],
    ['graphql', body({ mode: 'graphql', graphql: { query: '{ a }', variables: '{}', operationName: 'Op' } }), { mode: 'graphql', graphql: { query: '{ a }', variables: '{}' } }],
    ['binary', body({ mode: 'binary', binaryPath: '/data.bin' }), { mode: 'file', file: { src: '/data.bin' } }],
  ])('writes a %s body', (_name, b, expected) => {
    const written = JSON.parse(writePostmanCollection({ ...newCollection(), items: [newRequest({ body: b })] }))
    expect(written.item[0].request.body).toEqual(expected)
  })

  it.each<[string, Auth, Json | undefined]>([
    ['inherit', withAuth('inherit', { token: 'x' }), undefined],
    ['none', withAuth('none'), { type: 'noauth' }],
    ['basic', withAuth('basic', { username: 'u', password: 'p' }), { type: 'basic', basic: [{ key: 'username', value: 'u', type: 'string' }, { key: 'password', value: 'p', type: 'string' }] }],
    ['bearer', withAuth('bearer', { token: 't', prefix: ' Bearer ' }), { type: 'bearer', bearer: [{ key: 'token', value: 't', type: 'string' }] }],
    // Postman sends only "Bearer": the request gets the header instead.
    ['bearer with another prefix', withAuth('bearer', { token: 't', prefix: 'Token' }), { type: 'noauth' }],
    ['apikey', withAuth('apikey', { key: 'K', value: 'V', addTo: 'query' }), { type: 'apikey', apikey: [{ key: 'key', value: 'K' }, { key: 'value', value: 'V' }, { key: 'in', value: 'query' }] }],
  ])('writes %s auth', (_name, auth, expected) => {
    const written = JSON.parse(writePostmanCollection({ ...newCollection(), items: [newRequest({ auth })] }))
    expect(written.item[0].request.auth).toEqual(expected)
  })

  it('writes OAuth 2.0 parameters in order, without empty values or tokens', () => {
    const auth = withAuth('oauth2', {
      oauth2: {
        grant: 'authorization_code',
        pkce: true,
        authUrl: 'https://id.test/auth',
        tokenUrl: 'https://id.test/token',
        clientId: 'cid',
        scope: 'read',
        audience: 'https://api.test',
        accessToken: 'secret-access',
        refreshToken: 'secret-refresh',
        tokenType: 'Bearer',
      },
    })
    const params = JSON.parse(writePostmanCollection({ ...newCollection(), auth })).auth.oauth2 as Json[]
    expect(params).toEqual([
      { key: 'grant_type', value: 'authorization_code_with_pkce', type: 'string' },
      { key: 'authUrl', value: 'https://id.test/auth', type: 'string' },
      { key: 'accessTokenUrl', value: 'https://id.test/token', type: 'string' },
      { key: 'clientId', value: 'cid', type: 'string' },
      { key: 'scope', value: 'read', type: 'string' },
      { key: 'redirect_uri', value: defaultRedirectUri, type: 'string' },
      { key: 'challengeAlgorithm', value: 'S256', type: 'string' },
      { key: 'client_authentication', value: 'header', type: 'string' },
      { key: 'addTokenTo', value: 'header', type: 'string' },
      { key: 'headerPrefix', value: 'Bearer', type: 'string' },
      {
        key: 'tokenRequestParams',
        value: [{ key: 'audience', value: 'https://api.test', enabled: true, send_as: 'request_body' }],
        type: 'any',
      },
    ])
    expect(JSON.stringify(params)).not.toContain('secret-')

    const grantOf = (oauth2: Auth['oauth2']) =>
      (JSON.parse(writePostmanCollection({ ...newCollection(), auth: withAuth('oauth2', { oauth2 }) })).auth.oauth2 as Json[]).find((p) => p.key === 'grant_type')?.value
    expect([
      grantOf({ grant: 'authorization_code', pkce: false }),
      grantOf({ grant: 'client_credentials', pkce: true }),
      grantOf({ grant: 'password' }),
      grantOf({ grant: 'implicit' }),
      grantOf(undefined),
    ]).toEqual(['authorization_code', 'client_credentials', 'password_credentials', 'implicit', 'authorization_code_with_pkce'])
  })

  it('reads back what it writes, bar what the format cannot hold', () => {
    const oauth = withAuth('oauth2', {
      oauth2: {
        ...defaultOAuth2(),
        grant: 'password',
        pkce: false,
        tokenUrl: 'https://id.test/t',
        clientId: 'c',
        clientSecret: 's',
        username: 'u',
        password: 'p',
        audience: 'aud',
        clientAuth: 'body',
        addTo: 'query',
        headerPrefix: 'Tok',
        pkceMethod: 'plain',
        state: 'st',
        scope: 'sc',
        accessToken: 'gone',
      },
    })
    const example: Example = {
      id: 'e1',
      name: 'saved',
      status: 200,
      statusText: 'OK',
      headers: [['content-type', 'text/plain']],
      body: 'fine',
      contentType: 'text/plain',
      savedAt: 1,
      request: { method: 'PUT', url: 'https://a.test/r', headers: [['H', 'v']], body: 'b' },
    }
    const request = newRequest(
      {
        name: 'r',
        url: 'https://a.test/r?q=1',
        params: [newRow('q', '1'), { ...newRow('off', 'x', false), description: 'lost' }],
        headers: [newRow('H', 'v'), newRow('Off', 'o', false)],
        body: body({ mode: 'multipart', multipart: [{ ...newMultipartRow('f', '/f', 'file'), contentType: 'image/png' }, newMultipartRow('t', 'v')] }),
        auth: oauth,
        description: 'desc',
        scripts: { pre: 'p()', post: 'q()\n\nr()' },
        examples: [example],
      },
      'PUT',
    )
    const mcp = newMcpEntry({ name: 'tools', url: 'https://mcp.test/mcp' })
    const collection: Collection = {
      ...newCollection('RT'),
      description: 'round trip',
      variables: [{ ...newRow('k', 'v'), secret: true, description: 'lost' }, newRow('off', '0', false)],
      auth: withAuth('apikey', { key: 'X-K', value: 'kv', addTo: 'header' }),
      headers: [newRow('X-Level', '1')],
      scripts: { post: 'after()' },
      items: [
        {
          ...newFolder('F'),
          description: 'fd',
          auth: withAuth('bearer', { token: 't', prefix: 'Custom' }),
          headers: [newRow('X-Level', '2')],
          scripts: { pre: 'f()' },
          items: [request],
        },
        mcp,
        newRequest({ name: 'bin', body: body({ mode: 'binary', binaryPath: '/b' }), auth: withAuth('none') }),
        newRequest({ name: 'gql', body: body({ mode: 'graphql', graphql: { query: 'q', variables: 'v' } }), auth: withAuth('basic', { username: 'a', password: 'b' }) }),
      ],
    }
    const document = JSON.parse(writePostmanCollection(collection))
    expect(Object.keys(document)).toEqual(['info', 'item', 'auth', 'event', 'variable'])
    expect(Object.keys(document.item[0])).toEqual(['name', 'description', 'auth', 'event', 'item'])
    expect(document.item[1].request.method).toBe('POST')
    const back = readOne(document)
    expect(back).toMatchObject({ name: 'RT', description: 'round trip', headers: [], scripts: { post: 'after()' }, auth: { type: 'apikey', key: 'X-K', value: 'kv', addTo: 'header' } })
    expect(back.variables.map((v) => [v.key, v.value, v.enabled, v.secret, v.description])).toEqual([
      ['k', 'v', true, undefined, undefined],
      ['off', '0', false, undefined, undefined],
    ])
    const folder = back.items[0] as Folder
    // Its custom prefix goes out as a header of the requests that send it: here none, which has an auth of its own.
    expect(folder).toMatchObject({ name: 'F', description: 'fd', headers: [], scripts: { pre: 'f()' }, auth: { type: 'none' } })
    const r = folder.items[0] as Request
    expect(r).toMatchObject({ name: 'r', method: 'PUT', url: 'https://a.test/r?q=1', description: 'desc', scripts: { pre: 'p()', post: 'q()\n\nr()' } })
    expect(rows(r.params)).toEqual([['q', '1', true]])
    // The folder's header replaced the collection's of the same name, and is the one sent.
    expect(rows(r.headers)).toEqual([['X-Level', '2', true], ['H', 'v', true], ['Off', 'o', false]])
    expect(r.body.mode).toBe('multipart')
    expect(r.body.multipart.map((p) => [p.key, p.value, p.kind, p.contentType])).toEqual([['f', '/f', 'file', 'image/png'], ['t', 'v', 'text', undefined]])
    expect(r.auth.oauth2).toEqual({ ...oauth2OfWithoutTokens(oauth), audience: 'aud' })
    const { id: _id, savedAt: _savedAt, ...kept } = example
    expect(r.examples?.[0]).toMatchObject(kept)
    expect(back.items[1]).toMatchObject({ kind: 'request', name: 'tools', method: 'POST', url: 'https://mcp.test/mcp' })
    expect(back.items[2]).toMatchObject({ body: { mode: 'binary', binaryPath: '/b' }, auth: { type: 'none' } })
    expect(back.items[3]).toMatchObject({ body: { mode: 'graphql', graphql: { query: 'q', variables: 'v' } }, auth: { type: 'basic', username: 'a', password: 'b' } })
  })
})

function oauth2OfWithoutTokens(auth: Auth) {
  return { ...defaultOAuth2(), ...auth.oauth2, accessToken: '', refreshToken: '', tokenType: '' }
}

// ---------------------------------------------------------------------------------------------
// Against Postman's own runner and libraries.

interface Newman {
  run(options: object, done: (err: Error | null, summary: any) => void): unknown
}
const newman = require('newman') as Newman
const { Collection: PostmanCollection, Url: PostmanUrl } = require('postman-collection') as {
  Collection: new (json: object) => any
  Url: new (url: object | string) => { toString(): string }
}
const transformer = require('postman-collection-transformer') as {
  convert(doc: object, options: object, done: (err: Error | null, converted: any) => void): void
}

interface Received {
  method: string
  url: string
  headers: IncomingHttpHeaders
  body: string
}

let server: Server
let received: Received[] = []
let base = ''

beforeAll(async () => {
  server = createServer((req, res) => {
    let text = ''
    req.setEncoding('utf8')
    req.on('data', (chunk: string) => (text += chunk))
    req.on('end', () => {
      received.push({ method: req.method ?? '', url: req.url ?? '', headers: req.headers, body: text })
      res.setHeader('Content-Type', 'application/json')
      res.end('{"ok":true}')
    })
  })
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
})
afterAll(() => new Promise<void>((ok) => server.close(() => ok())))

/** Runs newman, failing after `ms`. */
function runNewman(options: object, ms = 20000): Promise<any> {
  return new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error('newman did not finish in time')), ms)
    newman.run({ reporters: [], ...options }, (err, summary) => {
      clearTimeout(timer)
      if (err) fail(err)
      else ok(summary)
    })
  })
}

/** A collection that exercises what a run reads: a folder, variables, auth, bodies, scripts. */
function runnableCollection(): Collection {
  const list = newRequest({
    name: 'List users',
    url: '{{base}}/v1/users?name={{who}}&page=2',
    params: [newRow('name', '{{who}}'), newRow('page', '2')],
    headers: [newRow('X-Trace', '{{who}}-1'), newRow('X-Off', 'no', false), newRow('X-Stamp', '{{stamp}}')],
    scripts: {
      pre: "pm.variables.set('stamp', 'from-script')\npm.environment.set('seen', 'yes')",
      post: "pm.test('ok', () => pm.response.to.have.status(200))",
    },
  })
  const create = newRequest({ name: 'Create user', url: '{{base}}/v1/users', headers: [newRow('Content-Type', 'application/json')], body: body({ mode: 'json', raw: '{"name": "{{who}}"}' }) }, 'POST')
  const form = newRequest({
    name: 'Log in',
    url: '{{base}}/login',
    body: body({ mode: 'form', form: [newRow('user', '{{who}}'), newRow('note', 'a b&c'), newRow('off', 'x', false)] }),
    auth: withAuth('bearer', { token: 'own-token' }),
  }, 'POST')
  const keyed = newRequest({ name: 'Keyed', url: '{{base}}/keyed', auth: withAuth('apikey', { key: 'api_key', value: 'k v', addTo: 'query' }) })
  const folder: Folder = { ...newFolder('Users'), items: [list, create, form] }
  return {
    ...newCollection('Runnable'),
    variables: [newRow('base', base), newRow('who', 'ada')],
    auth: withAuth('basic', { username: 'admin', password: 's3cret' }),
    items: [folder, keyed],
  }
}

describe('written collections in Postman tools', () => {
  it('runs in newman, which sends what the collection says', { timeout: 30000 }, async () => {
    received = []
    const dir = mkdtempSync(join(tmpdir(), 'zembra-postman-'))
    try {
      const text = writePostmanCollection(runnableCollection())
      const summary = await runNewman({
        collection: JSON.parse(text),
        environment: { name: 'Stage', values: [{ key: 'region', value: 'eu', type: 'default', enabled: true }] },
        globals: { values: [{ key: 'g', value: '1', enabled: true }] },
        exportEnvironment: join(dir, 'env.json'),
        exportGlobals: join(dir, 'globals.json'),
        exportCollection: join(dir, 'collection.json'),
      })
      expect(summary.run.failures).toEqual([])
      expect(summary.run.stats.assertions).toMatchObject({ total: 1, failed: 0 })
      expect(received.map((r) => `${r.method} ${r.url}`)).toEqual([
        'GET /v1/users?name=ada&page=2',
        'POST /v1/users',
        'POST /login',
        'GET /keyed?api_key=k%20v',
      ])
      const [list, create, form, keyed] = received
      const basic = `Basic ${Buffer.from('admin:s3cret').toString('base64')}`
      expect(list.headers).toMatchObject({ 'x-trace': 'ada-1', 'x-stamp': 'from-script', authorization: basic })
      expect(list.headers['x-off']).toBeUndefined()
      expect(create.headers).toMatchObject({ 'content-type': 'application/json', authorization: basic })
      expect(JSON.parse(create.body)).toEqual({ name: 'ada' })
      expect(form.headers.authorization).toBe('Bearer own-token')
      expect(form.headers['content-type']).toContain('application/x-www-form-urlencoded')
      expect(Object.fromEntries(new URLSearchParams(form.body))).toEqual({ user: 'ada', note: 'a b&c' })
      expect(keyed.headers.authorization).toBeUndefined()

      // The files newman wrote after the run, read back by the readers.
      const env = readPostmanEnvironment(JSON.parse(readFileSync(join(dir, 'env.json'), 'utf8')))
      expect(env.format).toBe('Postman environment')
      expect(env.environments[0].name).toBe('Stage')
      expect(env.environments[0].variables.map((v) => [v.key, v.value, v.enabled])).toEqual([['region', 'eu', true], ['seen', 'yes', true]])
      const globals = readPostmanEnvironment(JSON.parse(readFileSync(join(dir, 'globals.json'), 'utf8')))
      expect(globals).toMatchObject({ format: 'Postman globals', environments: [] })
      expect(globals.globals.map((v) => [v.key, v.value])).toEqual([['g', '1']])

      const exported = readOne(JSON.parse(readFileSync(join(dir, 'collection.json'), 'utf8')))
      expect(exported).toMatchObject({ name: 'Runnable', auth: { type: 'basic', username: 'admin', password: 's3cret' } })
      expect(exported.variables.map((v) => [v.key, v.value])).toEqual([['base', base], ['who', 'ada']])
      const users = exported.items[0] as Folder
      expect(users.items.map((r) => [r.name, (r as Request).method, (r as Request).url])).toEqual([
        ['List users', 'GET', '{{base}}/v1/users?name={{who}}&page=2'],
        ['Create user', 'POST', '{{base}}/v1/users'],
        ['Log in', 'POST', '{{base}}/login'],
      ])
      const [listBack, createBack, formBack] = users.items as Request[]
      expect(listBack.scripts?.pre).toContain("pm.variables.set('stamp', 'from-script')")
      expect(rows(listBack.headers)).toEqual([['X-Trace', '{{who}}-1', true], ['X-Off', 'no', false], ['X-Stamp', '{{stamp}}', true]])
      expect(createBack.body).toMatchObject({ mode: 'json', raw: '{"name": "{{who}}"}' })
      expect(formBack.auth).toMatchObject({ type: 'bearer', token: 'own-token' })
      expect(rows(formBack.body.form)).toEqual([['user', '{{who}}', true], ['note', 'a b&c', true], ['off', 'x', false]])
      expect((exported.items[1] as Request).auth).toMatchObject({ type: 'apikey', key: 'api_key', value: 'k v', addTo: 'query' })
    } finally {
      rmSync(dir, { recursive: true, force: true })
    }
  })

  it('a bearer prefix other than "Bearer" is sent by newman as we send it, where set and where inherited', { timeout: 30000 }, async () => {
    const bearer = (prefix: string, token: string) => withAuth('bearer', { prefix, token })
    const get = (name: string, fields: Partial<Request> = {}) => newRequest({ name, url: `{{base}}/${name}`, ...fields })
    const collection: Collection = {
      ...newCollection('Prefixes'),
      variables: [newRow('base', base), newRow('t', 'abc')],
      auth: bearer('Token', '{{t}}'),
      items: [
        {
          ...newFolder('Inherits'),
          items: [
            get('inherited'),
            get('empty-prefix', { auth: bearer('', 'T3') }),
            get('plain', { auth: bearer('Bearer', 'X') }),
            get('lower-case', { auth: bearer('bearer ', 'L') }),
            get('own-header', { headers: [newRow('authorization', 'Basic enp6'), newRow('Authorization', 'off', false)] }),
          ],
        },
        { ...newFolder('Basic'), auth: withAuth('basic', { username: 'u', password: 'p' }), items: [get('basic')] },
        { ...newFolder('Custom'), auth: bearer('JWT', 'j'), items: [get('nested', { auth: withAuth('inherit') }), get('none', { auth: withAuth('none') })] },
      ],
    }
    const workspace: Workspace = { version: 3, collections: [collection], environments: [], globals: [], activeEnvironmentId: null }
    const weSend = async (c: Collection) => {
      const out: Record<string, string | undefined> = {}
      const walk = async (items: readonly Item[]) => {
        for (const item of items)
          if (item.kind === 'folder') await walk(item.items)
          else {
            const prepared = await prepareRequest(item, { ...workspace, collections: [c] }, defaultSettings(), item.id, c.id, null)
            if (!prepared.ok) throw new Error(prepared.error)
            out[`/${item.name}`] = prepared.request.headers.find(([name]) => name.toLowerCase() === 'authorization')?.[1]
          }
      }
      await walk(c.items)
      return out
    }
    const ours = await weSend(collection)
    expect(ours).toEqual({
      '/inherited': 'Token abc',
      '/empty-prefix': 'T3',
      '/plain': 'Bearer X',
      '/lower-case': 'bearer L',
      '/own-header': 'Basic enp6',
      '/basic': `Basic ${Buffer.from('u:p').toString('base64')}`,
      '/nested': 'JWT j',
      '/none': undefined,
    })
    received = []
    const summary = await runNewman({ collection: JSON.parse(writePostmanCollection(collection)) })
    expect(summary.run.failures).toEqual([])
    expect(Object.fromEntries(received.map((r) => [r.url, r.headers.authorization]))).toEqual(ours)
    // Read back, the export sends the same again.
    expect(await weSend(readOne(JSON.parse(writePostmanCollection(collection))))).toEqual(ours)
  })

  it('the collection and folder headers are sent by newman as we send them', { timeout: 30000 }, async () => {
    const get = (name: string, headers: Request['headers'] = [], fields: Partial<Request> = {}) =>
      newRequest({ name, url: `{{base}}/${name}`, headers, ...fields })
    const collection: Collection = {
      ...newCollection('Headers'),
      variables: [newRow('base', base), newRow('who', 'ada')],
      headers: [newRow('X-Coll', 'c'), newRow('Cookie', 'coll=c0'), newRow('X-Off', 'never', false), newRow('  ', 'no name'), newRow('X-Who', '{{who}}')],
      items: [
        get('top'),
        {
          ...newFolder('Folder'),
          headers: [newRow('X-Fold', 'f'), newRow('x-coll', 'from-folder')],
          items: [
            get('inherits'),
            get('own', [newRow('X-COLL', 'own'), newRow('Cookie', 'own=1'), newRow('X-Fold', 'own-off', false)]),
            { ...newFolder('Inner'), items: [get('nested', [newRow('X-Inner', 'i')])] },
          ],
        },
        // A collection header named Authorization is sent in place of the auth's, as ours is.
        { ...newFolder('Authorized'), headers: [newRow('Authorization', 'Custom k')], auth: withAuth('bearer', { token: 't', prefix: 'JWT' }), items: [get('authorized')] },
        { ...newFolder('Basic'), headers: [newRow('Authorization', 'Custom b')], auth: withAuth('basic', { username: 'u', password: 'p' }), items: [get('basic')] },
        { ...newFolder('Bearer'), headers: [newRow('Authorization', 'Custom t')], auth: withAuth('bearer', { token: 't' }), items: [get('bearer')] },
      ],
    }
    const workspace: Workspace = { version: 3, collections: [collection], environments: [], globals: [], activeEnvironmentId: null }
    const compared = new Set(['x-coll', 'x-fold', 'x-inner', 'x-off', 'x-who', 'cookie', 'authorization'])
    const ours: Record<string, Record<string, string>> = {}
    const walk = async (items: readonly Item[]) => {
      for (const item of items)
        if (item.kind === 'folder') await walk(item.items)
        else {
          const prepared = await prepareRequest(item, workspace, defaultSettings(), item.id, collection.id, null)
          if (!prepared.ok) throw new Error(prepared.error)
          const headers = prepared.request.headers.filter(([name]) => compared.has(name.toLowerCase()))
          ours[`/${item.name}`] = Object.fromEntries(headers.map(([name, value]) => [name.toLowerCase(), value]))
        }
    }
    await walk(collection.items)
    expect(ours).toEqual({
      '/top': { 'x-coll': 'c', cookie: 'coll=c0', 'x-who': 'ada' },
      '/inherits': { 'x-coll': 'from-folder', cookie: 'coll=c0', 'x-who': 'ada', 'x-fold': 'f' },
      '/own': { 'x-coll': 'own', cookie: 'own=1', 'x-who': 'ada', 'x-fold': 'f' },
      '/nested': { 'x-coll': 'from-folder', cookie: 'coll=c0', 'x-who': 'ada', 'x-fold': 'f', 'x-inner': 'i' },
      '/authorized': { 'x-coll': 'c', cookie: 'coll=c0', 'x-who': 'ada', authorization: 'Custom k' },
      '/basic': { 'x-coll': 'c', cookie: 'coll=c0', 'x-who': 'ada', authorization: 'Custom b' },
      '/bearer': { 'x-coll': 'c', cookie: 'coll=c0', 'x-who': 'ada', authorization: 'Custom t' },
    })
    received = []
    const summary = await runNewman({ collection: JSON.parse(writePostmanCollection(collection)) })
    expect(summary.run.failures).toEqual([])
    const theirs = received.map((r) => [
      r.url,
      Object.fromEntries(Object.entries(r.headers).filter(([name]) => compared.has(name))),
    ])
    expect(Object.fromEntries(theirs)).toEqual(ours)
  })

  it.each([
    'https://api.test/v1/users?a=1&b=&c#frag',
    '{{base}}/v1/users?name={{who}}&page=2',
    'http://127.0.0.1:8080/',
    'http://user:pw@h.test:81/p/',
    'http://[::1]:3000/x',
    '{{host}}:{{port}}/a/{{a.b}}',
    'https://a.test/?x=1&&y=a=b',
    'https://a.test/a%20b?q=a+b%26c',
    'h.test',
    '',
  ])('writes URL parts that Postman joins back into the same URL: %j', (raw) => {
    const written = postmanUrl(raw)
    expect(written.raw).toBe(raw)
    expect(new PostmanUrl(written).toString()).toBe(new PostmanUrl(raw).toString())
  })

  it('loads in the postman-collection library with names, URLs and bodies intact', () => {
    const json = JSON.parse(writePostmanCollection(runnableCollection()))
    const loaded = new PostmanCollection(json)
    const seen: Array<[string, string, string]> = []
    loaded.forEachItem((item: any) => seen.push([item.name, item.request.method, item.request.url.toString()]))
    expect(seen).toEqual([
      ['List users', 'GET', '{{base}}/v1/users?name={{who}}&page=2'],
      ['Create user', 'POST', '{{base}}/v1/users'],
      ['Log in', 'POST', '{{base}}/login'],
      ['Keyed', 'GET', '{{base}}/keyed'],
    ])
    expect(loaded.name).toBe('Runnable')
    expect(loaded.variables.get('who')).toBe('ada')
    expect(loaded.auth.type).toBe('basic')
    const folder = loaded.items.one('Users') ?? loaded.items.idx(0)
    expect(folder.name).toBe('Users')
  })

  it('reads the v2.0 document Postman’s converter makes of a written one', { timeout: 20000 }, async () => {
    const convert = (doc: object, inputVersion: string, outputVersion: string) =>
      new Promise<any>((ok, fail) => transformer.convert(doc, { inputVersion, outputVersion }, (e, out) => (e ? fail(e) : ok(out))))
    const v21 = JSON.parse(writePostmanCollection(runnableCollection()))
    const v20 = await convert(await convert(v21, '2.1.0', '1.0.0'), '1.0.0', '2.0.0')
    expect(v20.info.schema).toContain('v2.0.0')
    // v2.0 keeps auth parameters as objects.
    expect(v20.auth).toEqual({ type: 'basic', basic: expect.objectContaining({ username: 'admin', password: 's3cret' }) })
    const c = readOne(v20)
    expect(c.auth).toEqual(withAuth('basic', { username: 'admin', password: 's3cret' }))
    const users = c.items[0] as Folder
    expect(users.items.map((r) => r.name)).toEqual(['List users', 'Create user', 'Log in'])
    const formBack = users.items[2] as Request
    expect(formBack.auth).toEqual(withAuth('bearer', { token: 'own-token' }))
    expect(rows(formBack.body.form)).toEqual([['user', '{{who}}', true], ['note', 'a b&c', true], ['off', 'x', false]])
    expect(readOne(v20).items[1]).toMatchObject({ auth: { type: 'apikey', key: 'api_key', value: 'k v', addTo: 'query' } })
  })
})
