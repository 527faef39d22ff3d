// A collection run of ours next to newman, the reference runner for collections of this format,
// against one loopback echo server. Each collection below is read by our importer and run by
// our run engine with the real send pipeline and the real sandbox on a worker thread (its sends
// go out over Node's HTTP); newman runs the same collection and data file as a library. Compared
// exactly: the requests the server received, pass or fail per (iteration, request, test), and
// the final variables as text. Where the two differ on purpose the difference is asserted.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import http from 'node:http'
import { createRequire } from 'node:module'
import type { AddressInfo } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { HttpResponse, SendRequest } from '../api/wire'
import { readPostmanCollection } from '../interchange/postman'
import type { Workspace } from '../model/records'
import { parseDataFile } from '../run/data-file'
import { createScriptHost } from '../scripts/host'
import { createHeadlessRunStore } from './headless-run'
import { nodeSandboxFactory } from './node-sandbox'

const load = createRequire(import.meta.url)

// ---- the echo server: answers what it got as JSON and logs one line per request ----

let server: http.Server
let base = ''
let log: string[] = []
let dir = ''

beforeAll(async () => {
  server = http.createServer((req, res) => {
    const chunks: Buffer[] = []
    req.on('data', (c: Buffer) => chunks.push(c))
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString()
      const url = new URL(req.url ?? '/', 'http://127.0.0.1')
      const tag = req.headers['x-tag'] ? ` tag=${req.headers['x-tag']}` : ''
      log.push(`${req.method} ${url.pathname}${url.search}${tag}${body ? ` body=${body}` : ''}`)
      res.statusCode = Number(url.searchParams.get('status') ?? 200)
      res.setHeader('Content-Type', 'application/json')
      res.setHeader('X-Echo', 'yes')
      res.end(JSON.stringify({ method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams), body, n: log.length }))
    })
  })
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
  dir = mkdtempSync(join(tmpdir(), 'zembra-newman-'))
})
afterAll(() => {
  server?.close()
  if (dir) rmSync(dir, { recursive: true, force: true })
})

// ---- the collections ----

interface Item {
  name: string
  method?: string
  url: string
  headers?: Record<string, string>
  body?: string
  pre?: string
  test?: string
}

