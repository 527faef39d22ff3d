// Postman fidelity, with newman (Postman's own runner) as the reference: each collection runs in
// newman as it is and again as we export it after importing it, against a loopback server that
// records the raw requests; the two must send the same. The collections are public files from
// newman's own tests (tests/fixtures/interchange, see the README there) and small collections
// written here for the cases they lack. What we prepare for a send is compared with newman too.
//
// Remaining, known differences (not compared, or listed in `knownDifferences`):
// - a GET body that Postman leaves out is kept by the import and sent by us (our export still
//   tells Postman what the original did);
// - digest (and hawk, AWS, NTLM) auth is not imported: the request inherits its parent's auth,
//   and the import names it in a warning;
// - a HEAD body is never sent by us, even where the original asks Postman to keep it;
// - URL encoding: we send the URL as the URL standard normalises it, also where the original
//   asks Postman not to encode it;
// - newman adds its own headers (User-Agent, Postman-Token, Accept, Cache-Control...);
// - multipart boundaries are random on both sides.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import net from 'node:net'
import type { AddressInfo } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { newCollection, newEnvironment, newRow } from '../model/factories'
import type { Collection, Environment, Request, Variable, Workspace } from '../model/records'
import { defaultSettings } from '../model/settings'
import { prepareRequest } from '../send/prepare'
import type { Json } from './json-object'
import { detectImport } from './own-format'
import { mergeCases, mergeCasesNamed, mergeCasesSent, noticeCases, requestPaths } from '../testing/export-fixture'
import { postmanExportWarning, postmanOperationNames, readPostmanCollection, readPostmanEnvironment, writePostmanCollection } from './postman'

interface Newman {
  run(options: object, done: (err: Error | null) => void): unknown
}
const newman = createRequire(import.meta.url)('newman') as Newman
const fixtures = join(__dirname, '../../tests/fixtures/interchange')

/** One request as it arrived on the socket. */
interface Raw {
  method: string
  target: string
  headers: Record<string, string>
  body: string
}

// Headers only one side sends, or whose value is the tool's own.
const ignoredHeaders = new Set(['user-agent', 'postman-token', 'accept', 'accept-encoding', 'cache-control', 'connection', 'host', 'content-length'])

let server: net.Server
let port = 0
let seen: Raw[] = []
// Each request's headers as a list, in arrival order, repeated names kept ([lower-case name, value]).
let seenLists: Array<Array<[string, string]>> = []
let dir = ''

// A raw HTTP/1.1 recorder: it takes any method (a token), unlike Node's HTTP parser.
beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'zembra-newman-fidelity-'))
  server = net.createServer((socket) => {
    let data = Buffer.alloc(0)
    socket.on('data', (chunk: Buffer) => {
      data = Buffer.concat([data, chunk])
      const end = data.indexOf('\r\n\r\n')
      if (end < 0) return
      const head = data.subarray(0, end).toString('latin1').split('\r\n')
      const headers: Record<string, string> = {}
      const list: Array<[string, string]> = []
      for (const line of head.slice(1)) {
        const colon = line.indexOf(':')
        headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim()
        list.push([line.slice(0, colon).trim().toLowerCase(), line.slice(colon + 1).trim()])
      }
      const length = Number(headers['content-length'] ?? 0)
      if (data.length < end + 4 + length) return
      const [method, target] = head[0].split(' ')
      let body = data.subarray(end + 4, end + 4 + length).toString('utf8')
      const boundary = /boundary=([^;]+)/.exec(headers['content-type'] ?? '')?.[1]
      if (boundary) {
        body = body.split(boundary).join('BOUNDARY')
        headers['content-type'] = headers['content-type'].replace(boundary, 'BOUNDARY')
      }
      for (const name of ignoredHeaders) delete headers[name]
      seen.push({ method, target, headers, body })
      seenLists.push(list.filter(([name]) => !ignoredHeaders.has(name)))
      socket.end('HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}')
    })
    socket.on('error', () => {})
  })
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
  port = (server.address() as AddressInfo).port
})
afterAll(() => {
  server?.close()
  if (dir) rmSync(dir, { recursive: true, force: true })
})

/** What newman sends for the collection, in order. */
async function newmanSends(collection: Json, environment?: Json, globals?: Json): Promise<Raw[]> {
  seen = []
  seenLists = []
  await new Promise<void>((ok, fail) =>
    newman.run({ collection, environment, globals, reporters: [], workingDir: dir, timeoutRequest: 10000 }, (e) => (e ? fail(e) : ok())),
  )
  return seen
}

/** The collection after an import and an export of ours. */
const roundTrip = (document: Json): Json => JSON.parse(writePostmanCollection(readPostmanCollection(document).collections[0])) as Json

