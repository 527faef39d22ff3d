// Runs one table of scripts in our script API and in postman-sandbox, the reference sandbox for
// scripts of this API family, and compares what each reports: pass or fail per test, the final
// variables of every scope as text, the next-request choice, the skip flag and whether the script
// failed. The places where we differ on purpose are asserted one by one at the end.
import { createHash, createHmac } from 'node:crypto'
import { createRequire } from 'node:module'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import {
  hostRequest,
  loopbackSend,
  loopbackSender,
  phaseContext,
  runPhase,
  startEchoServer,
  type WireRequest,
} from '../../testing/script-phase'
import { nodeSandboxFactory, runInWorker } from '../../testing/node-sandbox'
import type { SandboxRequest, SandboxResponse, ScriptContext, VariableChanges } from './types'

const load = createRequire(import.meta.url)

interface PeerAssertion {
  name: string
  passed: boolean
  skipped: boolean
  error?: { message?: string } | null
}
interface PeerScope {
  values: Array<{ key: string; value: unknown }>
}
interface PeerResult {
  globals: PeerScope
  environment: PeerScope
  collectionVariables: PeerScope
  _variables: PeerScope
  return: { nextRequest?: unknown }
}
interface PeerContext {
  on(event: string, listener: (...args: any[]) => void): void
  removeAllListeners(event: string): void
  dispatch(event: string, ...args: unknown[]): void
  execute(target: object, options: object, done: (err: Error | null, result: PeerResult) => void): void
  dispose(): void
}
const Sandbox = load('postman-sandbox') as {
  createContext(options: object, done: (err: Error | null, ctx: PeerContext) => void): void
}
const sdk = load('postman-collection') as {
  Request: new (json: unknown) => {
    method: string
    url: { toString(): string }
    headers: { all(): Array<{ key: string; value: string; disabled?: boolean }> }
    body?: { mode?: string; raw?: string; urlencoded?: { all(): Array<{ key: string; value: string; disabled?: boolean }> }; graphql?: { query?: string; variables?: unknown } }
  }
}

/** One row of the table: a script and the phase it runs in (post unless said, with `response`). */
interface Case {
  name: string
  code: string
  phase?: 'pre' | 'post'
  response?: SandboxResponse
  /** The peer's cookie jar holds the response's cookies, as it would after the send (default). */
  peerJar?: boolean
}

/** What both report for one script, in comparable form. */
interface Report {
  tests: Array<{ name: string; passed: boolean; skipped: boolean }>
  vars: Record<'globals' | 'collection' | 'environment' | 'local', Record<string, string>>
  nextRequest: string | null | undefined
  skipped: boolean
  failed: boolean
  /** Failure texts by test name, and the script's own failure under "(script)"; not compared by
   * `differences`. */
  texts: Record<string, string | undefined>
}

const jsonResponse: SandboxResponse = {
  code: 200,
  status: 'OK',
  headers: [
    ['content-type', 'application/json; charset=utf-8'],
    ['x-dup', 'one'],
    ['x-dup', 'two'],
    ['set-cookie', 'a=1; Path=/'],
    ['set-cookie', 'session=xyz; HttpOnly'],
  ],
  body: '{"items":[{"id":7,"name":"first"},{"id":8,"name":"second"}],"total":2,"ok":true}',
  responseTime: 42,
  responseSize: 78,
}
const reasons: Record<number, string> = {
  101: 'Switching Protocols', 201: 'Created', 202: 'Accepted', 301: 'Moved Permanently', 400: 'Bad Request',
  401: 'Unauthorized', 403: 'Forbidden', 404: 'Not Found', 429: 'Too Many Requests', 500: 'Internal Server Error',
}
const withStatus = (code: number): SandboxResponse => ({
  code,
  status: reasons[code],
  headers: [['content-type', 'text/html']],
  body: code === 404 ? '<p>missing</p>' : '',
  responseTime: 3,
  responseSize: 14,
})

const request: SandboxRequest = {
  method: 'POST',
  url: 'http://127.0.0.1:8080/api/items?page=2&q=a%20b#top',
  headers: [
    { key: 'Accept', value: 'application/json' },
    { key: 'X-Trace', value: 'one' },
    { key: 'X-Off', value: 'hidden', disabled: true },
  ],
  body: { mode: 'raw', raw: '{"name":"new"}', urlencoded: [], graphql: { query: '', variables: '' } },
}

const vars: ScriptContext['vars'] = {
  globals: { g: 'G', shared: 'fromGlobal', hidden: 'global value', ref: '{{g}}-{{c}}', deep: '{{ref}}!' },
  collection: { c: 'C', shared: 'fromCollection' },
  environment: { e: 'E', shared: 'fromEnv', hidden: '' },
  environmentName: 'Local',
  data: { num: 3, str: 'S', row: 'fromData' },
  local: { l: 'L' },
}

/** The platform's own message for a text that does not parse as JSON. */
function jsonError(text: string): string {
  try {
    JSON.parse(text)
    return ''
  } catch (e) {
    return (e as Error).message
  }
}

const hmac = createHmac('sha256', 'key').update('message').digest('hex')
const md5 = createHash('md5').update('abc').digest('hex')