/** A collection document of the shared format (v2.1) with `base` as a collection variable. */
function collection(name: string, items: Item[], variables: Record<string, string> = {}) {
  const lines = (code?: string) => (code ?? '').split('\n')
  return {
    info: { name, schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
    variable: Object.entries({ base, ...variables }).map(([key, value]) => ({ key, value })),
    item: items.map((i) => ({
      name: i.name,
      event: [
        ...(i.pre ? [{ listen: 'prerequest', script: { type: 'text/javascript', exec: lines(i.pre) } }] : []),
        ...(i.test ? [{ listen: 'test', script: { type: 'text/javascript', exec: lines(i.test) } }] : []),
      ],
      request: {
        method: i.method ?? 'GET',
        url: i.url,
        header: Object.entries(i.headers ?? {}).map(([key, value]) => ({ key, value })),
        ...(i.body !== undefined ? { body: { mode: 'raw', raw: i.body } } : {}),
      },
    })),
  }
}

interface Scenario {
  name: string
  doc: ReturnType<typeof collection>
  /** File name and text of the data file. */
  data?: [string, string]
  iterations?: number
  globals?: Record<string, string>
}

/** Built once the server has its port. */
const scenarios = (): Scenario[] => [
  {
    name: 'variable scopes with JSON data',
    doc: collection(
      'Scopes',
      [
        {
          name: 'first',
          url: '{{base}}/scopes?c={{c}}&g={{g}}&user={{user}}&n={{n}}',
          pre: "pm.variables.set('n', String(pm.info.iteration))",
          test: [
            "pm.collectionVariables.set('c', pm.collectionVariables.get('c') + '+')",
            "pm.globals.set('g', pm.iterationData.get('user') + '!')",
            "pm.test('user echoed', () => pm.expect(pm.response.json().query.user).to.eql(pm.iterationData.get('user')))",
          ].join('\n'),
        },
        { name: 'second', url: '{{base}}/later?n={{n}}&g={{g}}', test: "pm.test('local kept', () => pm.expect(pm.variables.get('n')).to.eql(String(pm.info.iteration)))" },
      ],
      { c: 'x' },
    ),
    data: ['rows.json', JSON.stringify([{ user: 'ann' }, { user: 'bob' }])],
    globals: { g: 'start' },
  },
  {
    name: 'request changes in pre-request scripts',
    doc: collection('Changes', [
      {
        name: 'changed',
        method: 'POST',
        url: '{{base}}/change?a=1',
        body: '{"v":1}',
        headers: { 'Content-Type': 'application/json' },
        pre: [
          "pm.request.headers.add({ key: 'X-Tag', value: 'added-' + pm.info.iteration })",
          "pm.request.url.query.add({ key: 'b', value: '2' })",
          "pm.request.method = 'PUT'",
        ].join('\n'),
        test: "pm.test('method seen', () => pm.expect(pm.response.json().method).to.eql('PUT'))",
      },
    ]),
    iterations: 2,
  },
  {
    name: 'assertions that pass and fail, and legacy tests',
    doc: collection('Assertions', [
      {
        name: 'ok',
        url: '{{base}}/ok?x=1',
        test: [
          "pm.test('status 200', () => pm.response.to.have.status(200))",
          "pm.test('header', () => pm.response.to.have.header('X-Echo'))",
          "pm.test('wrong on purpose', () => pm.expect(pm.response.json().query.x).to.eql('2'))",
          "tests['legacy code'] = responseCode.code === 200",
          "tests['legacy body'] = responseBody.indexOf('\"x\":\"1\"') >= 0",
        ].join('\n'),
      },
      {
        name: 'missing',
        url: '{{base}}/missing?status=404',
        test: "pm.test('is 404', () => pm.response.to.have.status(404))\npm.test('is 200', () => pm.response.to.have.status(200))",
      },
    ]),
  },
  {
    name: 'run control with setNextRequest and skipRequest',
    doc: collection('Control', [
      {
        name: 'A',
        url: '{{base}}/a?i={{iter}}',
        pre: "pm.variables.set('iter', String(pm.info.iteration))",
        test: "if (pm.info.iteration === 0) pm.execution.setNextRequest('C')\nlet k = Number(pm.collectionVariables.get('k') || 0); pm.collectionVariables.set('k', String(k + 1))",
      },
      { name: 'B', url: '{{base}}/b', pre: "if (pm.iterationData.get('skip') === 'yes') pm.execution.skipRequest()", test: "pm.test('B ran', () => pm.response.to.have.status(200))" },
      { name: 'C', url: '{{base}}/c', test: [
            "if (pm.info.iteration === 1 && !pm.collectionVariables.get('looped')) {",
            "  pm.collectionVariables.set('looped', 'yes')",
            "  pm.execution.setNextRequest('B')",
            '}',
            'if (pm.info.iteration === 2) pm.execution.setNextRequest(null)',
          ].join('\n'),
        },
      { name: 'D', url: '{{base}}/d' },
    ]),
    data: ['control.csv', 'skip\nno\nyes\nno\n'],
  },
  {
    name: 'pm.sendRequest in scripts',
    doc: collection('Script requests', [
      {
        name: 'with side call',
        url: '{{base}}/main?token={{token}}',
        pre: [
          "pm.sendRequest(pm.collectionVariables.get('base') + '/side?i=' + pm.info.iteration, (err, res) => {",
          "  pm.collectionVariables.set('token', 't' + res.json().query.i)",
          '})',
        ].join('\n'),
        test: [
          "pm.sendRequest({ url: pm.collectionVariables.get('base') + '/after', method: 'POST', body: { mode: 'raw', raw: 'done' } }, (err, res) => {",
          "  pm.test('side answered', () => pm.expect(res.code).to.eql(200))",
          '})',
        ].join('\n'),
      },
    ]),
    iterations: 2,
  },
  {
    name: 'object raw bodies, a header given as one text, callbacks that throw',
    doc: collection('Scripts as shared', [
      {
        name: 'login',
        method: 'POST',
        url: '{{base}}/login',
        headers: { 'Content-Type': 'application/json' },
        body: '{}',
        pre: [
          "if (pm.iterationData.has('email')) {",
          "  pm.request.body.raw = { email: pm.iterationData.get('email'), password: pm.iterationData.get('password'), remember: true }",
          '}',
        ].join('\n'),
        test: "pm.test('body echoed', () => pm.expect(JSON.parse(pm.response.json().body).email).to.eql(pm.iterationData.get('email')))",
      },
      {
        name: 'token',
        url: '{{base}}/token?user={{user}}',
        pre: [
          'pm.sendRequest({',
          "  url: pm.collectionVariables.get('base') + '/auth',",
          "  method: 'POST',",
          // One text of two lines is two headers.
          "  header: 'X-Other: 2\\nX-Tag: one-text',",
          "  body: { mode: 'raw', raw: JSON.stringify({ user: pm.iterationData.get('email') }) },",
          '}, (err, res) => {',
          "  pm.collectionVariables.set('user', JSON.parse(res.json().body).user)",
          '})',
          "pm.sendRequest(pm.collectionVariables.get('base') + '/before', () => { throw new Error('the pre-request callback failed') })",
        ].join('\n'),
        test: [
          "pm.sendRequest(pm.collectionVariables.get('base') + '/check', (err, res) => {",
          "  pm.test('check answered', () => pm.expect(res.code).to.eql(200))",
          '  res.json().missing.field',
          '})',
          "pm.test('after the request', () => pm.response.to.have.status(200))",
        ].join('\n'),
      },
    ]),
    data: ['logins.json', JSON.stringify([{ email: 'ann@x.test', password: 'p1' }, { email: 'bob@x.test', password: 'p2' }])],
  },
]

// ---- running both ----

interface Outcome {
  requests: string[]
  tests: string[]
  variables: string
  /** Errors thrown by script request callbacks: iteration, request, error. */
  callbackErrors: string[]
}

/** How our log line of a callback's error begins; the error's text follows. */
const callbackErrorLine = 'Error in the pm.sendRequest callback: '

const variablesText = (collection: Record<string, unknown>, globals: Record<string, unknown>) =>
  [...Object.entries(collection).map(([k, v]) => `collection ${k}=${String(v)}`), ...Object.entries(globals).map(([k, v]) => `global ${k}=${String(v)}`)].sort().join('\n')

function dataPath(s: Scenario): string | undefined {
  if (!s.data) return undefined
  const path = join(dir, s.data[0])
  writeFileSync(path, s.data[1])
  return path
}

async function runNewman(s: Scenario): Promise<Outcome> {
  const newman = load('newman')
  log = []
  const tests: string[] = []
  const callbackErrors: string[] = []
  const data = dataPath(s)
  let lastCollectionVars: Record<string, unknown> | null = null
  let item = ''
  const summary = await new Promise<any>((ok, fail) =>
    newman
      .run(
        {
          collection: s.doc,
          reporters: [],
          ...(data ? { iterationData: data } : {}),
          ...(s.iterations ? { iterationCount: s.iterations } : {}),
          globals: { values: Object.entries(s.globals ?? {}).map(([key, value]) => ({ key, value })) },
        },
        (err: unknown, summary: unknown) => (err ? fail(err) : ok(summary)),
      )
      // The runner keeps collection variables in a scope of its own; each script's execution
      // reports it as it stands after the script.
      .on('script', (_: unknown, o: any) => {
        if (o?.execution?.collectionVariables) lastCollectionVars = o.execution.collectionVariables.toObject()
      })
      .on('assertion', (err: unknown, o: any) => tests.push(`${o.cursor.iteration}|${o.item.name}|${o.assertion}|${o.skipped ? 'skip' : err ? 'fail' : 'pass'}`))
      // The runner reports an error thrown in a script, a callback's included, as an exception
      // that names no item: the item under way is the one. (No scenario here has a script of its
      // own that throws; ours reports those as the phase's error.)
      .on('beforeItem', (_: unknown, o: any) => (item = o.item.name))
      .on('exception', (_: unknown, o: any) =>
        callbackErrors.push(`${o.cursor.iteration}|${item}|${o.error.name === 'Error' ? '' : `${o.error.name}: `}${o.error.message}`),
      ),
  )
  const collectionVars = lastCollectionVars ?? Object.fromEntries(summary.collection.variables.members.map((v: any) => [v.key, v.value]))
  const globals = Object.fromEntries(summary.globals.values.members.map((v: any) => [v.key, v.value]))
  return { requests: log, tests, variables: variablesText(collectionVars, globals), callbackErrors }
}

/** Node's HTTP client in place of the native send. */
async function nodeSend(req: SendRequest): Promise<HttpResponse> {
  const started = performance.now()
  const body = req.body.type === 'text' ? req.body.content : req.body.type === 'form' ? new URLSearchParams(req.body.fields).toString() : undefined
  const res = await fetch(req.url, { method: req.method, headers: req.headers, body })
  const text = await res.text()
  const headers = [...res.headers.entries()] as Array<[string, string]>
  return {
    status: res.status,
    statusText: res.statusText,
    httpVersion: 'HTTP/1.1',
    url: res.url,
    headers,
    requestHeaders: req.headers,
    bodyText: text,
    bodyBase64: null,
    contentType: res.headers.get('content-type') ?? '',
    size: Buffer.byteLength(text),
    headersSize: 0,
    truncated: false,
    timeMs: performance.now() - started,
    ttfbMs: 0,
    redirects: [],
    remoteAddr: null, viaProxy: false,
  }
}

async function runOurs(s: Scenario): Promise<Outcome> {
  log = []
  const imported = readPostmanCollection(s.doc as never)
  const workspace: Workspace = {
    version: 1,
    collections: imported.collections,
    environments: [],
    globals: Object.entries(s.globals ?? {}).map(([key, value]) => ({ id: key, key, value, enabled: true })),
    activeEnvironmentId: null,
  }
  const c = workspace.collections[0]
  const { factory } = await nodeSandboxFactory()
  const scripts = createScriptHost({ createWorker: factory, send: nodeSend })
  const { store, workspace: after } = createHeadlessRunStore({
    workspace,
    deps: { send: nodeSend, cancel: async () => true, authorize: async () => Promise.reject(new Error('no sign-in here')), scripts },
    appVersion: 'test',
    keepChanges: true,
  })
  const data = s.data ? parseDataFile(s.data[1], s.data[0]) : []
  const all: string[] = []
  const walk = (items: typeof c.items) => items.forEach((i) => (i.kind === 'request' ? all.push(i.id) : walk(i.items)))
  walk(c.items)
  await store.getState().start({
    targetId: c.id,
    requestIds: all,
    iterations: s.iterations ?? 0,
    delayMs: 0,
    data,
    dataName: s.data?.[0] ?? '',
    stopOnFailure: false,
    persistVariables: true,
    keepResponses: false,
  })
  const run = store.getState().run!
  const tests = run.results.flatMap((r) => (r.scripts?.tests ?? []).map((t) => `${r.iteration}|${r.name}|${t.name}|${t.skipped ? 'skip' : t.passed ? 'pass' : 'fail'}`))
  const collectionVars = Object.fromEntries(after().collections[0].variables.map((v) => [v.key, v.value]))
  const globals = Object.fromEntries(after().globals.map((v) => [v.key, v.value]))
  const callbackErrors = run.results.flatMap((r) =>
    (r.scripts?.logs ?? [])
      .filter((l) => l.level === 'error' && l.text.startsWith(callbackErrorLine))
      .map((l) => `${r.iteration}|${r.name}|${l.text.slice(callbackErrorLine.length)}`),
  )
  return { requests: log, tests, variables: variablesText(collectionVars, globals), callbackErrors }
}

describe('a collection run next to newman', () => {
  it.each([0, 1, 2, 3, 4, 5])('collection %i', async (n) => {
    const s = scenarios()[n]
    const theirs = await runNewman(s)
    const ours = await runOurs(s)
    expect(ours.requests.length).toBeGreaterThan(0)
    expect(ours.requests).toEqual(theirs.requests)
    expect(ours.tests).toEqual(theirs.tests)
    expect(ours.variables).toEqual(theirs.variables)
    expect(ours.callbackErrors).toEqual(theirs.callbackErrors)
  })

  it('differs on purpose: rows cycle where newman repeats the last, CSV values stay texts', async () => {
    const s: Scenario = {
      name: 'data',
      doc: collection('Data', [
        {
          name: 'row',
          url: '{{base}}/row?id={{id}}&end=1',
          test: "pm.test('id is a text', () => pm.expect(typeof pm.iterationData.get('id')).to.eql('string'))",
        },
      ]),
      data: ['rows.csv', 'id,name\n 1 ,a\n2,b\n3,c\n'],
      iterations: 5,
    }
    const theirs = await runNewman(s)
    const ours = await runOurs(s)
    expect(ours.requests).toEqual(['%201%20', '2', '3', '%201%20', '2'].map((id) => `GET /row?id=${id}&end=1`))
    expect(theirs.requests).toEqual(['1', '2', '3', '3', '3'].map((id) => `GET /row?id=${id}&end=1`))
    expect(ours.tests.every((t) => t.endsWith('|pass'))).toBe(true)
    expect(theirs.tests.every((t) => t.endsWith('|fail'))).toBe(true)
  })
})
