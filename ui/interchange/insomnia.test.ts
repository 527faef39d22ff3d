import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  environmentColors,
  newAuth,
  newBody,
  newCollection,
  newEnvironment,
  newFolder,
  newMcpEntry,
  newMultipartRow,
  newRequest,
  newRow,
} from '../model/factories'
import type { Auth, Body, Collection, Folder, Item, KeyValRow, Request, Variable, Workspace } from '../model/records'
import { defaultSettings } from '../model/settings'
import { defaultOAuth2, defaultRedirectUri } from '../send/oauth2'
import { prepareRequest } from '../send/prepare'
import { fromInsomniaReferences, readInsomniaExport, toInsomniaReferences, writeInsomniaExport } from './insomnia'
import { detectImport, importReaders } from './own-format'

type Json = Record<string, unknown>

const exportOf = (...resources: Json[]) => ({ _type: 'export', __export_format: 4, resources })
/** One workspace "w" holding the given resources (their parent defaults to "w"). */
const inWorkspace = (...resources: Json[]) =>
  exportOf({ _id: 'w', _type: 'workspace', name: 'W' }, ...resources.map((r) => ({ parentId: 'w', ...r })))
const onlyRequest = (resource: Json) => readInsomniaExport(inWorkspace({ _id: 'r', _type: 'request', ...resource })).collections[0].items[0] as Request
const pairs = (rows: readonly KeyValRow[]) => rows.map((r) => [r.key, r.value, r.enabled])
const names = (items: readonly Item[]) => items.map((i) => i.name)

describe('reference conversion', () => {
  it.each([
    ['{{ _.baseUrl }}/users', '{{baseUrl}}/users'],
    ['{{_.a}}-{{   _.b.c-d_e9  }}', '{{a}}-{{b.c-d_e9}}'],
    // Older exports leave out the "_.": the same variable.
    ['{{ baseUrl }}/{{token}} {{ _.a b }} {{ _. }}', '{{baseUrl}}/{{token}} {{ _.a b }} {{ _. }}'],
    // The tags our export writes read back as the dynamic variables they came from.
    ["{% uuid 'v4' %}/{%uuid%}", '{{$uuid}}/{{$uuid}}'],
    [`{% now 'unix', '' %}|{% now "millis", "" %}|{% now 'iso-8601' %}`, '{{$timestamp}}|{{$timestampMs}}|{{$isoTimestamp}}'],
    ["{% now 'custom', 'YYYY' %} {% base64 'encode', 'x' %}", "{% now 'custom', 'YYYY' %} {% base64 'encode', 'x' %}"],
    [42, ''],
    [null, ''],
    [undefined, ''],
  ])('in: %j → %j', (text, expected) => {
    expect(fromInsomniaReferences(text)).toBe(expected)
  })

  it.each([
    ['{{baseUrl}}/users', '{{ _.baseUrl }}/users'],
    ['{{  a.b  }}?x={{c}}', '{{ _.a.b }}?x={{ _.c }}'],
    ['{{$uuid}} {{ $guid }} {{$randomId}}', "{% uuid 'v4' %} {% uuid 'v4' %} {% uuid 'v4' %}"],
    ['{{$timestamp}}|{{$timestampMs}}|{{$isoTimestamp}}', "{% now 'unix', '' %}|{% now 'millis', '' %}|{% now 'iso-8601', '' %}"],
    ['{{$randomInt}} {{ $randomInt }}', '{{$randomInt}} {{ $randomInt }}'],
    ['{{}} {{  }} {a} {{x', '{{}} {{  }} {a} {{x'],
    ['{{constructor}} {{ toString }} {{__proto__}}', '{{ _.constructor }} {{ _.toString }} {{ _.__proto__ }}'],
  ])('out: %j → %j', (text, expected) => {
    expect(toInsomniaReferences(text)).toBe(expected)
  })

  it('a round trip keeps the generated values', () => {
    const text = '{{base}}/{{$uuid}}?t={{$timestamp}}&ms={{$timestampMs}}&iso={{$isoTimestamp}}&g={{$guid}}'
    expect(fromInsomniaReferences(toInsomniaReferences(text))).toBe('{{base}}/{{$uuid}}?t={{$timestamp}}&ms={{$timestampMs}}&iso={{$isoTimestamp}}&g={{$uuid}}')
  })
})