// BASE stands for the loopback echo server; CLOSED for a port nothing listens on.
const cases: Case[] = [
  // Scopes and precedence
  { name: 'each scope reads its own values', code: `
    pm.test('globals', () => pm.expect(pm.globals.get('g')).to.equal('G'))
    pm.test('collection', () => pm.expect(pm.collectionVariables.get('c')).to.equal('C'))
    pm.test('environment', () => pm.expect(pm.environment.get('e')).to.equal('E'))
    pm.test('missing', () => pm.expect(pm.globals.get('nope')).to.be.undefined)` },
  { name: 'has looks at the scope\'s own names', code: `
    pm.test('has', () => pm.expect(pm.globals.has('g')).to.be.true)
    pm.test('not in this scope', () => pm.expect(pm.globals.has('e')).to.be.false)
    pm.test('merged has', () => pm.expect(pm.variables.has('e')).to.be.true)` },
  { name: 'the merged view prefers local, data, environment, collection, globals', code: `
    pm.test('local', () => pm.expect(pm.variables.get('l')).to.equal('L'))
    pm.test('data', () => pm.expect(pm.variables.get('row')).to.equal('fromData'))
    pm.test('environment over collection and globals', () => pm.expect(pm.variables.get('shared')).to.equal('fromEnv'))
    pm.test('collection alone', () => pm.expect(pm.variables.get('c')).to.equal('C'))` },
  { name: 'an empty environment value hides a global', code: `
    pm.test('empty wins', () => pm.expect(pm.variables.get('hidden')).to.equal(''))
    pm.test('global still there', () => pm.expect(pm.globals.get('hidden')).to.equal('global value'))` },
  { name: 'a local variable hides every scope', code: `
    pm.variables.set('shared', 'mine')
    pm.test('local first', () => pm.expect(pm.variables.get('shared')).to.equal('mine'))
    pm.variables.unset('shared')
    pm.test('then the environment again', () => pm.expect(pm.variables.get('shared')).to.equal('fromEnv'))` },
  { name: 'a data row text reads the same both ways', code: `
    pm.test('iterationData', () => pm.expect(pm.iterationData.get('str')).to.equal('S'))
    pm.test('variables', () => pm.expect(pm.variables.get('str')).to.equal('S'))
    pm.test('a data number stays a number in iterationData', () => pm.expect(pm.iterationData.get('num')).to.equal(3))
    pm.test('has', () => pm.expect(pm.iterationData.has('num')).to.be.true)` },
  { name: 'toObject of a scope copies its values', code: `
    const o = pm.collectionVariables.toObject()
    o.c = 'changed'
    pm.test('copy', () => pm.expect(pm.collectionVariables.toObject()).to.eql({ c: 'C', shared: 'fromCollection' }))` },
  { name: 'toObject of the merged view layers the scopes', code: `
    const o = pm.variables.toObject()
    pm.test('shared', () => pm.expect(o.shared).to.equal('fromEnv'))
    pm.test('local', () => pm.expect(o.l).to.equal('L'))
    pm.test('global', () => pm.expect(o.g).to.equal('G'))` },
  { name: 'pm.info and the environment name', code: `
    pm.test('request name', () => pm.expect(pm.info.requestName).to.equal('Get item'))
    pm.test('request id', () => pm.expect(pm.info.requestId).to.equal('00000000000000aa'))
    pm.test('event', () => pm.expect(pm.info.eventName).to.equal('test'))
    pm.test('iteration', () => pm.expect(pm.info.iteration).to.equal(1))
    pm.test('count', () => pm.expect(pm.info.iterationCount).to.equal(3))
    pm.test('environment name', () => pm.expect(pm.environment.name).to.equal('Local'))` },
  { name: 'pm.info of a pre-request script', phase: 'pre', code: `pm.test('event', () => pm.expect(pm.info.eventName).to.equal('prerequest'))` },
  // set, unset, clear
  { name: 'set writes text into a scope', code: `
    pm.globals.set('fresh', 'value')
    pm.collectionVariables.set('c', 'C2')
    pm.environment.set('e2', 'E2')
    pm.test('read back', () => pm.expect(pm.globals.get('fresh')).to.equal('value'))` },
  { name: 'set turns numbers and booleans into their text', code: `
    pm.globals.set('n', 5)
    pm.environment.set('b', true)
    pm.collectionVariables.set('z', null)` },
  { name: 'set of an object stores its JSON text', code: `pm.environment.set('obj', { a: 1, list: [1, 2] })` },
  { name: 'unset removes a name', code: `
    pm.environment.unset('e')
    pm.globals.unset('nope')
    pm.test('gone', () => pm.expect(pm.environment.has('e')).to.be.false)` },
  { name: 'unset then set keeps the new value', code: `pm.globals.unset('g'); pm.globals.set('g', 'again')` },
  { name: 'set then unset removes it', code: `pm.globals.set('tmp', '1'); pm.globals.unset('tmp')` },
  { name: 'clear then set leaves only the new variable', code: `
    pm.environment.clear()
    pm.environment.set('only', '1')
    pm.test('only', () => pm.expect(pm.environment.toObject()).to.eql({ only: '1' }))` },
  { name: 'clear empties globals and collection', code: `pm.globals.clear(); pm.collectionVariables.clear()` },
  { name: 'local variables set and unset', code: `pm.variables.set('fresh', 'x'); pm.variables.unset('l')` },
  { name: 'a set value is seen by the merged view at once', code: `
    pm.environment.set('shared', 'newEnv')
    pm.test('merged', () => pm.expect(pm.variables.get('shared')).to.equal('newEnv'))` },
  // Reference replacement
  { name: 'replaceIn resolves every scope', code: `
    pm.test('all', () => pm.expect(pm.variables.replaceIn('{{g}}/{{c}}/{{e}}/{{row}}/{{l}}')).to.equal('G/C/E/fromData/L'))` },
  { name: 'replaceIn expands nested references', code: `
    pm.test('nested', () => pm.expect(pm.variables.replaceIn('{{deep}}')).to.equal('G-C!'))` },
  { name: 'an unknown reference stays as written', code: `
    pm.test('unknown', () => pm.expect(pm.variables.replaceIn('a {{missing}} b')).to.equal('a {{missing}} b'))` },
  { name: 'a scope replaces with its own values only', code: `
    pm.test('scope', () => pm.expect(pm.globals.replaceIn('{{g}}{{c}}')).to.equal('G{{c}}'))
    pm.test('collection', () => pm.expect(pm.collectionVariables.replaceIn('{{c}}{{e}}')).to.equal('C{{e}}'))
    pm.test('environment', () => pm.expect(pm.environment.replaceIn('{{e}}{{g}}')).to.equal('E{{g}}'))` },
  { name: 'replaceIn sees values set in the script', code: `
    pm.variables.set('who', 'me')
    pm.test('set', () => pm.expect(pm.variables.replaceIn('hi {{who}}')).to.equal('hi me'))` },
  { name: 'dynamic variables give fresh values', code: `
    const two = pm.variables.replaceIn('{{$guid}} {{$guid}}').split(' ')
    pm.test('guids differ', () => pm.expect(two[0]).to.not.equal(two[1]))
    pm.test('uuid shape', () => pm.expect(pm.variables.replaceIn('{{$randomUUID}}')).to.match(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/))
    const ints = pm.variables.replaceIn(Array(12).fill('{{$randomInt}}').join(',')).split(',').map(Number)
    pm.test('ints in range', () => pm.expect(ints.every((n) => Number.isInteger(n) && n >= 0 && n <= 1000)).to.be.true)
    pm.test('ints differ', () => pm.expect(new Set(ints).size).to.be.above(1))
    pm.test('timestamp', () => pm.expect(pm.variables.replaceIn('{{$timestamp}}')).to.match(/^\\d{10}$/))
    pm.test('boolean', () => pm.expect(['true', 'false']).to.include(pm.variables.replaceIn('{{$randomBoolean}}')))` },
  { name: 'a variable wins over a dynamic variable of that name', code: `
    pm.variables.set('$randomInt', 'fixed')
    pm.test('fixed', () => pm.expect(pm.variables.replaceIn('{{$randomInt}}')).to.equal('fixed'))` },
  // Status assertions
  { name: 'status by code and by reason', code: `
    pm.test('200', () => pm.response.to.have.status(200))
    pm.test('201 fails', () => pm.response.to.have.status(201))
    pm.test('reason', () => pm.response.to.have.status('OK'))
    pm.test('not 404', () => pm.response.to.not.have.status(404))
    pm.test('expect form', () => pm.expect(pm.response).to.have.status(200))` },
  { name: 'status classes of a 200', code: `
    pm.test('ok', () => pm.response.to.be.ok)
    pm.test('success', () => pm.response.to.be.success)
    pm.test('not error', () => pm.response.to.not.be.error)
    pm.test('clientError fails', () => pm.response.to.be.clientError)` },
  { name: 'a 404', response: withStatus(404), code: `
    pm.test('notFound', () => pm.response.to.be.notFound)
    pm.test('clientError', () => pm.response.to.be.clientError)
    pm.test('error', () => pm.response.to.be.error)
    pm.test('ok fails', () => pm.response.to.be.ok)
    pm.test('html header', () => pm.response.to.have.header('content-type', 'text/html'))` },
  ...[
    [201, 'success'], [202, 'accepted'], [301, 'redirection'], [400, 'badRequest'], [401, 'unauthorized'],
    [403, 'forbidden'], [429, 'rateLimited'], [500, 'serverError'], [101, 'info'],
  ].map(([code, property]): Case => ({
    name: `a ${code} is ${property}`,
    response: withStatus(code as number),
    code: `
      pm.test('${property}', () => pm.response.to.be.${property})
      pm.test('not 200', () => pm.response.to.not.have.status(200))
      pm.test('notFound fails', () => pm.response.to.be.notFound)`,
  })),
  // Headers
  { name: 'header presence ignores letter case', code: `
    pm.test('exact', () => pm.response.to.have.header('content-type'))
    pm.test('other case', () => pm.response.to.have.header('Content-Type'))
    pm.test('missing fails', () => pm.response.to.have.header('X-Missing'))
    pm.test('not missing', () => pm.response.to.not.have.header('X-Missing'))` },
  { name: 'header value', code: `
    pm.test('value', () => pm.response.to.have.header('Content-Type', 'application/json; charset=utf-8'))
    pm.test('wrong value fails', () => pm.response.to.have.header('Content-Type', 'text/plain'))` },
  { name: 'header lists: get takes the last, has with a value', code: `
    pm.test('get', () => pm.expect(pm.response.headers.get('X-DUP')).to.equal('two'))
    pm.test('has name', () => pm.expect(pm.response.headers.has('x-dup')).to.be.true)
    pm.test('has value', () => pm.expect(pm.response.headers.has('x-dup', 'one')).to.be.true)
    pm.test('count', () => pm.expect(pm.response.headers.count()).to.equal(5))` },
  { name: 'request headers', phase: 'pre', code: `
    pm.test('get ignores case', () => pm.expect(pm.request.headers.get('accept')).to.equal('application/json'))
    pm.test('absent', () => pm.expect(pm.request.headers.has('X-None')).to.be.false)` },
  { name: 'request header changes', phase: 'pre', code: `
    pm.request.addHeader({ key: 'X-New', value: '1' })
    pm.request.upsertHeader({ key: 'x-trace', value: 'two' })
    pm.request.removeHeader('Accept')
    pm.test('added', () => pm.expect(pm.request.headers.get('x-new')).to.equal('1'))
    pm.test('upserted', () => pm.expect(pm.request.headers.get('X-Trace')).to.equal('two'))
    pm.test('removed', () => pm.expect(pm.request.headers.has('Accept')).to.be.false)` },
  { name: 'request URL parts', phase: 'pre', code: `
    pm.test('host', () => pm.expect(pm.request.url.getHost()).to.equal('127.0.0.1'))
    pm.test('port', () => pm.expect(pm.request.url.port).to.equal('8080'))
    pm.test('path', () => pm.expect(pm.request.url.getPath()).to.equal('/api/items'))
    pm.test('query', () => pm.expect(pm.request.url.query.get('page')).to.equal('2'))
    pm.test('not decoded', () => pm.expect(pm.request.url.query.get('q')).to.equal('a%20b'))
    pm.test('protocol', () => pm.expect(pm.request.url.protocol).to.equal('http'))
    pm.test('text', () => pm.expect(pm.request.url.toString()).to.equal('http://127.0.0.1:8080/api/items?page=2&q=a%20b#top'))` },
  { name: 'request query changes', phase: 'pre', code: `
    pm.request.addQueryParams('x=1&y=2')
    pm.request.removeQueryParams('page')
    pm.test('query', () => pm.expect(pm.request.url.getQueryString()).to.equal('q=a%20b&x=1&y=2'))` },
  { name: 'query parameters and form fields given as one text are read as name=value', phase: 'pre', code: `
    pm.request.url.query.add('b=2')
    pm.request.url.query.populate(['c=1=2', 'd'])
    pm.request.addHeader('X-New: yes')
    pm.request.body.update({ mode: 'urlencoded', urlencoded: ['k=v'] })
    pm.request.body.urlencoded.add('m=n')
    pm.test('query text', () => pm.expect(pm.request.url.getQueryString()).to.equal('page=2&q=a%20b&b=2&c=1=2&d'))
    pm.test('query value', () => pm.expect(pm.request.url.query.get('b')).to.equal('2'))
    pm.test('header', () => pm.expect(pm.request.headers.get('X-New')).to.equal('yes'))
    pm.test('form', () => pm.expect(pm.request.body.urlencoded.toObject()).to.eql({ k: 'v', m: 'n' }))` },
  { name: 'request body and method', phase: 'pre', code: `
    pm.test('raw', () => pm.expect(pm.request.body.raw).to.equal('{"name":"new"}'))
    pm.test('toString', () => pm.expect(pm.request.body.toString()).to.equal('{"name":"new"}'))
    pm.test('method', () => pm.expect(pm.request.method).to.equal('POST'))` },
  // JSON bodies
  { name: 'json of the body', code: `
    pm.test('json', () => pm.expect(pm.response.json().items[0].id).to.equal(7))
    pm.test('text', () => pm.expect(pm.response.text()).to.include('"total":2'))
    pm.test('is JSON', () => pm.response.to.be.json)` },
  { name: 'jsonBody by path and value', code: `
    pm.test('path and value', () => pm.response.to.have.jsonBody('items[0].id', 7))
    pm.test('wrong value fails', () => pm.response.to.have.jsonBody('items[0].id', 8))
    pm.test('path', () => pm.response.to.have.jsonBody('items[1].name'))
    pm.test('missing path fails', () => pm.response.to.have.jsonBody('items[5]'))
    pm.test('any JSON', () => pm.response.to.have.jsonBody())` },
  { name: 'jsonBody of a body that is not JSON', response: withStatus(404), code: `
    pm.test('fails', () => pm.response.to.have.jsonBody())
    pm.test('negated passes', () => pm.response.to.not.have.jsonBody())
    pm.test('json throws', () => pm.response.json())` },
  { name: 'body forms', code: `
    pm.test('has a body', () => pm.response.to.have.body())
    pm.test('pattern', () => pm.response.to.have.body(/"total":2/))
    pm.test('pattern fails', () => pm.response.to.have.body(/nothing/))
    pm.test('exact text', () => pm.response.to.have.body(pm.response.text()))
    pm.test('other text fails', () => pm.response.to.have.body('other'))
    pm.test('withBody', () => pm.response.to.be.withBody)` },
  { name: 'an empty body', response: withStatus(202), code: `
    pm.test('no body', () => pm.response.to.not.have.body())
    pm.test('withBody fails', () => pm.response.to.be.withBody)` },
  { name: 'response time', code: `
    pm.test('exact bound', () => pm.expect(pm.response).to.have.responseTime(42))
    pm.test('too slow', () => pm.response.to.have.responseTime(10))` },
  { name: 'plain chai on the response values', code: `
    pm.test('deep', () => pm.expect(pm.response.json()).to.deep.include({ total: 2 }))
    pm.test('property', () => pm.expect(pm.response.json()).to.have.property('ok', true))
    pm.test('length', () => pm.expect(pm.response.json().items).to.have.lengthOf(2))
    pm.test('fails', () => pm.expect(pm.response.json().items).to.be.empty)` },
  { name: 'ok keeps its meaning on other values', code: `
    pm.test('truthy', () => pm.expect(1).to.be.ok)
    pm.test('falsy fails', () => pm.expect(0).to.be.ok)` },
  // Cookies
  { name: 'cookies of the response', code: `
    pm.test('get', () => pm.expect(pm.cookies.get('a')).to.equal('1'))
    pm.test('second', () => pm.expect(pm.cookies.get('session')).to.equal('xyz'))
    pm.test('has', () => pm.expect(pm.cookies.has('a')).to.be.true)
    pm.test('toObject', () => pm.expect(pm.cookies.toObject()).to.eql({ a: '1', session: 'xyz' }))` },
  // Tests themselves
  { name: 'test skip and a test without a function', code: `
    pm.test.skip('skipped', () => { throw new Error('not run') })
    pm.test('passes', () => {})` },
  { name: 'a thrown error fails only its test', code: `
    pm.test('throws', () => { throw new TypeError('bad') })
    pm.test('after', () => pm.expect(true).to.be.true)` },
  { name: 'async tests with a callback and a promise', code: `
    pm.test('callback passes', (done) => setTimeout(() => done(), 5))
    pm.test('callback fails', (done) => setTimeout(() => done(new Error('late')), 5))
    pm.test('async passes', async () => { await new Promise((r) => setTimeout(r, 5)) })` },
  { name: 'a failing assertion outside a test fails the script', code: `pm.globals.set('before', '1'); pm.expect(1).to.equal(2)` },
  { name: 'top-level await works', code: `
    await new Promise((r) => setTimeout(r, 5))
    pm.test('after await', () => {})` },
  // Script requests
  { name: 'sendRequest with a callback', code: `
    pm.sendRequest('BASE/echo?x=1', (err, res) => {
      pm.test('no error', () => pm.expect(err).to.equal(null))
      pm.test('status', () => pm.expect(res).to.have.status(200))
      pm.test('echo', () => pm.expect(res.json().path).to.equal('/echo?x=1'))
      pm.test('header', () => pm.expect(res.headers.get('X-Echo')).to.equal('yes'))
    })` },
  { name: 'sendRequest awaited', code: `
    const res = await pm.sendRequest({ url: 'BASE/items', method: 'put', header: { 'X-One': '1' }, body: { mode: 'raw', raw: 'hello' } })
    const echo = res.json()
    pm.test('method', () => pm.expect(echo.method).to.equal('PUT'))
    pm.test('header', () => pm.expect(echo.headers['x-one']).to.equal('1'))
    pm.test('body', () => pm.expect(echo.body).to.equal('hello'))
    pm.globals.set('echoed', echo.path)` },
  { name: 'sendRequest with a header list and a form body', code: `
    const res = await pm.sendRequest({ url: 'BASE/form', method: 'POST',
      header: [{ key: 'X-A', value: 'a' }, { key: 'X-Off', value: 'x', disabled: true }],
      body: { mode: 'urlencoded', urlencoded: [{ key: 'k', value: 'v w' }, { key: 'off', value: '1', disabled: true }] } })
    const echo = res.json()
    pm.test('header', () => pm.expect(echo.headers['x-a']).to.equal('a'))
    pm.test('disabled header left out', () => pm.expect(echo.headers).to.not.have.property('x-off'))
    pm.test('form', () => pm.expect(echo.body).to.equal('k=v+w'))` },
  { name: 'sendRequest of a GraphQL body', code: `
    const res = await pm.sendRequest({ url: 'BASE/graphql', method: 'POST',
      body: { mode: 'graphql', graphql: { query: '{ me { id } }', variables: '{"a":1}' } } })
    const echo = res.json()
    pm.test('content type', () => pm.expect(echo.headers['content-type']).to.equal('application/json'))
    pm.test('document', () => pm.expect(JSON.parse(echo.body)).to.eql({ query: '{ me { id } }', variables: { a: 1 } }))` },
  { name: 'sendRequest not awaited is still waited for', code: `
    pm.sendRequest('BASE/later', (err, res) => {
      pm.environment.set('later', String(res.code))
      pm.test('inside', () => pm.expect(res).to.have.status(200))
    })` },
  { name: 'sendRequest response assertions', code: `
    const res = await pm.sendRequest('BASE/status/404')
    pm.test('notFound', () => pm.expect(res).to.be.notFound)
    pm.test('json', () => pm.expect(res).to.be.json)
    pm.test('jsonBody', () => pm.expect(res).to.have.jsonBody('code', 404))` },
  { name: 'sendRequest headers of the answer', code: `
    const res = await pm.sendRequest('BASE/cookies')
    pm.test('set-cookie', () => pm.expect(res).to.have.header('Set-Cookie'))
    pm.test('content type', () => pm.expect(res.headers.get('Content-Type')).to.equal('application/json'))` },
  { name: 'sendRequest to a closed port fails into the callback', code: `
    pm.sendRequest('CLOSED/x', (err, res) => {
      pm.test('error', () => pm.expect(err.message).to.be.a('string'))
      pm.test('no response', () => pm.expect(res).to.not.be.ok)
    })` },
  { name: 'sendRequest with its header given as one text', code: `
    const res = await pm.sendRequest({ url: 'BASE/one', method: 'POST', header: 'Content-Type: application/json', body: { mode: 'raw', raw: '{"a":1}' } })
    pm.test('content type sent', () => pm.expect(res.json().headers['content-type']).to.equal('application/json'))` },
  { name: 'an object assigned to the raw body reads back as that object', phase: 'pre', code: `
    pm.request.body.raw = { email: 'a@b.c', password: 'p' }
    pm.test('read back', () => pm.expect(pm.request.body.raw).to.eql({ email: 'a@b.c', password: 'p' }))` },
  { name: 'sendRequest of the phase request', phase: 'pre', code: `
    pm.request.url.update('BASE/again?z=9')
    const res = await pm.sendRequest({ url: pm.request.url.toString(), method: 'GET' })
    pm.test('url', () => pm.expect(res.json().path).to.equal('/again?z=9'))` },
  // Run control
  { name: 'the last setNextRequest wins', code: `pm.execution.setNextRequest('First'); pm.execution.setNextRequest('Second')` },
  { name: 'setNextRequest null ends the iteration', code: `pm.execution.setNextRequest(null)` },
  { name: 'postman.setNextRequest', code: `postman.setNextRequest('Legacy')` },
  { name: 'skipRequest in a pre-request script', phase: 'pre', code: `pm.execution.skipRequest()` },
  // The older interface
  { name: 'tests entries become results', code: `
    tests['truthy'] = responseCode.code === 200
    tests['falsy'] = responseBody.length === 0` },
  { name: 'older parameters of the response', code: `
    tests['body'] = JSON.parse(responseBody).total === 2
    tests['code name'] = responseCode.name === 'OK'
    tests['header'] = responseHeaders['content-type'] === 'application/json; charset=utf-8'
    tests['time'] = responseTime === 42
    tests['getResponseHeader ignores case'] = postman.getResponseHeader('X-DUP') === 'two'` },
  { name: 'older parameters of the request and the scopes', phase: 'pre', code: `
    tests['url'] = request.url === 'http://127.0.0.1:8080/api/items?page=2&q=a%20b#top'
    tests['method'] = request.method === 'POST'
    tests['disabled headers'] = !('X-Off' in request.headers)
    tests['data'] = request.data === '{"name":"new"}'
    tests['environment'] = environment.e === 'E'
    tests['globals'] = globals.g === 'G'
    tests['data row'] = data.num === 3
    tests['iteration'] = iteration === 1` },
  { name: 'older variable functions', code: `
    postman.setEnvironmentVariable('le', 'v')
    postman.setGlobalVariable('lg', 'w')
    postman.clearEnvironmentVariable('e')
    postman.clearGlobalVariable('g')
    tests['get env'] = postman.getEnvironmentVariable('le') === 'v'
    tests['get global'] = postman.getGlobalVariable('lg') === 'w'` },
  { name: 'older clear functions', code: `postman.clearEnvironmentVariables(); postman.clearGlobalVariables(); postman.setGlobalVariable('after', '1')` },
  { name: 'the utility and crypto parameters', code: `
    tests['lodash'] = _.get({ a: [{ b: 2 }] }, 'a[0].b') === 2
    tests['crypto'] = CryptoJS.MD5('abc').toString() === '${md5}'` },
  // Modules
  { name: 'require chai', code: `
    const chai = require('chai')
    pm.test('expect', () => chai.expect([1, 2]).to.include(2))
    pm.test('response plugin', () => chai.expect(pm.response).to.have.status(200))` },
  { name: 'require crypto-js', code: `
    const C = require('crypto-js')
    tests['hmac'] = C.HmacSHA256('message', 'key').toString() === '${hmac}'
    tests['base64'] = C.enc.Base64.stringify(C.enc.Utf8.parse('hi')) === 'aGk='` },
  { name: 'require lodash', code: `
    const l = require('lodash')
    tests['isEqual'] = l.isEqual({ a: [1] }, { a: [1] })
    tests['uniq'] = l.uniq([1, 1, 2]).length === 2` },
  { name: 'require uuid', code: `tests['v4'] = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(require('uuid').v4())` },
  { name: 'require atob and btoa', code: `
    tests['btoa'] = require('btoa')('hi') === 'aGk='
    tests['atob'] = require('atob')('aGk=') === 'hi'` },
  { name: 'require of an unknown module fails the script', code: `require('no-such-module')` },
]