/** A fixture with every server it names moved to the loopback recorder. */
function loopbackFixture(name: string): Json {
  const text = readFileSync(join(fixtures, name), 'utf8')
    .replaceAll('https://echo.getpostman.com', `http://127.0.0.1:${port}`)
    .replaceAll('https://postman-echo.com', `http://127.0.0.1:${port}`)
    .replaceAll('http://httpbin.org', `http://127.0.0.1:${port}`)
    .replaceAll('http://google.com', `http://127.0.0.1:${port}`)
    .replaceAll('"https://api.apidash.dev', `"http://127.0.0.1:${port}`)

    .replaceAll('http://github.com', `http://127.0.0.1:${port}`)
    .replaceAll('localhost', '127.0.0.1')
    .replaceAll('4041', String(port))
    .replaceAll('4042', String(port))
    .replaceAll(':1337/', `:${port}/`)
  const document = JSON.parse(text) as Json
  // A URL object's parts say where newman sends; those of a moved URL are moved too.
  const moveParts = (value: unknown): void => {
    if (Array.isArray(value)) value.forEach(moveParts)
    else if (value && typeof value === 'object') {
      const url = value as Record<string, unknown>
      if (typeof url.raw === 'string' && url.raw.startsWith(`http://127.0.0.1:${port}`) && Array.isArray(url.host))
        Object.assign(url, { protocol: 'http', host: ['127', '0', '0', '1'], port: String(port) })
      Object.values(url).forEach(moveParts)
    }
  }
  moveParts(document)
  return document
}

const requestsOf = (collection: Collection): Request[] =>
  collection.items.flatMap((item) => (item.kind === 'folder' ? requestsOf({ ...collection, items: item.items }) : [item]))

/** Method, target (path and query) and body of each request as we prepare it for a send. */
async function weSend(document: Json, environment?: Environment, globals: Variable[] = []) {
  const collection = readPostmanCollection(document).collections[0]
  const workspace: Workspace = { version: 3, collections: [collection], environments: environment ? [environment] : [], globals, activeEnvironmentId: environment?.id ?? null }
  const out: Array<{ method: string; target: string; body: string | null }> = []
  for (const request of requestsOf(collection)) {
    const prepared = await prepareRequest(request, workspace, defaultSettings(), request.id, collection.id, '1.0.0')
    if (!prepared.ok) throw new Error(prepared.error)
    const p = prepared.request
    const url = new URL(p.url.includes('://') ? p.url : `http://${p.url}`)
    out.push({ method: p.method, target: url.pathname + url.search, body: p.body.type === 'text' ? p.body.content : p.bodyText })
  }
  return out
}

// Listed differences of the export, by file and request position: what newman sends for our
// export, mapped back to what it sends for the original.
const knownDifferences: Record<string, Array<[number, (sent: Raw) => Raw]>> = {
  // Digest auth is not one of ours: a folder or request with it inherits, here the collection's
  // Basic auth, where Postman answers the server's challenge (the recorder sends none).
  'inherited-entities.postman_collection.json': [3, 4, 5].map((i) => [i, ({ headers: { authorization: _, ...headers }, ...sent }) => ({ ...sent, headers })]),
}

// Requests whose URL a pre-request script sets: a preparation alone does not run scripts.
const scriptSetUrls: Record<string, number[]> = { 'inherited-entities.postman_collection.json': [2, 4], 'tc3.postman_collection.json': [0] }

describe('public collections: newman on the original and on our export send the same', () => {
  beforeAll(() => {
    // The file part of the custom-method collection names this path, relative to newman's working folder.
    mkdirSync(join(dir, 'test/integration/custom-http-method'), { recursive: true })
    writeFileSync(join(dir, 'test/integration/custom-http-method/upload-file.csv'), 'a,b\n1,2\n')
  })

  it.each([
    'custom-http-method.postman_collection.json',
    'semicolon-tests.postman_collection.json',
    'request-body-with-get.postman_collection.json',
    'case-insen-header.postman_collection.json',
    'inherited-entities.postman_collection.json',
    'slashed-variable-names.postman_collection.json',
    'esc-formdata.postman_collection.json',
    'head-requests.postman_collection.json',
    'apidash.postman_collection.json',
    'multi-level-folders-v2.postman_collection.json',
    'tc3.postman_collection.json',
    'protocol-profile-behavior.postman_collection.json',
  ])('%s', async (name) => {
    const original = loopbackFixture(name)
    const theirs = await newmanSends(original)
    expect(theirs.length).toBeGreaterThan(0)
    const exported = await newmanSends(roundTrip(original))
    for (const [index, difference] of knownDifferences[name] ?? []) exported[index] = difference(exported[index])
    expect(exported).toEqual(theirs)
    // What we would send: the same method, target and text body.
    const ours = await weSend(original)
    const compared = (_: unknown, i: number) => !(scriptSetUrls[name] ?? []).includes(i)
    expect(ours.filter(compared).map((r) => [r.method, r.target])).toEqual(theirs.filter(compared).map((r) => [r.method, r.target]))
  }, 60000)

  it('a custom method is kept; a method that is no HTTP token is not imported', () => {
    const collection = readPostmanCollection(loopbackFixture('custom-http-method.postman_collection.json')).collections[0]
    expect(requestsOf(collection).map((r) => r.method)).toEqual(['POSTMAN', 'POSTMAN', 'POSTMAN'])
    const hostile = readPostmanCollection({ info: {}, item: [{ request: { method: "$'\\164ouch' x", url: 'http://h/' } }, { request: { method: 'get|x', url: 'http://h/' } }] })
    expect(requestsOf(hostile.collections[0]).map((r) => r.method)).toEqual(['GET', 'GET|X'])
  })
})