describe('readInsomniaExport', () => {
  const fullExport = exportOf(
    { _id: 'w', _type: 'workspace', parentId: null, name: 'Shop', description: 'The shop', scope: 'collection', activeEnvironmentId: 'e2' },
    { _id: 'jar', _type: 'cookie_jar', parentId: 'w', name: 'Cookies' },
    { _id: 'spec', _type: 'api_spec', parentId: 'w', contents: '' },
    { _id: 'base', _type: 'environment', parentId: 'w', name: 'Base Environment', data: { baseUrl: 'https://{{ _.host }}', auth: { token: 't' }, port: 8080 } },
    { _id: 'other', _type: 'environment', parentId: 'w', name: 'Second base, ignored', data: { x: '1' } },
    { _id: 'e1', _type: 'environment', parentId: 'base', name: '  Production ', data: { host: 'prod' }, color: '#123456', metaSortKey: 5 },
    { _id: 'e2', _type: 'environment', parentId: 'base', name: '  ', data: { host: 'dev' }, color: null, metaSortKey: 1 },
    { _id: 'g', _type: 'request_group', parentId: 'w', name: 'Users', description: 'about users', metaSortKey: 2,
      authentication: { type: 'basic', username: '{{ _.user }}', password: 'pw' },
      headers: [{ name: 'X-Group', value: '1' }],
      preRequestScript: 'insomnia.environment.set("a", 1)' },
    { _id: 'r10', _type: 'request', parentId: 'g', name: 'ten', metaSortKey: 10 },
    { _id: 'rnone', _type: 'request', parentId: 'g', name: 'none' },
    { _id: 'rneg', _type: 'request', parentId: 'g', name: 'minus five', metaSortKey: -5 },
    { _id: 'top', _type: 'request', parentId: 'w', name: 'Top', metaSortKey: 1, method: 'post', url: '{{ _.baseUrl }}/items',
      headers: [{ name: 'Accept', value: '{{_.accept}}', description: 'what' }, { name: 'X-Off', value: 'v', disabled: true }, { name: '', value: '' }],
      body: { mimeType: 'application/json', text: '{"id": "{{ _.id }}"}' } },
    { _id: 'nested-empty', _type: 'request_group', parentId: 'g', metaSortKey: 20 },
  )

  it('builds the collection tree, its variables and environments, and maps every id that became a record', () => {
    const result = readInsomniaExport(fullExport)
    expect(result.format).toBe('Insomnia export')
    expect(result.environments).toEqual([])
    expect(result.globals).toEqual([])
    expect(result.collections).toHaveLength(1)
    const c = result.collections[0]
    expect(c).toMatchObject({ kind: 'collection', name: 'Shop', description: 'The shop', auth: { type: 'none' } })

    expect(names(c.items)).toEqual(['Top', 'Users'])
    const top = c.items[0] as Request
    expect(top).toMatchObject({ method: 'POST', url: '{{baseUrl}}/items', description: '', auth: { type: 'inherit' } })
    expect(top.body).toMatchObject({ mode: 'json', raw: '{"id": "{{id}}"}' })
    expect(top.headers.map((h) => [h.key, h.value, h.enabled, h.description])).toEqual([
      ['Accept', '{{accept}}', true, 'what'],
      ['X-Off', 'v', false, undefined],
      ['', '', true, undefined],
    ])
    expect(top.scripts).toBeUndefined()

    const group = c.items[1] as Folder
    expect(group).toMatchObject({ kind: 'folder', description: 'about users', auth: { type: 'basic', username: '{{user}}', password: 'pw' } })
    expect(pairs(group.headers)).toEqual([['X-Group', '1', true]])
    expect(group.scripts).toEqual({ pre: 'insomnia.environment.set("a", 1)', post: '' })
    // -5, then the missing key (0), then 10; a group without a name gets the default one.
    expect(names(group.items)).toEqual(['minus five', 'none', 'ten', 'Folder'])
    expect((group.items[1] as Request).method).toBe('GET')

    expect(c.variables.map((v) => [v.key, v.value, v.enabled])).toEqual([
      ['baseUrl', 'https://{{host}}', true],
      ['auth.token', 't', true],
      ['port', '8080', true],
    ])
    // Ordered by metaSortKey; colours by position unless the resource has one.
    expect(c.environments?.map((e) => [e.name, e.color, e.variables.map((v) => [v.key, v.value])])).toEqual([
      ['Environment', environmentColors[0], [['host', 'dev']]],
      ['Production', '#123456', [['host', 'prod']]],
    ])
    expect(c.activeEnvironmentId).toBe(c.environments![0].id)

    const idMap = result.idMap!
    expect(Object.keys(idMap).sort()).toEqual(['e1', 'e2', 'g', 'nested-empty', 'r10', 'rneg', 'rnone', 'top', 'w'])
    expect(idMap.w).toBe(c.id)
    expect(idMap.g).toBe(group.id)
    expect(idMap.rneg).toBe(group.items[0].id)
    expect(idMap.e1).toBe(c.environments![1].id)
  })

  it('leaves the active environment unset when the workspace names none of its environments', () => {
    const c = readInsomniaExport(
      exportOf(
        { _id: 'w', _type: 'workspace', activeEnvironmentId: 'elsewhere' },
        { _id: 'b', _type: 'environment', parentId: 'w', data: {} },
        { _id: 'e', _type: 'environment', parentId: 'b', name: 'Dev' },
      ),
    ).collections[0]
    expect(c.name).toBe('Imported Workspace')
    expect(c.environments?.map((e) => e.name)).toEqual(['Dev'])
    expect(c.activeEnvironmentId).toBeUndefined()
  })

  it('reads a workspace of scope "environment" as global environments only', () => {
    const result = readInsomniaExport(
      exportOf(
        { _id: 'w1', _type: 'workspace', name: 'First', scope: 'collection' },
        { _id: 'b1', _type: 'environment', parentId: 'w1', data: {} },
        { _id: 'c1', _type: 'environment', parentId: 'b1', name: 'Local' },
        { _id: 'g1', _type: 'workspace', name: 'Globals A', scope: 'environment' },
        { _id: 'gb1', _type: 'environment', parentId: 'g1', data: { ignored: 'yes' } },
        { _id: 'x', _type: 'environment', parentId: 'gb1', name: 'Staging', data: { k: '{{ _.v }}' } },
        { _id: 'y', _type: 'environment', parentId: 'gb1', name: 'Prod' },
        { _id: 'r', _type: 'request', parentId: 'g1', name: 'not read' },
        { _id: 'g2', _type: 'workspace', name: 'Globals B', scope: 'environment' },
        { _id: 'gb2', _type: 'environment', parentId: 'g2' },
        { _id: 'z', _type: 'environment', parentId: 'gb2', name: 'Third' },
      ),
    )
    expect(result.collections.map((c) => c.name)).toEqual(['First'])
    expect(result.environments.map((e) => [e.name, e.color, e.variables.map((v) => [v.key, v.value])])).toEqual([
      ['Staging', environmentColors[0], [['k', '{{v}}']]],
      ['Prod', environmentColors[1], []],
      ['Third', environmentColors[2], []],
    ])
    expect(result.idMap).not.toHaveProperty('g1')
    expect(result.idMap).not.toHaveProperty('r')
    expect(result.idMap!.z).toBe(result.environments[2].id)

    // Only environment workspaces: no collection, and no fallback collection either.
    const globalsOnly = readInsomniaExport(exportOf({ _id: 'g', _type: 'workspace', scope: 'environment' }))
    expect(globalsOnly.collections).toEqual([])
  })

  it('maps resource ids that name Object members like any other id', () => {
    const result = readInsomniaExport(
      exportOf(
        { _id: '__proto__', _type: 'workspace', name: 'W', activeEnvironmentId: 'constructor' },
        { _id: 'toString', _type: 'environment', parentId: '__proto__', name: 'Base' },
        { _id: 'constructor', _type: 'environment', parentId: 'toString', name: 'Dev' },
      ),
    )
    const c = result.collections[0]
    const idMap = result.idMap!
    expect(Object.getPrototypeOf(idMap)).toBe(Object.prototype)
    // The base environment becomes the collection's variables, so its id maps to nothing.
    expect(Object.entries(idMap)).toEqual([['__proto__', c.id], ['constructor', c.environments![0].id]])
    expect(c.activeEnvironmentId).toBe(c.environments![0].id)
  })

  it('gathers resources without a workspace into "Insomnia Import"', () => {
    const result = readInsomniaExport(
      exportOf(
        { _id: 'b', _type: 'request', parentId: 'gone-2', name: 'B' },
        { _id: 'f', _type: 'request_group', parentId: 'gone-1', name: 'F', metaSortKey: 3 },
        { _id: 'a', _type: 'request', parentId: 'gone-1', name: 'A', metaSortKey: 1 },
        { _id: 'in-f', _type: 'request', parentId: 'f', name: 'inside' },
        { _id: 'n', _type: 'request', name: 'no parent' },
      ),
    )
    expect(result.collections).toHaveLength(1)
    const c = result.collections[0]
    expect(c.name).toBe('Insomnia Import')
    // Parents in order of first appearance; within one, by metaSortKey.
    expect(names(c.items)).toEqual(['B', 'A', 'F', 'no parent'])
    expect(names((c.items[2] as Folder).items)).toEqual(['inside'])
    expect(Object.keys(result.idMap!).sort()).toEqual(['a', 'b', 'f', 'in-f', 'n'])
  })

  it.each([
    ['no resources member', {}],
    ['resources that are not a list', { resources: 'nope' }],
    ['entries that are not objects', { resources: [null, 3, 'x', []] }],
  ])('reads a document with %s as one empty collection', (_name, document) => {
    const result = readInsomniaExport(document as Json)
    expect(result.collections.map((c) => [c.name, c.items.length])).toEqual([['Insomnia Import', 0]])
  })

  it('does not loop on a group that claims to be its own parent', () => {
    const c = readInsomniaExport(
      exportOf({ _id: 'w', _type: 'workspace' }, { _id: 'w', _type: 'request_group', parentId: 'w', name: 'Loop' }),
    ).collections[0]
    expect(names(c.items)).toEqual(['Loop'])
    expect((c.items[0] as Folder).items).toEqual([])
  })

  it.each([
    ['no parameters', 'https://h.test/a?x=1', undefined, 'https://h.test/a?x=1', [['x', '1', true]]],
    ['an enabled parameter after an existing query', 'https://h.test/a?a=1', [{ name: 'b', value: '2' }], 'https://h.test/a?a=1&b=2', [['a', '1', true], ['b', '2', true]]],
    ['disabled parameters stay as rows, off the URL', '{{ _.base }}/s', [{ name: 'q', value: '{{ _.term }}' }, { name: 'off', value: 'x', disabled: true }], '{{base}}/s?q={{term}}', [['q', '{{term}}', true], ['off', 'x', false]]],
    ['only disabled parameters leave the URL alone', 'h.test', [{ name: 'off', value: 'x', disabled: true }], 'h.test', [['off', 'x', false]]],
    ['values are appended without encoding', 'h.test', [{ name: 'q', value: 'a b' }, { name: 'n', value: '' }], 'h.test?q=a b&n=', [['q', 'a b', true], ['n', '', true]]],
    ['the query goes before a fragment', 'h.test/p#top', [{ name: 'q', value: '1' }], 'h.test/p?q=1#top', [['q', '1', true]]],
    ['a missing URL', undefined, [{ name: 'q', value: '1' }], '?q=1', [['q', '1', true]]],
  ])('request URL: %s', (_name, url, parameters, expectedUrl, expectedParams) => {
    const r = onlyRequest({ url, parameters })
    expect(r.url).toBe(expectedUrl)
    expect(pairs(r.params)).toEqual(expectedParams)
  })

  it('gives the added parameter rows the descriptions of the Insomnia parameters they came from', () => {
    const r = onlyRequest({
      url: 'h.test?a=1',
      parameters: [
        { name: 'b', value: '2', description: 'B' },
        { name: 'off', value: '', disabled: true, description: 'Off' },
        { name: 'c', value: '3' },
      ],
    })
    expect(r.params.map((p) => [p.key, p.description])).toEqual([
      ['a', undefined],
      ['b', 'B'],
      ['c', undefined],
      ['off', 'Off'],
    ])
  })

  it('reads names, methods, descriptions and scripts with their defaults', () => {
    const r = onlyRequest({ method: 'patch', afterResponseScript: 'test()', preRequestScript: 7 })
    expect(r).toMatchObject({ name: 'Request', method: 'PATCH', description: '', scripts: { pre: '', post: 'test()' } })
    expect(onlyRequest({ preRequestScript: '  \n', afterResponseScript: '' }).scripts).toBeUndefined()
  })

  const body = (fields: Partial<Body>): Body => ({ ...newBody(), ...fields })
  it.each<[string, unknown, Body]>([
    ['absent', undefined, newBody()],
    ['an empty object', {}, newBody()],
    ['params without a MIME type or text', { params: [{ name: 'a', value: '1' }] }, newBody()],
    ['JSON', { mimeType: 'application/json', text: '{"a":"{{ _.v }}"}' }, body({ mode: 'json', raw: '{"a":"{{v}}"}' })],
    ['a vendor JSON type', { mimeType: 'application/vnd.api+json', text: '{}' }, body({ mode: 'json', raw: '{}' })],
    ['XML', { mimeType: 'text/xml', text: '<a/>' }, body({ mode: 'xml', raw: '<a/>' })],
    ['HTML', { mimeType: 'text/html', text: '<p>' }, body({ mode: 'html', raw: '<p>' })],
    ['text without a MIME type', { text: 'hi {{ _.name }}' }, body({ mode: 'text', raw: 'hi {{name}}' })],
    ['an unknown type', { mimeType: 'application/edn', text: '{:a 1}' }, body({ mode: 'text', raw: '{:a 1}' })],
    ['binary', { mimeType: 'application/octet-stream', fileName: '/tmp/blob.bin' }, body({ mode: 'binary', binaryPath: '/tmp/blob.bin' })],
    ['binary without a file', { mimeType: 'application/octet-stream' }, body({ mode: 'binary' })],
  ])('body: %s', (_name, value, expected) => {
    expect(onlyRequest({ body: value }).body).toEqual(expected)
  })

  it('reads form and multipart bodies', () => {
    const form = onlyRequest({
      body: { mimeType: 'application/x-www-form-urlencoded', params: [{ name: '{{ _.k }}', value: '{{ _.v }}' }, { name: 'off', value: 'x', disabled: true }] },
    }).body
    expect(form.mode).toBe('form')
    expect(pairs(form.form)).toEqual([['{{k}}', '{{v}}', true], ['off', 'x', false]])

    const multipart = onlyRequest({
      body: {
        mimeType: 'multipart/form-data',
        params: [
          { name: 'photo', type: 'file', fileName: '/home/u/{{ _.pic }}.jpg' },
          { name: 'empty', type: 'file' },
          { name: 'note', value: '{{ _.note }}', disabled: true },
        ],
      },
    }).body
    expect(multipart.mode).toBe('multipart')
    // File names are paths, not texts with references.
    expect(multipart.multipart.map((p) => [p.key, p.value, p.kind, p.enabled])).toEqual([
      ['photo', '/home/u/{{ _.pic }}.jpg', 'file', true],
      ['empty', '', 'file', true],
      ['note', '{{note}}', 'text', false],
    ])
  })

  it.each<[string, unknown, Body['graphql']]>([
    ['query, variables and operation', '{"query":"query Q { a(id: \\"{{ _.id }}\\") }","variables":{"x":1},"operationName":"Q"}', { query: 'query Q { a(id: "{{id}}") }', variables: '{\n  "x": 1\n}', operationName: 'Q' }],
    [
      'variables re-indented as written (numbers, escapes, repeated keys), from the last member of that name',
      '{"variables":{"id":1},"query":"{ a }","variables":{"id":12345678901234567890,"p":1.10,"s":"\\u00e9{{ _.v }}","k":1,"k":[2,{}]}}',
      { query: '{ a }', variables: '{\n  "id": 12345678901234567890,\n  "p": 1.10,\n  "s": "\\u00e9{{v}}",\n  "k": 1,\n  "k": [\n    2,\n    {}\n  ]\n}' },
    ],
    ['no text', undefined, { query: '', variables: '' }],
    ['text that is not JSON', '{ me { name } } # {{ _.x }}', { query: '{ me { name } } # {{x}}', variables: '' }],
  ])('GraphQL body: %s', (_name, text, expected) => {
    const b = onlyRequest({ body: { mimeType: 'application/graphql', text } }).body
    expect(b.mode).toBe('graphql')
    expect(b.graphql).toEqual(expected)
  })

  const auth = (fields: Partial<Auth>): Auth => ({ ...newAuth(fields.type), ...fields })
  it.each<[string, unknown, Auth]>([
    ['absent', undefined, newAuth('inherit')],
    ['without a type', { username: 'u' }, newAuth('inherit')],
    ['disabled', { type: 'basic', username: 'u', disabled: true }, newAuth('none')],
    ['none', { type: 'none' }, newAuth('none')],
    ['an unknown type', { type: 'hawk', id: 'x' }, newAuth('inherit')],
    ['basic', { type: 'basic', username: '{{ _.u }}', password: 'p', disabled: false }, auth({ type: 'basic', username: '{{u}}', password: 'p' })],
    ['bearer without a prefix', { type: 'bearer', token: '{{ _.t }}' }, auth({ type: 'bearer', token: '{{t}}', prefix: 'Bearer' })],
    ['bearer with a prefix', { type: 'bearer', token: 't', prefix: 'Token' }, auth({ type: 'bearer', token: 't', prefix: 'Token' })],
    ['apikey in the query', { type: 'apikey', key: 'k', value: '{{ _.v }}', addTo: 'queryParams' }, auth({ type: 'apikey', key: 'k', value: '{{v}}', addTo: 'query' })],
    ['apikey in a header', { type: 'apikey', key: 'k', value: 'v', addTo: 'cookie' }, auth({ type: 'apikey', key: 'k', value: 'v', addTo: 'header' })],
  ])('auth: %s', (_name, value, expected) => {
    expect(onlyRequest({ authentication: value }).auth).toEqual(expected)
  })

  it.each([
    [
      'every member',
      {
        grantType: 'password', authorizationUrl: 'https://a.test/{{ _.tenant }}', accessTokenUrl: 'https://a.test/token', clientId: 'id',
        clientSecret: '{{ _.secret }}', scope: 's', audience: 'aud', redirectUrl: 'https://cb.test', state: 'st', usePkce: true,
        pkceMethod: 'plain', credentialsInBody: true, username: 'u', password: 'p', tokenPrefix: 'Token',
      },
      {
        grant: 'password', authUrl: 'https://a.test/{{tenant}}', tokenUrl: 'https://a.test/token', clientId: 'id', clientSecret: '{{secret}}',
        scope: 's', audience: 'aud', redirectUri: 'https://cb.test', state: 'st', pkce: true, pkceMethod: 'plain', clientAuth: 'body',
        username: 'u', password: 'p', headerPrefix: 'Token',
      },
    ],
    [
      'nothing but the type',
      {},
      { grant: 'authorization_code', redirectUri: defaultRedirectUri, pkce: false, pkceMethod: 'S256', clientAuth: 'header', headerPrefix: 'Bearer' },
    ],
    ['an unknown grant and an empty redirect', { grantType: 'device_code', redirectUrl: '', pkceMethod: 'S512' }, { grant: 'authorization_code', redirectUri: defaultRedirectUri, pkceMethod: 'S256' }],
  ])('OAuth 2.0 auth: %s', (_name, members, expected) => {
    const a = onlyRequest({ authentication: { type: 'oauth2', ...members } }).auth
    expect(a.type).toBe('oauth2')
    expect(a.oauth2).toEqual({ ...defaultOAuth2(), pkce: false, ...expected })
  })

  it('names the auth types it does not import, grouped by type, with the folder or request that held them', () => {
    const lost = ['digest', 'ntlm', 'hawk', 'oauth1', 'iam', 'asap', 'netrc']
    const result = readInsomniaExport(
      inWorkspace(
        { _id: 'g', _type: 'request_group', name: 'Legacy', authentication: { type: 'digest', username: 'u', password: 'p' } },
        ...lost.map((type, i) => ({ _id: `r${i}`, _type: 'request', parentId: 'g', name: type, metaSortKey: i, authentication: { type } })),
        { _id: 'again', _type: 'request', name: 'Again', metaSortKey: 1, authentication: { type: 'hawk', id: 'x' } },
        // Nothing is lost by these: no scheme, one that is off, one that is taken.
        { _id: 'quiet', _type: 'request_group', name: 'Quiet', metaSortKey: 2 },
        ...[{ type: 'inherit' }, { type: '' }, {}, { type: 'ntlm', disabled: true }, { type: 'basic' }].map((authentication, i) => ({
          _id: `q${i}`, _type: 'request', parentId: 'quiet', name: `q${i}`, authentication,
        })),
      ),
    )
    expect(result.warnings).toEqual([
      'Authentication not imported (digest): Legacy; Legacy / digest; (ntlm): Legacy / ntlm; (hawk): Legacy / hawk; Again; (oauth1): Legacy / oauth1; (iam): Legacy / iam; (asap): Legacy / asap; (netrc): Legacy / netrc',
    ])
    // They inherit, as before.
    expect(((result.collections[0].items[0] as Folder).items as Request[]).map((r) => r.auth.type)).toEqual(lost.map(() => 'inherit'))
    expect(readInsomniaExport(inWorkspace({ _id: 'r', _type: 'request', authentication: { type: 'bearer', token: 't' } })).warnings).toBeUndefined()
  })

  it('names the tags written with "{%-" and "-%}" too, and keeps them, uuid and now included', () => {
    const response = "{%- response 'body', 'req_login', 'b64::JC50b2tlbg==::46b', 'never', 60 -%}"
    const result = readInsomniaExport(
      exportOf(
        { _id: 'w', _type: 'workspace', name: 'W' },
        { _id: 'me', _type: 'request', parentId: 'w', name: 'Me', url: 'https://h.test/me', headers: [{ name: 'Authorization', value: `Bearer ${response}` }, { name: 'X-Id', value: "a {%- uuid 'v4' -%} b" }] },
      ),
    )
    expect(result.warnings).toEqual(['Template tags kept as written, not run (response): Me; (uuid): Me'])
    const me = result.collections[0].items[0] as Request
    expect(me.headers.map((h) => h.value)).toEqual([`Bearer ${response}`, "a {%- uuid 'v4' -%} b"])
  })

  it('names the template tags it keeps as written, where they stand, but not the uuid and now tags it converts', () => {
    const result = readInsomniaExport(
      exportOf(
        { _id: 'w', _type: 'workspace', name: 'W' },
        { _id: 'base', _type: 'environment', parentId: 'w', data: { token: "{% response 'body', 'req_login', 'b64::JC50b2tlbg==::46b', 'never', 60 %}" } },
        { _id: 'prod', _type: 'environment', parentId: 'base', name: 'Prod', data: { seed: "{% faker 'randomEmail' %}", id: "{% uuid 'v4' %}" } },
        { _id: 'g', _type: 'request_group', parentId: 'w', name: 'Auth', headers: [{ name: 'X-Sig', value: "{% hash 'sha256', 'hex', 'x' %}" }] },
        {
          _id: 'me', _type: 'request', parentId: 'g', name: 'Me', url: "{{ _.base }}/me?at={% now 'unix', '' %}&v={% uuid 'v1' %}",
          authentication: { type: 'bearer', token: "{% response 'body', 'req_login', 'b64::JC50b2tlbg==::46b', 'never', 60 %}" },
          body: { mimeType: 'application/json', text: '{"n": "{%base64 \'encode\', \'normal\', \'x\'%}"}' },
          // Names, descriptions and scripts are not sent: tags there say nothing.
          description: "{% response 'body' %}", preRequestScript: "// {% response 'body' %}",
        },
        { _id: 'plain', _type: 'request', parentId: 'w', name: "{% prompt 'name' %}", url: 'https://h.test/{%', metaSortKey: 5 },
      ),
    )
    expect(result.warnings).toEqual([
      'Template tags kept as written, not run (hash): Auth; (uuid): Auth / Me; (base64): Auth / Me; (response): Auth / Me; the collection variables; (faker): the environment Prod',
    ])
    const me = (result.collections[0].items[0] as Folder).items[0] as Request
    expect(me.url).toBe("{{base}}/me?at={{$timestamp}}&v={% uuid 'v1' %}")
    expect(me.auth.token).toBe("{% response 'body', 'req_login', 'b64::JC50b2tlbg==::46b', 'never', 60 %}")
  })

  const variablesOf = (env: Json) => {
    const c = readInsomniaExport(inWorkspace({ _id: 'b', _type: 'environment', ...env })).collections[0]
    return c.variables.map((v: Variable) => [v.key, v.value, v.enabled, v.secret ?? false])
  }
  it.each([
    [
      'nested data flattened with dotted names; numbers, booleans, null and lists as JSON',
      { data: { auth: { token: 'x', deep: { er: '{{ _.y }}' } }, n: 3, ok: true, none: null, list: [1, { a: 2 }], '': 'blank', ' ': 'b' } },
      [['auth.token', 'x', true, false], ['auth.deep.er', '{{y}}', true, false], ['n', '3', true, false], ['ok', 'true', true, false], ['none', 'null', true, false], ['list', '[1,{"a":2}]', true, false]],
    ],
    [
      'kvPairData wins over data',
      {
        data: { ignored: '1' },
        kvPairData: [
          { name: 'plain', value: '{{ _.a }}' },
          { name: 'off', value: 'x', enabled: false },
          { name: 'hidden', value: 's', type: 'secret' },
          { name: 'raw', value: '{"a": "{{ _.b }}"}', type: 'json' },
          { name: '  ', value: 'blank' },
          { value: 'no name' },
        ],
      },
      [['plain', '{{a}}', true, false], ['off', 'x', false, false], ['hidden', 's', true, true], ['raw', '{"a": "{{ _.b }}"}', true, false]],
    ],
    ['an empty kvPairData falls back to data', { kvPairData: [], data: { a: 'b' } }, [['a', 'b', true, false]]],
    ['data that is not an object', { data: 'nope' }, []],
  ])('environment variables: %s', (_name, env, expected) => {
    expect(variablesOf(env)).toEqual(expected)
  })
})