let server: { base: string; close: () => Promise<void> }
let closedBase: string
let peer: PeerContext

const withBase = (code: string) => code.replaceAll('BASE', server.base).replaceAll('CLOSED', closedBase)

function contextOf(c: Case): ScriptContext {
  const phase = c.phase ?? 'post'
  return phaseContext(phase, {
    info: { requestName: 'Get item', requestId: '00000000000000aa', iteration: 1, iterationCount: 3 },
    vars: structuredClone(vars),
    request: structuredClone(request),
    ...(phase === 'post' ? { response: c.response ?? jsonResponse } : {}),
  })
}

/** A scope's values after the changes, the way the host writes them back. */
function applied(values: Record<string, string> | null, changes: VariableChanges): Record<string, string> {
  const out = changes.cleared ? {} : { ...(values ?? {}) }
  for (const name of changes.unset) delete out[name]
  return Object.assign(out, changes.set)
}

/** Runs one phase of our sandbox: by default its phase runner in this thread. */
type OurRunner = typeof runPhase

async function ours(c: Case, ctx = contextOf(c), run: OurRunner = runPhase): Promise<Report> {
  const r = await run([{ source: 'Request', code: withBase(c.code) }], ctx, loopbackSender)
  return {
    tests: r.tests.map((t) => ({ name: t.name, passed: t.passed, skipped: t.skipped === true })),
    vars: {
      globals: applied(ctx.vars.globals, r.changes.globals),
      collection: applied(ctx.vars.collection, r.changes.collection),
      environment: applied(ctx.vars.environment, r.changes.environment),
      local: r.local,
    },
    nextRequest: r.nextRequest,
    skipped: r.skipped === true,
    failed: r.error !== undefined,
    texts: { ...Object.fromEntries(r.tests.map((t) => [t.name, t.error])), '(script)': r.error },
  }
}