describe('public environments: newman with the original and our send with its import resolve alike', () => {
  it('variable names with slashes and backslashes', async () => {
    const environment = loopbackFixture('slashed-variable-names.postman_environment.json')
    const collection = loopbackFixture('slashed-variable-names.postman_collection.json')
    const theirs = await newmanSends(collection, environment)
    expect(theirs.map((r) => r.target)).toEqual(['/get?foo=alpha&bar=beta'])
    const imported = readPostmanEnvironment(environment).environments[0]
    expect((await weSend(collection, imported)).map((r) => r.target)).toEqual(['/get?foo=alpha&bar=beta'])
  }, 60000)

  it('an environment of an older Postman (no scope member): a base URL and path from it', async () => {
    const environment = loopbackFixture('globals-env-data-files.postman_environment.json')
    const collection = {
      info: { name: 'uses', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
      item: [{ name: 'vars', request: { method: 'GET', url: '{{url}}/{{hburl}}?k={{hKey}}&e={{env}}' } }],
    }
    const theirs = await newmanSends(collection, environment)
    expect(theirs.map((r) => r.target)).toEqual(['/posts?k=abhijit3&e=env2'])
    const imported = readPostmanEnvironment(environment).environments[0]
    expect(imported.name).toBe('testEnv')
    expect((await weSend(collection, imported)).map((r) => r.target)).toEqual(['/posts?k=abhijit3&e=env2'])
  }, 60000)

  it('globals of an older Postman (a bare list) beside an environment: the environment wins a shared name', async () => {
    const globals = loopbackFixture('globals-env-data-files.postman_globals.json')
    const environment = loopbackFixture('globals-env-data-files.postman_environment.json')
    const collection = {
      info: { name: 'uses', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
      item: [{ name: 'vars', request: { method: 'GET', url: '{{full_global_url}}?g={{global}}&e={{env}}&d={{data}}&f={{Global Foo}}' } }],
    }
    const want = ['/get?g=global1&e=env2&d=env2&f=Global%20Bar']
    const theirs = await newmanSends(collection, environment, globals)
    expect(theirs.map((r) => r.target)).toEqual(want)
    const imported = readPostmanEnvironment(environment).environments[0]
    const importedGlobals = detectImport(JSON.stringify(globals)).globals
    expect(importedGlobals).toHaveLength(7)
    expect((await weSend(collection, imported, importedGlobals)).map((r) => r.target)).toEqual(want)
  }, 60000)

  it('disabled and duplicate variables: the last enabled value wins, a disabled one is not there', async () => {
    const environment = loopbackFixture('disabled-and-duplicates.postman_environment.json')
    // The collection of the same newman test only checks the values in a script; this one sends them.
    const collection = {
      info: { name: 'uses', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
      item: [{ name: 'vars', request: { method: 'GET', url: `http://127.0.0.1:${port}/v?d={{duplicate}}&o={{oneDisabled}}&j={{justDisabled}}` } }],
    }
    const theirs = await newmanSends(collection, environment)
    expect(theirs.map((r) => r.target)).toEqual(['/v?d=2&o=1&j={{justDisabled}}'])
    const imported = readPostmanEnvironment(environment).environments[0]
    const ours = await weSend(collection, imported)
    expect(decodeURIComponent(ours[0].target)).toBe('/v?d=2&o=1&j={{justDisabled}}')
  }, 60000)
})

describe('collections written here for what Postman sends and our import used to lose', () => {
  const collection = (items: Json[], variable: Json[] = []): Json => ({
    info: { name: 'fidelity', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
    item: items,
    variable,
  })
  const base = () => `http://127.0.0.1:${port}`

  it('path variables: their values are sent, an empty one leaves ":name", by newman and by us, and survive our export', async () => {
    const document = collection([
      {
        name: 'account',
        request: {
          method: 'GET',
          url: {
            raw: `${base()}/:account/items/:id?x=1`,
            protocol: 'http',
            host: ['127', '0', '0', '1'],
            port: String(port),
            path: [':account', 'items', ':id'],
            query: [{ key: 'x', value: '1' }],
            variable: [{ key: 'account', value: 'acme' }, { key: 'id', value: '{{itemId}}' }],
          },
        },
      },
      {
        name: 'amount updates',
        request: {
          method: 'POST',
          url: {
            raw: `${base()}/payments/:paymentPspReference/amountUpdates`,
            protocol: 'http',
            host: ['127', '0', '0', '1'],
            port: String(port),
            path: ['payments', ':paymentPspReference', 'amountUpdates'],
            variable: [{ key: 'paymentPspReference', value: '', description: 'The reference of the payment' }],
          },
        },
      },
    ], [{ key: 'itemId', value: '42' }])
    const want = ['/acme/items/42?x=1', '/payments/:paymentPspReference/amountUpdates']
    const theirs = await newmanSends(document)
    expect(theirs.map((r) => r.target)).toEqual(want)
    expect(await newmanSends(roundTrip(document))).toEqual(theirs)
    expect((await weSend(document)).map((r) => r.target)).toEqual(want)
  }, 60000)

  it('a raw URL that disagrees with the parts: the parts are sent', async () => {
    const document = collection([
      {
        name: 'delete',
        request: {
          method: 'DELETE',
          url: { raw: `${base()}/items/7`, protocol: 'http', host: ['127', '0', '0', '1'], port: String(port), path: ['items', '7'], query: [{ key: 'version', value: '3' }] },
        },
      },
    ])
    const theirs = await newmanSends(document)
    expect(theirs.map((r) => [r.method, r.target])).toEqual([['DELETE', '/items/7?version=3']])
    expect(await newmanSends(roundTrip(document))).toEqual(theirs)
    expect((await weSend(document)).map((r) => r.target)).toEqual(['/items/7?version=3'])
  }, 60000)

  it('variable names holding "#", "&", "?" and "/" stay whole in our export', async () => {
    const document = collection(
      [{ name: 'names', request: { method: 'GET', url: `${base()}/{{a/b}}?q={{foo&bar}}&x={{#foo#}}&{{?}}=y` } }],
      [
        { key: 'foo&bar', value: '1' },
        { key: '#foo#', value: '2' },
        { key: 'a/b', value: 'p' },
        { key: '?', value: 'k' },
      ],
    )
    const theirs = await newmanSends(document)
    expect(theirs.map((r) => r.target)).toEqual(['/p?q=1&x=2&k=y'])
    expect(await newmanSends(roundTrip(document))).toEqual(theirs)
    // Our own import reads the parts of the export, which must say what raw says.
    const again = requestsOf(readPostmanCollection(roundTrip(document)).collections[0])
    expect(again.map((r) => r.url)).toEqual([`${base()}/{{a/b}}?q={{foo&bar}}&x={{#foo#}}&{{?}}=y`])
  }, 60000)

  it('an OAuth 2.0 access token that is a variable reference is kept by our export', async () => {
    const document = collection(
      [{ name: 'token', request: { method: 'GET', url: `${base()}/me` } }],
      [{ key: 'token', value: 'tok-123' }],
    )
    document.auth = {
      type: 'oauth2',
      oauth2: [
        { key: 'accessToken', value: '{{token}}', type: 'string' },
        { key: 'addTokenTo', value: 'header', type: 'string' },
        { key: 'tokenType', value: 'Bearer', type: 'string' },
      ],
    }
    const theirs = await newmanSends(document)
    expect(theirs[0].headers.authorization).toBe('Bearer tok-123')
    const exported = roundTrip(document)
    expect(JSON.stringify(exported.auth)).toContain('"{{token}}"')
    expect(await newmanSends(exported)).toEqual(theirs)
    // A real token is a secret and is still left out.
    const real = readPostmanCollection({ ...document, auth: { type: 'oauth2', oauth2: [{ key: 'accessToken', value: 'eyJreal' }] } })
    expect(writePostmanCollection(real.collections[0])).not.toContain('eyJreal')
  }, 60000)

  it("each level's protocolProfileBehavior is written back as the file gave it", () => {
    const original = loopbackFixture('protocol-profile-behavior.postman_collection.json')
    const behaviours = (node: Json): unknown[] => [
      node.protocolProfileBehavior,
      ...((node.item as Json[] | undefined) ?? []).flatMap(behaviours),
    ]
    const theirs = behaviours(original)
    expect(theirs.filter((b) => b !== undefined)).toHaveLength(10)
    expect(behaviours(roundTrip(original))).toEqual(theirs)
  })

  it('body pruning and URL encoding: what the file asked of Postman, its runner is asked again', async () => {
    const raw = (method: string, path: string, extra: Json = {}) => ({
      name: `${method} ${path}`,
      request: { method, url: `${base()}${path}`, body: { mode: 'raw', raw: 'the body' } },
      ...extra,
    })
    const document = collection([
      raw('GET', '/pruned'),
      raw('GET', '/kept', { protocolProfileBehavior: { disableBodyPruning: true } }),
      raw('HEAD', '/head-kept', { protocolProfileBehavior: { disableBodyPruning: true } }),
      raw('UNLOCK', '/unlock'),
      { name: 'raw url', request: { method: 'GET', url: `${base()}/e/a"<>?q='x'` }, protocolProfileBehavior: { disableUrlEncoding: true } },
    ])
    const theirs = await newmanSends(document)
    expect(theirs.map((r) => [r.method, r.target, r.body])).toEqual([
      ['GET', '/pruned', ''],
      ['GET', '/kept', 'the body'],
      ['HEAD', '/head-kept', 'the body'],
      ['UNLOCK', '/unlock', ''],
      ['GET', `/e/a"<>?q='x'`, ''],
    ])
    expect(await newmanSends(roundTrip(document))).toEqual(theirs)
    // A request made here, not imported, has no recorded behaviour: a GET body we send is asked
    // for; a HEAD body, which the engine never sends, is not.
    const made = readPostmanCollection(document).collections[0]
    for (const request of requestsOf(made)) delete request.postmanBehavior
    expect((JSON.parse(writePostmanCollection(made)) as { item: Json[] }).item.map((i) => i.protocolProfileBehavior)).toEqual([
      { disableBodyPruning: true },
      { disableBodyPruning: true },
      undefined,
      { disableBodyPruning: true },
      undefined,
    ])
  }, 60000)

  it('a collection without info is imported under the default name, and runs alike', async () => {
    const document: Json = { item: [{ request: { method: 'POST', url: `${base()}/no-info`, body: { mode: 'raw', raw: 'hello' } } }] }
    const theirs = await newmanSends(document)
    expect(theirs.map((r) => [r.method, r.target, r.body])).toEqual([['POST', '/no-info', 'hello']])
    const imported = detectImport(JSON.stringify(document))
    expect([imported.format, imported.collections[0].name]).toEqual(['Postman collection', 'Imported Collection'])
    expect(await newmanSends(roundTrip(document))).toEqual(theirs)
    expect((await weSend(document)).map((r) => [r.method, r.target, r.body])).toEqual([['POST', '/no-info', 'hello']])
  }, 60000)

  it('credentials in the URL are kept: Postman and the engine send them as Basic authentication', async () => {
    const basic = `Basic ${Buffer.from('user:p@ss').toString('base64')}`
    const document = collection([
      { name: 'text', request: { method: 'GET', url: `http://user:p@ss@127.0.0.1:${port}/path` } },
      {
        name: 'parts',
        request: {
          method: 'GET',
          url: { raw: `http://127.0.0.1:${port}/parts`, protocol: 'http', auth: { user: 'user', password: 'p@ss' }, host: ['127', '0', '0', '1'], port: String(port), path: ['parts'] },
        },
      },
    ])
    const theirs = await newmanSends(document)
    expect(theirs.map((r) => [r.target, r.headers.authorization])).toEqual([['/path', basic], ['/parts', basic]])
    expect(await newmanSends(roundTrip(document))).toEqual(theirs)
    const urls = requestsOf(readPostmanCollection(document).collections[0]).map((r) => r.url)
    expect(urls).toEqual([`http://user:p@ss@127.0.0.1:${port}/path`, `http://user:p@ss@127.0.0.1:${port}/parts`])
  }, 60000)

  it('query keys holding "#" or "&" stay keys; white space around a URL is not sent', async () => {
    const document = collection([
      {
        name: 'keys',
        request: {
          method: 'GET',
          url: {
            raw: `${base()}/q?a#b&c&d`,
            protocol: 'http',
            host: ['127', '0', '0', '1'],
            port: String(port),
            path: ['q'],
            query: [{ key: 'a#b', value: null }, { key: 'c&d', value: null }, { key: 'e', value: 'x#y&z' }, { key: '{{a&b}}', value: null }],
          },
        },
      },
      { name: 'spaces', request: { method: 'GET', url: `  ${base()}/t?x=1  ` } },
    ], [{ key: 'a&b', value: 'v' }])
    const theirs = await newmanSends(document)
    expect(theirs.map((r) => r.target)).toEqual(['/q?a%23b&c%26d&e=x%23y%26z&v', '/t?x=1%20%20'])
    const ours = (await weSend(document)).map((r) => r.target)
    expect(ours).toEqual(['/q?a%23b&c%26d&e=x%23y%26z&v', '/t?x=1'])
    // Our export asks Postman for what we send.
    expect((await newmanSends(roundTrip(document))).map((r) => r.target)).toEqual(ours)
  }, 60000)

  it('an empty token sends no Authorization header; empty Basic credentials still do', async () => {
    const document = collection([
      { name: 'bearer', request: { method: 'GET', url: `${base()}/bearer`, auth: { type: 'bearer', bearer: [{ key: 'token', value: '{{empty}}' }] } } },
      { name: 'apikey', request: { method: 'GET', url: `${base()}/apikey`, auth: { type: 'apikey', apikey: [{ key: 'key', value: '' }, { key: 'value', value: '' }] } } },
      { name: 'basic', request: { method: 'GET', url: `${base()}/basic`, auth: { type: 'basic', basic: [] } } },
    ], [{ key: 'empty', value: '' }])
    const theirs = await newmanSends(document)
    expect(theirs.map((r) => r.headers.authorization)).toEqual([undefined, undefined, 'Basic Og=='])
    expect(await newmanSends(roundTrip(document))).toEqual(theirs)
    const collectionOf = readPostmanCollection(document).collections[0]
    const workspace: Workspace = { version: 3, collections: [collectionOf], environments: [], globals: [], activeEnvironmentId: null }
    const sent = []
    for (const request of requestsOf(collectionOf)) {
      const prepared = await prepareRequest(request, workspace, defaultSettings(), request.id, collectionOf.id, '1.0.0')
      if (!prepared.ok) throw new Error(prepared.error)
      sent.push(prepared.request.headers.find(([name]) => name.toLowerCase() === 'authorization')?.[1])
    }
    expect(sent).toEqual([undefined, undefined, 'Basic Og=='])
  }, 60000)

  it('an urlencoded body without fields is sent without a Content-Type, by newman and by us', async () => {
    const form = (name: string, urlencoded: Json[]) => ({ name, request: { method: 'POST', url: `${base()}/${name}`, body: { mode: 'urlencoded', urlencoded } } })
    const document = collection([form('empty', []), form('disabled', [{ key: 'a', value: '1', disabled: true }]), form('one', [{ key: 'a', value: '1' }])])
    const theirs = await newmanSends(document)
    const types = [undefined, undefined, 'application/x-www-form-urlencoded']
    expect(theirs.map((r) => [r.target, r.headers['content-type'], r.body])).toEqual([['/empty', types[0], ''], ['/disabled', types[1], ''], ['/one', types[2], 'a=1']])
    expect(await newmanSends(roundTrip(document))).toEqual(theirs)
    const imported = readPostmanCollection(document).collections[0]
    const workspace: Workspace = { version: 3, collections: [imported], environments: [], globals: [], activeEnvironmentId: null }
    const ours = []
    for (const request of requestsOf(imported)) {
      const prepared = await prepareRequest(request, workspace, defaultSettings(), request.id, imported.id, '1.0.0')
      if (!prepared.ok) throw new Error(prepared.error)
      ours.push(prepared.request.headers.find(([name]) => name.toLowerCase() === 'content-type')?.[1])
    }
    expect(ours).toEqual(types)
  }, 60000)

  it("a multipart part's own content type survives our export and is sent by newman", async () => {
    mkdirSync(join(dir, 'parts'), { recursive: true })
    writeFileSync(join(dir, 'parts/a.csv'), 'a,b\n')
    const document = collection([
      {
        name: 'parts',
        request: {
          method: 'POST',
          url: `${base()}/parts`,
          body: {
            mode: 'formdata',
            formdata: [
              { key: 'meta', type: 'text', value: '{"a":1}', contentType: 'application/json' },
              { key: 'file', type: 'file', src: join(dir, 'parts/a.csv'), contentType: 'text/csv' },
            ],
          },
        },
      },
    ])
    const theirs = await newmanSends(document)
    const partTypes = (body: string) => [...body.matchAll(/Content-Type: (.+)\r\n/g)].map((m) => m[1])
    expect(partTypes(theirs[0].body)).toEqual(['application/json', 'text/csv'])
    expect(await newmanSends(roundTrip(document))).toEqual(theirs)
  }, 60000)

  it('keeps an empty collection exportable', () => {
    expect(JSON.parse(writePostmanCollection(newCollection('Empty'))).item).toEqual([])
  })
})

describe('a collection of ours whose header names are variables, API keys and GraphQL operations: newman on our export sends what we send', () => {
  // Names sorted, repeated names kept in their order: the two sides add auth and body headers at
  // different moments.
  const byName = (list: Array<[string, string]>) => [...list].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
  const bodyOf = (text: string, type: string | undefined) => (type === 'application/json' ? JSON.parse(text) : text)

  it('the same headers (repeated ones too) and the same bodies, request by request', async () => {
    const base = `http://127.0.0.1:${port}`
    const collection = mergeCases(base)
    const workspace: Workspace = { version: 3, collections: [collection], environments: [], globals: [], activeEnvironmentId: null }
    const ours = new Map<string, { headers: Array<[string, string]>; body: unknown }>()
    for (const request of requestsOf(collection)) {
      const prepared = await prepareRequest(request, workspace, defaultSettings(), request.id, collection.id, '1.0.0')
      if (!prepared.ok) throw new Error(prepared.error)
      const headers = prepared.request.headers.map(([n, v]): [string, string] => [n.toLowerCase(), v]).filter(([n]) => !ignoredHeaders.has(n))
      const type = headers.find(([n]) => n === 'content-type')?.[1]
      ours.set(new URL(prepared.request.url).pathname, { headers, body: bodyOf(prepared.request.bodyText ?? '', type) })
    }
    // What we send is what the fixture says we send.
    for (const [path, want] of Object.entries(mergeCasesSent)) {
      expect(ours.get(path)?.headers, path).toEqual(want.headers)
      if (want.body !== undefined) expect(ours.get(path)?.body, path).toEqual(want.body)
    }

    const text = writePostmanCollection(collection, { operationNames: await postmanOperationNames(collection) })
    const arrivals = await newmanSends(JSON.parse(text) as Json)
    expect(arrivals.map((a) => a.target)).toEqual([...ours.keys()])
    arrivals.forEach((arrival, i) => {
      const path = arrival.target
      // What the export cannot carry, its warning names (below).
      if (path in mergeCasesNamed) return
      expect(byName(seenLists[i]), path).toEqual(byName(ours.get(path)!.headers))
      if (arrival.body !== '' || ours.get(path)!.body !== '') expect(bodyOf(arrival.body, arrival.headers['content-type']), path).toEqual(ours.get(path)!.body)
    })

    // Descriptions of headers and form fields are in the file, and come back on import.
    const back = requestsOf(readPostmanCollection(JSON.parse(text) as Json).collections[0]).find((r) => r.name === 'described')!
    expect([back.headers[back.headers.length - 1].description, back.body.form[0].description]).toEqual(['what the header is for', 'what the field is for'])
    const chosen = requestsOf(readPostmanCollection(JSON.parse(text) as Json).collections[0]).find((r) => r.name === 'graphql-chosen')!
    expect(chosen.body.graphql.operationName).toBe('B')
  }, 60000)

  it('what newman on our export sends otherwise, the warning names', () => {
    const warning = postmanExportWarning(mergeCases('http://127.0.0.1:1'))!
    for (const named of Object.values(mergeCasesNamed)) expect(warning).toContain(named)
  })

  it('header names are merged by the values the export is given; an environment that sets them otherwise is named', () => {
    const collection = mergeCases('http://127.0.0.1:1')
    const ownName = (text: string) =>
      (JSON.parse(text) as { item: Array<{ name: string; request: { header: Json[] } }> }).item.find((i) => i.name === 'own-name')!.request.header
    // With the collection's own values, {{hname}} is X-Coll and replaces the collection's row.
    expect(ownName(writePostmanCollection(collection))).toEqual([{ key: '{{hname}}', value: 'v' }])
    // With the values of an active environment that names another header, both rows are sent.
    const vars = new Map([['hname', 'X-Else']])
    expect(ownName(writePostmanCollection(collection, { vars }))).toEqual([{ key: 'X-Coll', value: 'c' }, { key: '{{hname}}', value: 'v' }])

    const other = { ...newEnvironment('Other'), variables: [newRow('hname', 'X-Else')] }
    const warning = postmanExportWarning({ ...collection, environments: [other] })
    expect(warning).toContain("(header names merged by the active environments' values, which the file or another environment sets otherwise): own-name; Keyed / api-key-inherited")
    // The globals' environments count too; one that agrees is no reason to name anything.
    const same = { ...newEnvironment('Same'), variables: [newRow('hname', 'X-Coll'), newRow('fname', 'X-Else', false)] }
    expect(postmanExportWarning(collection, { environments: [same] })).not.toContain('header names')
    expect(postmanExportWarning(collection, { environments: [other] })).toContain('(header names merged')
    // Merged by an active environment's value that overrides the collection's own, which the file
    // holds: named too.
    expect(postmanExportWarning(collection, { vars: new Map([['hname', 'X-Else'], ['fname', 'X-Coll'], ['authname', 'Authorization']]) })).toContain(
      'which the file or another environment sets otherwise): own-name; Keyed / api-key-inherited',
    )
    expect(warning).toMatch(/\. Written in clear in the file \(values of secret variables\): token$/)
  })
})

describe('the export notice beside newman: it names each request that newman on our export sends otherwise than we send, and no other', () => {
  const byName = (list: Array<[string, string]>) => [...list].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))

  it('the query-key cases, tokens, descriptions and GraphQL by GET', async () => {
    const { collection, sentOtherwise } = noticeCases(`http://127.0.0.1:${port}`)
    const workspace: Workspace = { version: 3, collections: [collection], environments: [], globals: [], activeEnvironmentId: null }
    const ours: Array<{ target: string; headers: Array<[string, string]>; body: string }> = []
    for (const request of requestsOf(collection)) {
      const prepared = await prepareRequest(request, workspace, defaultSettings(), request.id, collection.id, '1.0.0')
      if (!prepared.ok) throw new Error(prepared.error)
      const url = new URL(prepared.request.url)
      const headers = prepared.request.headers.map(([n, v]): [string, string] => [n.toLowerCase(), v]).filter(([n]) => !ignoredHeaders.has(n))
      ours.push({ target: url.pathname + url.search, headers: byName(headers), body: prepared.request.bodyText ?? '' })
    }
    // Ours, as the send puts the key: after the URL's own pairs, before the fragment.
    expect(ours.slice(0, 9).map((o) => o.target)).toEqual([
      '/key-by-value?k=own&k=kv',
      '/key-by-variable?k=own&k=kv',
      '/key-in-variable-url?k=own&a=k&k=kv',
      '/key-repeated?k=1&x=2&k=3&k=kv',
      '/key-without-value?k&k=kv',
      '/key-encoded?k%20x=own&k%20x=kv',
      '/key-other-case?K=own&k=kv',
      '/key-beside-others?a=1&k=kv',
      '/key-fragment?k=own&k=kv',
    ])

    const text = writePostmanCollection(collection, { operationNames: await postmanOperationNames(collection) })
    const arrivals = await newmanSends(JSON.parse(text) as Json)
    const paths = requestPaths(collection.items)
    expect(arrivals.map((a) => a.target.split('?')[0])).toEqual(ours.map((o) => o.target.split('?')[0]))
    const theirs = arrivals.map((a, i) => ({ target: a.target, headers: byName(seenLists[i]), body: a.body }))
    const differ = paths.filter((_, i) => JSON.stringify(theirs[i]) !== JSON.stringify(ours[i]))
    expect(differ).toEqual(sentOtherwise)
    for (const path of paths.filter((p) => !sentOtherwise.includes(p))) expect(theirs[paths.indexOf(path)], path).toEqual(ours[paths.indexOf(path)])

    // The places the notice names, request paths among them: each request sent otherwise, no other.
    const warning = postmanExportWarning(collection)!
    const places = [...warning.matchAll(/\([^()]+\): ([^(]+?)(?=; \(|\. Written|$)/g)].flatMap((m) => m[1].split('; '))
    expect(places.filter((place) => paths.includes(place)).sort()).toEqual([...sentOtherwise].sort())
    expect(warning).toBe(
      'Not kept by the Postman export (GraphQL by GET, which Postman sends as a body, not in the URL): graphql-by-get; (parameter descriptions): 1 request; ' +
        '(OAuth 2.0 tokens): token; token-in-query; Signed / token-inherited',
    )
    // Imported back, a key written into the URL is a parameter of the request, sent as before.
    const back = requestsOf(readPostmanCollection(JSON.parse(text) as Json).collections[0])
    expect(back[0].url).toBe(`http://127.0.0.1:${port}/key-by-value?k=own&k=kv`)
    expect([back[7].auth.type, back[7].url]).toEqual(['apikey', `http://127.0.0.1:${port}/key-beside-others?a=1`])
  }, 60000)

  it('a query key whose name an environment sets otherwise than the export placed it by is named', () => {
    const { collection } = noticeCases('http://127.0.0.1:1')
    const other = { ...newEnvironment('Other'), variables: [newRow('qk', 'q')] }
    const warning = postmanExportWarning({ ...collection, environments: [other] })!
    expect(warning).toContain(
      "(API keys in the query placed by the active environments' values, which the file or another environment sets otherwise): key-by-variable; key-in-variable-url; Keyed / key-inherited",
    )
    expect(postmanExportWarning(collection)).not.toContain('API keys in the query')
  })
})