describe('writeInsomniaExport', () => {
  afterEach(() => {
    vi.useRealTimers()
  })
  const time = Date.UTC(2026, 0, 2, 3, 4, 5, 678)
  const written = (collection: Collection) => {
    vi.useFakeTimers({ now: time })
    return JSON.parse(writeInsomniaExport(collection)) as { resources: Json[] } & Json
  }
  const collectionWith = (items: Item[], fields: Partial<Collection> = {}): Collection => ({ ...newCollection('C'), items, ...fields })

  it('writes the document, the workspace and the environments in order', () => {
    const staging = newEnvironment('Staging', 1)
    staging.variables = [newRow(' host ', '{{ other }}'), { ...newRow('pw', 's3cret'), secret: true }, newRow('off', 'x', false), newRow('  ', 'blank')]
    const collection = collectionWith([], {
      description: 'About',
      variables: [newRow('base', 'https://{{host}}'), newRow('gone', '1', false)],
      environments: [newEnvironment('Local', 0), staging],
    })
    vi.useFakeTimers({ now: time })
    const text = writeInsomniaExport(collection)
    expect(text.split('\n')[1]).toBe('  "_type": "export",')
    const doc = JSON.parse(text)
    expect(Object.keys(doc)).toEqual(['_type', '__export_format', '__export_date', '__export_source', 'resources'])
    expect(doc).toMatchObject({ _type: 'export', __export_format: 4, __export_date: '2026-01-02T03:04:05.678Z', __export_source: 'zembra' })
    const [ws, base, local, stagingOut, ...rest] = doc.resources as Json[]
    expect(rest).toEqual([])

    expect(ws).toEqual({ _id: ws._id, _type: 'workspace', parentId: null, name: 'C', description: 'About', scope: 'collection', created: time, modified: time })
    expect(Object.keys(ws)).toEqual(['_id', '_type', 'parentId', 'name', 'description', 'scope', 'created', 'modified'])
    expect(base).toEqual({
      _id: base._id, _type: 'environment', parentId: ws._id, name: 'Base Environment', data: { base: 'https://{{host}}' },
      dataPropertyOrder: null, color: null, isPrivate: false, metaSortKey: time,
    })
    expect(Object.keys(base)).toEqual(['_id', '_type', 'parentId', 'name', 'data', 'dataPropertyOrder', 'color', 'isPrivate', 'metaSortKey'])
    expect(local).toMatchObject({ _type: 'environment', parentId: base._id, name: 'Local', data: {}, color: environmentColors[0], isPrivate: false, metaSortKey: time })
    // Secrets are written in clear and lose the flag; disabled and blank keys are left out.
    expect(stagingOut.data).toEqual({ host: '{{ other }}', pw: 's3cret' })
    expect(stagingOut.metaSortKey).toBe(time + 1)
    expect(Object.keys(stagingOut)).toEqual(['_id', '_type', 'parentId', 'name', 'data', 'color', 'isPrivate', 'metaSortKey'])

    const stamp = time.toString(36)
    expect((doc.resources as Json[]).map((r) => r._id)).toEqual([
      expect.stringMatching(new RegExp(`^wrk_${stamp}[0-9a-z]{4,}$`)),
      expect.stringMatching(new RegExp(`^env_${stamp}[0-9a-z]{4,}$`)),
      expect.stringMatching(new RegExp(`^env_${stamp}[0-9a-z]{4,}$`)),
      expect.stringMatching(new RegExp(`^env_${stamp}[0-9a-z]{4,}$`)),
    ])
  })

  it('writes folders before their children, and requests with their members in order', () => {
    const inner = newRequest({
      name: 'Inner',
      method: 'PUT',
      url: '{{base}}/u/{{id}}?q={{term}}',
      params: [newRow('q', '{{term}}'), { ...newRow('off', '{{x}}', false), description: 'kept' }],
      headers: [{ ...newRow('X-A', '{{a}}'), description: 'the a' }, { ...newRow('X-Off', '', false), description: '' }],
      description: 'inner one',
      scripts: { pre: '', post: 'pm.test("ok", () => {})' },
    })
    const folder: Folder = { ...newFolder('F'), description: 'fd', headers: [newRow('X-F', '1')], auth: { ...newAuth('basic'), username: 'u' }, items: [newRequest({ name: 'first' }), inner] }
    const doc = written(collectionWith([newMcpEntry({ name: 'mcp' }), folder, newRequest({ name: 'Top' })]))
    const items = doc.resources.slice(2)
    const ws = doc.resources[0]
    expect(items.map((r) => [r._type, r.name])).toEqual([
      ['request_group', 'F'],
      ['request', 'first'],
      ['request', 'Inner'],
      ['request', 'Top'],
    ])
    const [fOut, firstOut, innerOut, topOut] = items
    expect(fOut).toEqual({
      _id: fOut._id, _type: 'request_group', parentId: ws._id, name: 'F', description: 'fd', environment: {},
      authentication: { type: 'basic', username: 'u', password: '', disabled: false }, headers: [{ name: 'X-F', value: '1' }], metaSortKey: -time + 1,
    })
    expect(fOut._id).toMatch(/^fld_/)
    expect(firstOut).toMatchObject({ parentId: fOut._id, metaSortKey: -time })
    expect(innerOut._id).toMatch(/^req_/)
    expect(innerOut).toEqual({
      _id: innerOut._id, _type: 'request', parentId: fOut._id, name: 'Inner', description: 'inner one', method: 'PUT',
      url: '{{ _.base }}/u/{{ _.id }}?q={{ _.term }}', body: {},
      parameters: [{ name: 'off', value: '{{ _.x }}', disabled: true, description: 'kept' }],
      headers: [{ name: 'X-A', value: '{{ _.a }}', description: 'the a' }, { name: 'X-Off', value: '', disabled: true }],
      authentication: {}, metaSortKey: -time + 1, settingFollowRedirects: 'global', settingSendCookies: true, settingStoreCookies: true,
      preRequestScript: '', afterResponseScript: 'pm.test("ok", () => {})',
    })
    expect(Object.keys(innerOut)).toEqual([
      '_id', '_type', 'parentId', 'name', 'description', 'method', 'url', 'body', 'parameters', 'headers', 'authentication',
      'metaSortKey', 'settingFollowRedirects', 'settingSendCookies', 'settingStoreCookies', 'preRequestScript', 'afterResponseScript',
    ])
    expect(topOut).toMatchObject({ parentId: ws._id, metaSortKey: -time + 2 })
    expect(topOut).not.toHaveProperty('preRequestScript')
  })

  it('pushes the collection auth and enabled headers onto the top-level items only', () => {
    const nested = newRequest({ name: 'nested' })
    const folder: Folder = { ...newFolder('F'), items: [nested] }
    const own = newRequest({ name: 'own', auth: { ...newAuth('basic'), username: 'me' }, headers: [newRow('x-shared', 'mine'), newRow('X-Own', '1')] })
    // A disabled row of the same name does not keep the collection's from being sent.
    const plain = newRequest({ name: 'plain', headers: [newRow('accept', 'off', false)] })
    const collection = collectionWith([folder, own, plain], {
      auth: { ...newAuth('bearer'), token: '{{token}}', prefix: 'Bearer' },
      headers: [newRow('X-Shared', 'col'), newRow('X-Off', 'no', false), newRow('Accept', 'json')],
    })
    const [fOut, nestedOut, ownOut, plainOut] = written(collection).resources.slice(2)
    const bearer = { type: 'bearer', token: '{{ _.token }}', prefix: 'Bearer', disabled: false }
    expect(fOut.authentication).toEqual(bearer)
    expect(plainOut.authentication).toEqual(bearer)
    expect(ownOut.authentication).toMatchObject({ type: 'basic', username: 'me' })
    expect(nestedOut.authentication).toEqual({})
    expect(fOut.headers).toEqual([{ name: 'X-Shared', value: 'col' }, { name: 'Accept', value: 'json' }])
    expect(ownOut.headers).toEqual([{ name: 'Accept', value: 'json' }, { name: 'x-shared', value: 'mine' }, { name: 'X-Own', value: '1' }])
    expect(nestedOut.headers).toEqual([])
    expect(plainOut.headers).toEqual([{ name: 'X-Shared', value: 'col' }, { name: 'Accept', value: 'json' }, { name: 'accept', value: 'off', disabled: true }])

    // A collection auth of "none" is not pushed down.
    const quiet = written(collectionWith([newRequest()], { auth: newAuth('none') })).resources[2]
    expect(quiet.authentication).toEqual({})
  })

  const bodyOut = (b: Partial<Body>) => written(collectionWith([newRequest({ body: { ...newBody(), ...b } })])).resources[2].body as Json
  it.each<[string, Partial<Body>, Json]>([
    ['none', { raw: 'ignored' }, {}],
    ['json', { mode: 'json', raw: '{"a":"{{v}}"}' }, { mimeType: 'application/json', text: '{"a":"{{ _.v }}"}' }],
    ['xml', { mode: 'xml', raw: '<a>{{v}}</a>' }, { mimeType: 'application/xml', text: '<a>{{ _.v }}</a>' }],
    ['html', { mode: 'html', raw: '<p>' }, { mimeType: 'text/html', text: '<p>' }],
    ['text', { mode: 'text', raw: 'hi' }, { mimeType: 'text/plain', text: 'hi' }],
    ['form', { mode: 'form', form: [newRow('{{k}}', 'v'), newRow('off', '', false)] }, { mimeType: 'application/x-www-form-urlencoded', params: [{ name: '{{ _.k }}', value: 'v' }, { name: 'off', value: '', disabled: true }] }],
    [
      'multipart',
      { mode: 'multipart', multipart: [newMultipartRow('f', '/tmp/{{dir}}/a.png', 'file'), { ...newMultipartRow('t', '{{v}}'), enabled: false, contentType: 'text/plain' }] },
      { mimeType: 'multipart/form-data', params: [{ name: 'f', type: 'file', fileName: '/tmp/{{dir}}/a.png' }, { name: 't', value: '{{ _.v }}', disabled: true }] },
    ],
    ['binary', { mode: 'binary', binaryPath: '/tmp/x.bin' }, { mimeType: 'application/octet-stream', fileName: '/tmp/x.bin' }],
  ])('body %s', (_name, b, expected) => {
    expect(bodyOut(b)).toEqual(expected)
  })

  it.each<[string, Body['graphql'], Json]>([
    ['everything', { query: 'query Q { a(id: "{{id}}") }', variables: ' {"x": [1]} ', operationName: 'Q' }, { query: 'query Q { a(id: "{{ _.id }}") }', variables: { x: [1] }, operationName: 'Q' }],
    ['blank variables and no operation', { query: '{ a }', variables: '   ' }, { query: '{ a }' }],
    ['variables that are not JSON', { query: '{ a }', variables: '{oops', operationName: '' }, { query: '{ a }' }],
  ])('GraphQL body: %s', (_name, graphql, expected) => {
    const out = bodyOut({ mode: 'graphql', graphql })
    expect(out.mimeType).toBe('application/graphql')
    expect(out.text).not.toMatch(/\n/)
    expect(JSON.parse(out.text as string)).toEqual(expected)
  })

  it('writes OAuth 2.0 settings without their tokens', () => {
    const auth: Auth = {
      ...newAuth('oauth2'),
      oauth2: { grant: 'client_credentials', tokenUrl: '{{idp}}/token', clientAuth: 'body', headerPrefix: 'Token', accessToken: 'AT', refreshToken: 'RT' },
    }
    const out = written(collectionWith([newRequest({ auth })])).resources[2].authentication as Json
    expect(out).toEqual({
      type: 'oauth2', grantType: 'client_credentials', authorizationUrl: '', accessTokenUrl: '{{ _.idp }}/token', clientId: '', clientSecret: '',
      scope: '', audience: '', redirectUrl: defaultRedirectUri, state: '', usePkce: true, pkceMethod: 'S256', credentialsInBody: true,
      username: '', password: '', tokenPrefix: 'Token', disabled: false,
    })
    expect(JSON.stringify(out)).not.toMatch(/AT|RT/)
  })

  it('never repeats a resource id within a run, even at the same instant', () => {
    const collection = collectionWith([newFolder('F'), newRequest()], { environments: [newEnvironment('E')] })
    const ids = [...written(collection).resources, ...written(collection).resources].map((r) => r._id)
    expect(ids).toHaveLength(10)
    expect(new Set(ids).size).toBe(10)
  })
})