/** The peer's value as text: a text unchanged, anything else as JSON. */
const asText = (v: unknown) => (typeof v === 'string' ? v : JSON.stringify(v))
const scopeValues = (s: PeerScope) => Object.fromEntries(s.values.map((v) => [v.key, asText(v.value)]))
const peerRows = (o: Record<string, string> | null) => Object.entries(o ?? {}).map(([key, value]) => ({ key, value }))

/** The peer's form of a sandbox response. */
const peerResponse = (r: SandboxResponse) => ({
  code: r.code,
  status: r.status,
  header: r.headers.map(([key, value]) => ({ key, value })),
  body: r.body,
  responseTime: r.responseTime,
  responseSize: r.responseSize,
})

/** The peer's request turned into a send like ours. */
function peerSend(json: unknown): WireRequest {
  const r = new sdk.Request(json)
  const body = r.body
  const plain: Record<string, unknown> = {
    url: r.url.toString(),
    method: r.method,
    header: r.headers.all(),
  }
  if (body?.mode === 'raw') plain.body = { mode: 'raw', raw: body.raw }
  if (body?.mode === 'urlencoded') plain.body = { mode: 'urlencoded', urlencoded: body.urlencoded?.all() }
  if (body?.mode === 'graphql') plain.body = { mode: 'graphql', graphql: body.graphql }
  return hostRequest(plain)
}

let runs = 0
function theirs(c: Case, ctx = contextOf(c)): Promise<Report> {
  const id = `case-${++runs}`
  const assertions: PeerAssertion[] = []
  let skipped = false
  peer.on(`execution.assertion.${id}`, (_cursor: unknown, list: PeerAssertion[]) => assertions.push(...list))
  peer.on(`execution.skipRequest.${id}`, () => (skipped = true))
  peer.on(`execution.request.${id}`, (_cursor: unknown, _id: string, eventId: string, req: unknown) => {
    Promise.resolve()
      .then(() => loopbackSend(peerSend(req)))
      .then(
        (res) => peer.dispatch(`execution.response.${id}`, eventId, null, peerResponse(res)),
        (e: unknown) => peer.dispatch(`execution.response.${id}`, eventId, { message: String(e) }, null),
      )
  })
  const cookies = (c.response ?? jsonResponse).headers
    .filter(([n]) => n === 'set-cookie')
    .map(([, v]) => {
      const [name, value] = v.split(';')[0].split('=')
      return { name, value, domain: '127.0.0.1', path: '/' }
    })
  const context = {
    globals: peerRows(ctx.vars.globals),
    collectionVariables: peerRows(ctx.vars.collection),
    environment: { name: ctx.vars.environmentName, values: peerRows(ctx.vars.environment) },
    _variables: peerRows(ctx.vars.local),
    data: ctx.vars.data,
    request: { ...ctx.request, header: ctx.request.headers, body: { mode: 'raw', raw: ctx.request.body.raw } },
    ...(ctx.response ? { response: peerResponse(ctx.response), cookies: c.peerJar === false ? [] : cookies } : {}),
  }
  const target = { listen: ctx.phase === 'pre' ? 'prerequest' : 'test', script: { exec: withBase(c.code) } }
  const legacy = { _itemName: ctx.info.requestName, _itemId: ctx.info.requestId }
  const cursor = { iteration: ctx.info.iteration, cycles: ctx.info.iterationCount }
  return new Promise((resolve, reject) =>
    peer.execute(target, { id, context, legacy, cursor }, (err, result) => {
      try {
      for (const e of ['assertion', 'skipRequest', 'request']) peer.removeAllListeners(`execution.${e}.${id}`)
      const tests = new Map<string, Report['tests'][number]>()
      for (const a of assertions) tests.set(a.name, { name: a.name, passed: a.passed, skipped: a.skipped === true })
      resolve({
        tests: [...tests.values()],
        vars: {
          globals: scopeValues(result.globals),
          collection: scopeValues(result.collectionVariables),
          environment: scopeValues(result.environment),
          local: scopeValues(result._variables),
        },
        nextRequest: result.return?.nextRequest as Report['nextRequest'],
        skipped,
        failed: err !== null,
        texts: { ...Object.fromEntries(assertions.map((a) => [a.name, a.error?.message ?? undefined])), '(script)': err?.message },
      })
      } catch (e) { reject(e) }
    }),
  )
}