describe('writing then reading back', () => {
  const strip = (value: unknown): unknown =>
    JSON.parse(JSON.stringify(value, (key, v) => (key === 'id' || key === 'activeEnvironmentId' ? undefined : v)))

  it('keeps the collection up to fresh ids', () => {
    const env = newEnvironment('Dev', 0)
    env.variables = [newRow('host', 'dev.test')]
    const collection: Collection = {
      ...newCollection('Round trip'),
      description: 'desc',
      variables: [newRow('base', 'https://{{host}}'), newRow('n', '42')],
      environments: [env],
      items: [
        {
          ...newFolder('Folder'),
          description: 'in here',
          auth: { ...newAuth('apikey'), key: 'X-Key', value: '{{key}}', addTo: 'query' },
          headers: [newRow('X-F', '{{f}}')],
          scripts: { pre: 'console.log(1)', post: '' },
          items: [
            newRequest({
              name: 'Create',
              method: 'POST',
              url: '{{base}}/items?mode={{mode}}',
              params: [newRow('mode', '{{mode}}'), newRow('debug', '1', false)],
              headers: [newRow('Content-Type', 'application/json'), newRow('X-Off', 'x', false)],
              body: { ...newBody(), mode: 'json', raw: '{"name": "{{name}}"}' },
              auth: { ...newAuth('bearer'), token: '{{token}}', prefix: '' },
              description: 'makes one',
              scripts: { pre: '', post: 'pm.test("201", () => {})' },
            }),
            newRequest({
              name: 'Upload',
              method: 'PUT',
              url: '{{base}}/files',
              body: { ...newBody(), mode: 'multipart', multipart: [newMultipartRow('doc', '/tmp/a.pdf', 'file'), newMultipartRow('who', '{{user}}')] },
              auth: { ...newAuth('basic'), username: '{{user}}', password: 'pw' },
            }),
          ],
        },
        newRequest({
          name: 'Query',
          method: 'POST',
          url: '{{base}}/graphql',
          body: { ...newBody(), mode: 'graphql', graphql: { query: 'query Q { a }', variables: '{\n  "x": 1\n}', operationName: 'Q' } },
          auth: { ...newAuth('oauth2'), oauth2: { ...defaultOAuth2(), grant: 'implicit', authUrl: '{{idp}}/auth', clientId: 'c', pkce: false } },
        }),
        newRequest({ name: 'Form', url: 'h.test', body: { ...newBody(), mode: 'form', form: [newRow('a', '{{b}}')] }, auth: newAuth('none') }),
        newRequest({ name: 'Blob', url: 'h.test', body: { ...newBody(), mode: 'binary', binaryPath: '/tmp/b.bin' } }),
      ],
    }
    const result = readInsomniaExport(JSON.parse(writeInsomniaExport(collection)))
    expect(result.collections).toHaveLength(1)
    const back = result.collections[0]
    // The collection's own auth and headers are carried by its items; it comes back without them.
    expect(strip(back)).toEqual(strip({ ...collection, auth: newAuth('none') }))
    expect(back.environments?.map((e) => e.color)).toEqual([env.color])
  })

  it('carries ordinary references through, and generated values as Insomnia tags that read back', () => {
    const request = newRequest({ url: ' {{base}}/{{ $uuid }}?t={{$randomInt}}  ', headers: [newRow('X-Time', '{{$timestamp}}')] })
    const written = JSON.parse(writeInsomniaExport({ ...newCollection(), items: [request] })) as { resources: Json[] }
    // Written trimmed, as the engine sends it.
    expect(written.resources.find((r) => r._type === 'request')?.url).toBe("{{ _.base }}/{% uuid 'v4' %}?t={{$randomInt}}")
    const back = readInsomniaExport(written).collections[0].items[0] as Request
    expect(back.url).toBe('{{base}}/{{$uuid}}?t={{$randomInt}}')
    expect(back.headers[0].value).toBe('{{$timestamp}}')
  })
})