const outcome = (t: Report['tests'][number] | undefined) =>
  t === undefined ? 'missing' : t.skipped ? 'skipped' : t.passed ? 'passed' : 'failed'

/** Where two reports differ, one sentence each. Tests are matched by name, since the peer reports
 * asynchronous tests when they complete. */
function differences(a: Report, b: Report): string[] {
  const out: string[] = []
  const names = [...new Set([...a.tests, ...b.tests].map((t) => t.name))]
  for (const name of names) {
    const [x, y] = [outcome(a.tests.find((t) => t.name === name)), outcome(b.tests.find((t) => t.name === name))]
    if (x !== y) out.push(`test '${name}': ours ${x}, peer ${y}`)
  }
  for (const scope of ['globals', 'collection', 'environment', 'local'] as const)
    if (JSON.stringify(sorted(a.vars[scope])) !== JSON.stringify(sorted(b.vars[scope])))
      out.push(`${scope}: ours ${JSON.stringify(sorted(a.vars[scope]))}, peer ${JSON.stringify(sorted(b.vars[scope]))}`)
  for (const key of ['nextRequest', 'skipped', 'failed'] as const)
    if (a[key] !== b[key]) out.push(`${key}: ours ${String(a[key])}, peer ${String(b[key])}`)
  return out
}
const sorted = (o: Record<string, string>) => Object.fromEntries(Object.entries(o).sort(([x], [y]) => x.localeCompare(y)))

beforeAll(async () => {
  server = await startEchoServer()
  const closed = await startEchoServer()
  closedBase = closed.base
  await closed.close()
  peer = await new Promise<PeerContext>((ok, fail) =>
    Sandbox.createContext({ timeout: 20000 }, (e, ctx) => (e ? fail(e) : ok(ctx))),
  )
  // The hook waits as long as the peer's own start may take; the bound only proves no hang.
}, 60_000)
afterAll(async () => {
  peer?.dispose()
  await server?.close()
})

/** Scripts where we differ from the peer on purpose, each with the exact differences. */
const deliberate: Array<Case & { differs: string[] }> = [
  { name: 'variables are stored as text, the peer keeps their types', code: `
    pm.globals.set('n', 5)
    pm.test('a number set reads back as', () => pm.expect(pm.globals.get('n')).to.equal('5'))
    pm.test('a data number through pm.variables', () => pm.expect(pm.variables.get('num')).to.equal('3'))`,
    differs: ["test 'a number set reads back as': ours passed, peer failed", "test 'a data number through pm.variables': ours passed, peer failed"] },
  { name: 'a local variable set without a value holds "undefined"', code: `pm.variables.set('nothing')`,
    differs: ['local: ours {"l":"L","nothing":"undefined"}, peer {"l":"L"}'] },
  { name: 'pm.cookies are the Set-Cookie headers of this response; the peer reads its cookie jar', peerJar: false, code: `
    pm.test('from the response', () => pm.expect(pm.cookies.get('session')).to.equal('xyz'))`,
    differs: ["test 'from the response': ours passed, peer failed"] },
  { name: 'cookie names compare exactly', code: `pm.test('names are exact', () => pm.expect(pm.cookies.has('A')).to.be.false)`,
    differs: ["test 'names are exact': ours passed, peer failed"] },
  { name: 'a script request answer carries its own cookies', code: `
    const res = await pm.sendRequest('BASE/cookies')
    pm.test('two', () => pm.expect(res.cookies.count()).to.equal(2))`,
    differs: ["test 'two': ours passed, peer failed"] },
  { name: 'a script request answer has the assertion shorthands', code: `
    const res = await pm.sendRequest('BASE/echo')
    pm.test('shorthand', () => res.to.have.status(200))`,
    differs: ["test 'shorthand': ours passed, peer failed"] },
  { name: 'iterationData cannot be changed', code: `
    pm.iterationData.unset('str')
    pm.test('still there', () => pm.expect(pm.iterationData.get('str')).to.equal('S'))`,
    differs: ["test 'still there': ours passed, peer failed"] },
  { name: 'ok of a response is any 2xx; the peer wants the reason OK', response: withStatus(201), code: `
    pm.test('ok', () => pm.response.to.be.ok)`,
    differs: ["test 'ok': ours passed, peer failed"] },
  { name: 'responseTime gives a maximum; the peer wants the exact time', code: `
    pm.test('within', () => pm.response.to.have.responseTime(100))`,
    differs: ["test 'within': ours passed, peer failed"] },
  { name: 'the html and xml content properties are ours', response: withStatus(404), code: `
    pm.test('html', () => pm.response.to.be.html)
    pm.test('not xml', () => pm.response.to.not.be.xml)`,
    differs: ["test 'html': ours passed, peer failed", "test 'not xml': ours passed, peer failed"] },
  { name: 'a disabled request header is not there', phase: 'pre', code: `
    pm.test('has', () => pm.expect(pm.request.headers.has('X-Off')).to.be.false)
    pm.test('getHeaders', () => pm.expect(pm.request.getHeaders()).to.eql({ Accept: 'application/json', 'X-Trace': 'one' }))`,
    differs: ["test 'has': ours passed, peer failed", "test 'getHeaders': ours passed, peer failed"] },
  { name: 'the older request parameter keeps header names as written', phase: 'pre', code: `
    tests['as written'] = request.headers.Accept === 'application/json'`,
    differs: ["test 'as written': ours passed, peer failed"] },
  { name: 'a failed promise of an async test fails the test', code: `
    pm.test('async fails', async () => { await new Promise((r) => setTimeout(r, 5)); pm.expect(1).to.equal(2) })`,
    differs: ["test 'async fails': ours failed, peer passed"] },
  { name: 'pm.require is the module function', code: `tests['same'] = pm.require('lodash').VERSION === _.VERSION`,
    differs: ["test 'same': ours passed, peer missing", 'failed: ours false, peer true'] },
  { name: 'skipRequest in a post-response script does nothing; the peer throws', code: `pm.execution.skipRequest()`,
    differs: ['failed: ours false, peer true'] },
  { name: 'one takes the first item of a name; the peer takes the last', code: `
    pm.test('first', () => pm.expect(pm.response.headers.one('x-dup').value).to.equal('one'))`,
    differs: ["test 'first': ours passed, peer failed"] },
  { name: 'an empty query value is written without "="', phase: 'pre', code: `
    pm.request.url.update('http://127.0.0.1/p?a=&b')
    pm.test('query', () => pm.expect(pm.request.url.getQueryString()).to.equal('a&b'))`,
    differs: ["test 'query': ours passed, peer failed"] },
]