describe('import detection', () => {
  it('hands an Insomnia export to this reader', () => {
    const text = JSON.stringify(exportOf({ _id: 'w', _type: 'workspace', name: 'Detected' }))
    const result = detectImport(text, { ...importReaders, readInsomniaExport })
    expect(result.format).toBe('Insomnia export')
    expect(result.collections.map((c) => c.name)).toEqual(['Detected'])
  })

  it('recognises its own writer output', () => {
    const text = writeInsomniaExport({ ...newCollection('Mine'), items: [newRequest({ name: 'r' })] })
    const result = detectImport(text, { ...importReaders, readInsomniaExport })
    expect(result.collections.map((c) => [c.name, names(c.items)])).toEqual([['Mine', ['r']]])
  })
})

// An export written by the Insomnia application (10.3.0), kept as it was published.
describe('an Insomnia export from the application', () => {
  const text = readFileSync(join(__dirname, '../../tests/fixtures/interchange/apidash.insomnia.json'), 'utf8')

  it('reads its folder, requests, parameters, headers and bodies', () => {
    const result = detectImport(text)
    expect(result.format).toBe('Insomnia export')
    const [collection] = result.collections
    expect(collection.name).toBe('APIDash-APItests')
    const folder = collection.items[0] as Folder
    expect(folder).toMatchObject({ kind: 'folder', name: 'APIDash-APItests', description: 'These are test endpoints for API Dash' })
    const requests = folder.items as Request[]
    expect(requests.map((r) => [r.method, r.name, r.url])).toEqual([
      ['GET', 'get-with-params', 'https://food-service-backend.onrender.com/api/users/?user_id=34'],
      ['GET', 'test-get', 'https://api.apidash.dev/country/codes'],
      ['POST', 'test-post', 'https://api.apidash.dev/case/lower'],
      ['PUT', 'test-put', 'https://reqres.in/api/users/2'],
    ])
    expect(pairs(requests[0].params)).toEqual([['user_id', '34', true]])
    expect(pairs(requests[0].headers)).toEqual([['User-Agent', 'insomnia/10.3.0', true]])
    expect(requests[2].body).toMatchObject({ mode: 'json', raw: '{\n  "text": "Grass is green"\n}' })
  })

  it('comes back the same through our export', () => {
    const [collection] = detectImport(text).collections
    const [back] = readInsomniaExport(JSON.parse(writeInsomniaExport(collection))).collections
    const shape = (c: Collection) =>
      (((c.items[0] as Folder).items as Request[]).map((r) => ({ method: r.method, url: r.url, headers: pairs(r.headers), body: r.body, auth: r.auth.type })))
    expect(shape(back)).toEqual(shape(collection))
  })
})