describe('the script API beside postman-sandbox', () => {
  it('has at least 60 scripts in its table', () => expect(cases.length).toBeGreaterThanOrEqual(60))

  it.each(cases.map((c) => [c.name, c] as const))('%s', async (_name, c) => {
    expect(differences(await ours(c), await theirs(c))).toEqual([])
  })

  it('words status failures as the peer does, and the other failures as listed', async () => {
    const same = (text: string) => [text, text] as const
    const rows: Array<[string, Case, readonly [string, string]]> = [
      ['t', { name: 'status code', code: `pm.test('t', () => pm.response.to.have.status(201))` }, same('expected response to have status code 201 but got 200')],
      ['t', { name: 'status reason', code: `pm.test('t', () => pm.response.to.have.status('Created'))` }, same("expected response to have status reason 'Created' but got 'OK'")],
      ['t', { name: 'header value', code: `pm.test('t', () => pm.response.to.have.header('X-Dup', 'one'))` },
        ["expected response header X-Dup to be 'one' but got 'two'", "expected 'X-Dup' response header to be 'one' but got 'two'"]],
      ['t', { name: 'missing header', code: `pm.test('t', () => pm.response.to.have.header('X-None'))` },
        ['expected response to have header X-None', "expected response to have header with key 'X-None'"]],
      ['t', { name: 'ok of a 404', response: withStatus(404), code: `pm.test('t', () => pm.response.to.be.ok)` },
        ['expected response to be OK (2xx) but got 404', "expected response to have status reason 'OK' but got 'NOT FOUND'"]],
      ['t', { name: 'jsonBody of HTML', response: withStatus(404), code: `pm.test('t', () => pm.response.to.have.jsonBody())` },
        ['expected response to have a JSON body', "expected response body to be a valid json but got error Unexpected token '<' at 1:1"]],
      ['t', { name: 'json() of HTML', response: withStatus(404), code: `pm.test('t', () => pm.response.json())` },
        [`Response body is not valid JSON: ${jsonError('<p>missing</p>')}`, "Unexpected token '<' at 1:1\n<p>missing</p>\n^"]],
      ['t', { name: 'jsonBody path', code: `pm.test('t', () => pm.response.to.have.jsonBody('items[0].id', 8))` },
        ["expected JSON body path 'items[0].id' to equal 8 but got 7", 'expected response body json at "items[0].id" to contain 8 but got 7']],
      ['t', { name: 'response time', code: `pm.test('t', () => pm.response.to.have.responseTime(10))` },
        ['expected response time 42ms to be at most 10ms', 'expected response to have a valid response time but got 42']],
      ['t', { name: 'a response assertion on a plain object', code: `pm.test('t', () => pm.expect({}).to.be.notFound)` },
        ['TypeError: This assertion works on pm.response or a pm.sendRequest response', 'expecting a postman response object but got {}']],
      ['(script)', { name: 'an unknown module', code: `require('no-such-module')` },
        ["Request: Module 'no-such-module' isn't available in Zembra scripts. Available: chai, crypto-js, lodash, uuid, atob, btoa.", "Cannot find module 'no-such-module'"]],
    ]
    for (const [test, c, [mine, peers]] of rows) {
      expect((await ours(c)).texts[test], c.name).toBe(mine)
      expect((await theirs(c)).texts[test], c.name).toBe(peers)
    }
  })

  it.each(deliberate.map((c) => [c.name, c] as const))('differs on purpose: %s', async (_name, c) => {
    expect(differences(await ours(c), await theirs(c))).toEqual(c.differs)
  })
})

// Rows that cover the libraries, script requests, waiting, run control and failures, run in the
// bundled worker entry on a thread of its own, as the window runs them.
const throughWorker = [
  'status by code and by reason',
  'request header changes',
  'async tests with a callback and a promise',
  'a failing assertion outside a test fails the script',
  'sendRequest with a callback',
  'sendRequest not awaited is still waited for',
  'sendRequest to a closed port fails into the callback',
  'skipRequest in a pre-request script',
  'tests entries become results',
  'require chai',
  'require crypto-js',
  'require lodash',
]

describe('the script API in the bundled worker beside postman-sandbox', () => {
  let inWorker: OurRunner
  beforeAll(async () => {
    const { factory } = await nodeSandboxFactory()
    inWorker = (scripts, ctx, send) => runInWorker(factory, scripts, ctx, send ?? loopbackSender)
  })

  it.each(throughWorker.map((name) => [name, cases.find((c) => c.name === name)] as const))('%s', async (name, c) => {
    expect(c, name).toBeDefined()
    expect(differences(await ours(c!, contextOf(c!), inWorker), await theirs(c!))).toEqual([])
  })
})