// Older exports, and people who type them, write "{{ name }}" without "_.": Insomnia reads both.
describe('Insomnia exports that name variables without "_."', () => {
  const requestsOf = (items: readonly Item[]): Request[] => items.flatMap((i) => (i.kind === 'folder' ? requestsOf(i.items) : [i]))
  async function sentUrls(name: string) {
    const [collection] = detectImport(readFileSync(join(__dirname, '../../tests/fixtures/interchange', name), 'utf8')).collections
    const workspace: Workspace = { version: 3, collections: [collection], environments: [], globals: [], activeEnvironmentId: null }
    const requests = requestsOf(collection.items)
    const sent: string[] = []
    for (const request of requests) {
      const prepared = await prepareRequest(request, workspace, defaultSettings(), request.id, collection.id, '1.0.0')
      if (!prepared.ok) throw new Error(prepared.error)
      sent.push(prepared.request.url)
    }
    return { requests, sent }
  }

  it('Insomnia 6.5.4 (MiFloraSwarm): "{{ swarm_domain  }}" and "{{device_ip}}" read as our references', async () => {
    const { requests, sent } = await sentUrls('miflora-swarm.insomnia.json')
    expect(requests.map((r) => r.url)).toContain('http://{{swarm_domain}}/odata/devices')
    expect(requests.map((r) => r.url)).toContain('http://{{device_ip}}/sensors/{{sensor_address}}/info')
    expect(sent).toHaveLength(10)
    for (const url of sent) expect(url, url).toMatch(/^http:\/\/(localhost:5000|192\.168\.0\.29)\//)
    expect(sent).toContain('http://192.168.0.29/sensors/c4:7c:8d:6a:44:0c/values')
  })

  it('Insomnia 2021.1.1 (shokkoth): the requests whose token is a response tag, kept as written, are named', async () => {
    const imported = detectImport(readFileSync(join(__dirname, '../../tests/fixtures/interchange/shokkoth.insomnia.json'), 'utf8'))
    const tagged: string[] = []
    const walk = (items: readonly Item[], path: string[]) => {
      for (const item of items)
        if (item.kind === 'folder') walk(item.items, [...path, item.name])
        else if (item.auth.token.startsWith('{% response ')) tagged.push([...path, item.name].join(' / '))
    }
    walk(imported.collections[0].items, [])
    expect(tagged).toHaveLength(23)
    expect(imported.warnings).toEqual([`Template tags kept as written, not run (response): ${tagged.join('; ')}`])
  })

  it('Insomnia 2021.1.1 (shokkoth): both spellings in one file resolve', async () => {
    const { requests, sent } = await sentUrls('shokkoth.insomnia.json')
    expect(requests).toHaveLength(31)
    // One request of the file has no URL yet.
    expect(new Set(requests.map((r) => r.url))).toEqual(new Set(['http://{{host}}:{{port}}/', '']))
    expect(new Set(sent)).toEqual(new Set(['http://localhost:4001/', '']))
    const login = requests.find((r) => r.name === 'login')!
    expect(JSON.parse(login.body.graphql.variables)).toMatchObject({ username: '{{username}}', password: '{{password}}' })
  })
})
