// The API of one phase, run the way the worker runs scripts.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { loopbackSender, phaseContext, runPhase, startEchoServer } from '../../testing/script-phase'
import { SCRIPT_PARAMETER_NAMES, createPhaseApi, plainScriptRequest } from '.'
import { PropertyList } from './property-list'
import { ScriptUrl } from './script-url'
import type { SandboxResponse, ScriptContext } from './types'

const response: SandboxResponse = {
  code: 201,
  status: 'Created',
  headers: [
    ['Content-Type', 'application/json'],
    ['x-a', '1'],
    ['X-A', '2'],
  ],
  body: '{"id":7}',
  responseTime: 9,
  responseSize: 8,
}

const run = (code: string, ctx: ScriptContext = phaseContext('post', { response }), send = loopbackSender) =>
  runPhase([{ source: 'Request', code }], ctx, send)

let server: { base: string; close: () => Promise<void> }
beforeAll(async () => {
  server = await startEchoServer()
})
afterAll(() => server.close())

describe('the script parameters', () => {
  it('are the 17 names in their fixed order, each bound to its value', async () => {
    expect(SCRIPT_PARAMETER_NAMES).toEqual([
      'pm', 'insomnia', 'postman', 'console', 'require', 'tests', 'responseBody', 'responseCode', 'responseHeaders',
      'responseTime', 'environment', 'globals', 'data', 'iteration', 'request', '_', 'CryptoJS',
    ])
    const ctx = phaseContext('post', { response })
    ctx.vars = { ...ctx.vars, globals: { g: '1' }, environment: { e: '2' }, data: { n: 3 } }
    ctx.info = { ...ctx.info, iteration: 4 }
    ctx.request = { ...ctx.request, headers: [{ key: 'A', value: 'b' }, { key: 'Off', value: 'x', disabled: true }], body: { ...ctx.request.body, raw: 'text' } }
    const r = await run(
      `
      tests.same = pm === insomnia && pm.environment === insomnia.environment
      tests.body = responseBody === '{"id":7}'
      tests.code = JSON.stringify(responseCode) === '{"code":201,"name":"Created","detail":"Created"}'
      tests.headers = JSON.stringify(responseHeaders) === '{"Content-Type":"application/json","x-a":"1","X-A":"2"}'
      tests.time = responseTime === 9
      environment.e = 'changed'; globals.g = 'changed'
      tests.copies = pm.environment.get('e') === '2' && pm.globals.get('g') === '1'
      tests.data = data.n === 3 && iteration === 4
      tests.request = JSON.stringify(request) === '{"url":"http://127.0.0.1/items","method":"GET","headers":{"A":"b"},"data":"text"}'
      tests.libraries = _.VERSION === '4.17.21' && typeof CryptoJS.HmacSHA256 === 'function' && require === pm.require
      tests.console = typeof console.log === 'function'`,
      ctx,
    )
    expect(r.tests.filter((t) => !t.passed)).toEqual([])
    expect(r.tests).toHaveLength(10)
  })

  it('in the pre phase have no response, and pm has no response member', async () => {
    const r = await run(
      `tests.none = [responseBody, responseCode, responseHeaders, responseTime].every((v) => v === undefined)
       tests.member = !('response' in pm) && pm.cookies.count() === 0 && postman.getResponseHeader('x') === undefined
       tests.info = pm.info.eventName === 'prerequest' && pm.info.requestName === 'Get item'
       tests.location = pm.execution.location.current === 'Get item' && pm.execution.location[0] === 'Get item'`,
      phaseContext('pre'),
    )
    expect(r.tests.every((t) => t.passed)).toBe(true)
  })
})

describe('tests', () => {
  it('keep the order of declaration, and the tests object comes after', async () => {
    const r = await run(`
      tests['legacy pass'] = 1
      tests['legacy fail'] = ''
      pm.test('late', (done) => setTimeout(done, 10))
      pm.test('sync fail', () => { throw new RangeError('far') })
      pm.test.skip('skipped', () => { throw new Error('ran') })
      pm.test('no function')
      pm.test(42, () => pm.expect(1).to.equal(2))
      pm.test('promise fail', () => Promise.reject(new Error('nope')))
      pm.test('callback error', (done) => done('plain text'))
      pm.test('callback then throw', (done) => { done(); throw new Error('after') })
      pm.test('async with callback', async (done) => { throw new TypeError('inner') })
      pm.test('throws nothing much', (done) => { throw 0 })`)
    expect(r.tests).toEqual([
      { name: 'late', passed: true },
      { name: 'sync fail', passed: false, error: 'RangeError: far' },
      { name: 'skipped', passed: false, skipped: true },
      { name: 'no function', passed: false, skipped: true },
      { name: '42', passed: false, error: 'expected 1 to equal 2' },
      { name: 'promise fail', passed: false, error: 'nope' },
      { name: 'callback error', passed: false, error: 'plain text' },
      { name: 'callback then throw', passed: false, error: 'after' },
      { name: 'async with callback', passed: false, error: 'TypeError: inner' },
      { name: 'throws nothing much', passed: false, error: '0' },
      { name: 'legacy pass', passed: true },
      { name: 'legacy fail', passed: false },
    ])
    expect(r.error).toBeUndefined()
  })

  it('a failed assertion outside a test ends the script with its message', async () => {
    const r = await run(`pm.globals.set('a', '1'); pm.expect(pm.response).to.have.status(200); pm.globals.set('b', '2')`)
    expect(r.error).toBe('Request: expected response to have status code 200 but got 201')
    expect(r.changes.globals.set).toEqual({ a: '1' })
  })
})

describe('variables through pm', () => {
  it('report changes per scope and the local variables', async () => {
    const ctx = phaseContext('post', { response })
    ctx.vars = { ...ctx.vars, globals: { g: '1' }, local: { carried: 'yes' } }
    const r = await run(
      `pm.environment.clear(); pm.environment.set('only', {a: 1}); pm.globals.unset('g'); pm.collectionVariables.set('c')
       pm.variables.set('loc', 5); postman.setGlobalVariable('lg', true)`,
      ctx,
    )
    expect(r.changes).toEqual({
      globals: { set: { lg: 'true' }, unset: ['g'], cleared: false },
      collection: { set: { c: '' }, unset: [], cleared: false },
      environment: { set: { only: '{"a":1}' }, unset: [], cleared: true },
    })
    expect(r.local).toEqual({ carried: 'yes', loc: '5' })
  })

  it('writing the environment while none is active warns and records nothing', async () => {
    const ctx = phaseContext('post', { response })
    ctx.vars = { ...ctx.vars, environment: null, environmentName: '' }
    const r = await run(`pm.environment.set('a', '1'); postman.clearEnvironmentVariables(); tests.read = pm.environment.get('a') === undefined`, ctx)
    expect(r.changes.environment).toEqual({ set: {}, unset: [], cleared: false })
    expect(r.logs).toEqual(
      Array(2).fill({ level: 'warn', phase: 'post', source: 'Request', text: 'No environment is active, so the change was not saved.' }),
    )
    expect(r.tests).toEqual([{ name: 'read', passed: true }])
  })
})

describe('the request of a pre phase', () => {
  it('comes back unchanged when scripts only read it', async () => {
    const ctx = phaseContext('pre')
    const r = await run(`pm.request.headers.get('x'); pm.request.url.getHost(); String(pm.request.url)`, ctx)
    expect(r.requestChanged).toBe(false)
    expect(r.request).toEqual({ ...ctx.request, body: { ...ctx.request.body } })
  })

  it('comes back serialised when scripts change it', async () => {
    const r = await run(`pm.request.url.addQueryParams('q=1'); pm.request.method = 'put'; pm.request.body.update('x')`, phaseContext('pre'))
    expect(r.requestChanged).toBe(true)
    expect([r.request?.url, r.request?.method, r.request?.body.mode, r.request?.body.raw]).toEqual([
      'http://127.0.0.1/items?q=1', 'PUT', 'text', 'x',
    ])
  })

  it('is not reported after a post phase', async () => {
    expect((await run(`pm.request.method = 'PUT'`)).request).toBeUndefined()
  })
})

describe('run control', () => {
  it.each([
    ['pre', `pm.execution.setNextRequest('a'); postman.setNextRequest(7)`, { nextRequest: '7' }],
    ['pre', `pm.execution.setNextRequest('a'); pm.execution.setNextRequest(null)`, { nextRequest: null }],
    ['pre', `pm.execution.skipRequest()`, { skipped: true }],
    ['post', `pm.execution.skipRequest()`, {}],
    ['post', ``, {}],
  ] as const)('%s: %s', async (phase, code, want) => {
    const r = await run(code, phase === 'pre' ? phaseContext('pre') : phaseContext('post', { response }))
    expect({ nextRequest: r.nextRequest, skipped: r.skipped }).toEqual({ nextRequest: undefined, skipped: undefined, ...want })
    expect('nextRequest' in r).toBe('nextRequest' in want)
  })
})

describe('script requests', () => {
  it('resolve the promise and call the callback with a response object', async () => {
    const r = await run(`
      const res = await pm.sendRequest('${server.base}/a', (err, res) => { tests.callback = err === null && res.code === 200 })
      tests.promise = res.json().path === '/a' && res.to !== undefined
      const plain = await pm.sendRequest({ url: new URL('${server.base}/b'), header: new (pm.request.headers.constructor)(), method: 'delete' })
      tests.plain = plain.json().method === 'DELETE'`)
    expect(r.tests).toEqual([
      { name: 'callback', passed: true },
      { name: 'promise', passed: true },
      { name: 'plain', passed: true },
    ])
  })

  it('failures reach the callback, which gets null as the promise value, or the promise', async () => {
    const r = await run(`
      const v = await pm.sendRequest({ method: 'GET' }, (err, res) => { tests[err.message] = res === null })
      tests['callback form resolves to null'] = v === null
      try { await pm.sendRequest({}) } catch (e) { tests['promise: ' + e.message] = e instanceof Error }`)
    expect(r.tests).toEqual([
      { name: 'pm.sendRequest needs a URL', passed: true },
      { name: 'callback form resolves to null', passed: true },
      { name: 'promise: pm.sendRequest needs a URL', passed: true },
    ])
    expect(r.error).toBeUndefined()
  })

  it('are waited for when not awaited, and a throwing callback does not end the phase', async () => {
    const r = await run(`
      pm.sendRequest('${server.base}/slow', (err, res) => { pm.test('inside', () => pm.expect(res).to.have.status(200)) })
      pm.sendRequest('${server.base}/x', () => { throw new Error('in the callback') })`)
    expect(r.tests).toEqual([{ name: 'inside', passed: true }])
    expect(r.error).toBeUndefined()
    expect(r.logs).toEqual([{ level: 'error', phase: 'post', source: 'Request', text: 'Error in the pm.sendRequest callback: in the callback' }])
  })

  it.each([
    ['given the answer, throwing a type error', `pm.sendRequest('BASE/x', (err, res) => res.nothing.here)`, undefined,
      "Error in the pm.sendRequest callback: TypeError: Cannot read properties of undefined (reading 'here')"],
    ['given the failure, throwing a text', `pm.sendRequest({}, (err) => { throw 'no ' + err.message })`, undefined,
      'Error in the pm.sendRequest callback: no pm.sendRequest needs a URL'],
    ['waited for by the script, which it then stops', `await pm.sendRequest('BASE/x', () => { throw new RangeError('late') }); pm.test('not reached', () => {})`,
      'Request: RangeError: late', 'Error in the pm.sendRequest callback: RangeError: late'],
  ])('log the error of a callback %s as an error of the script', async (_what, code, error, logged) => {
    const r = await run(code.replaceAll('BASE', server.base))
    expect(r.error).toBe(error)
    expect(r.tests).toEqual([])
    expect(r.logs).toEqual([{ level: 'error', phase: 'post', source: 'Request', text: logged }])
  })

  it('the host gets plain data: a URL object as text, a header list as its items', () => {
    const header = new PropertyList([{ key: 'A', value: '1' }, { key: 'B', value: '2', disabled: true }], true)
    expect(plainScriptRequest({ url: new ScriptUrl('http://h/p?q=1'), header, body: { mode: 'raw', raw: 'x', fn: () => 1, u: undefined } })).toEqual({
      url: 'http://h/p?q=1',
      header: [{ key: 'A', value: '1' }, { key: 'B', value: '2', disabled: true }],
      body: { mode: 'raw', raw: 'x' },
    })
    expect(plainScriptRequest('http://h/')).toBe('http://h/')
    expect(plainScriptRequest({ method: 'GET' })).toEqual({ method: 'GET' })
  })

  it('send exactly what the script described: no references resolved', async () => {
    const sent: unknown[] = []
    const api = createPhaseApi(phaseContext('pre'), {
      console: {},
      sendRequest: async (req) => {
        sent.push(req)
        return response
      },
      track: () => {},
      currentSource: () => 'Request',
      logError: () => {},
    })
    const pm = api.params[0] as { sendRequest(r: unknown): Promise<{ code: number }> }
    expect((await pm.sendRequest({ url: '{{host}}/x', header: ['X-A: {{v}}'] })).code).toBe(201)
    expect(sent).toEqual([{ url: '{{host}}/x', header: ['X-A: {{v}}'] }])
  })
})

describe('require', () => {
  it.each([
    [`require('uuid').v4()`, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/],
    [`require('btoa')('hi') + require('atob')('aGk=')`, /^aGk=hi$/],
    [`require('crypto-js').HmacSHA256('message', 'key').toString()`, /^6e9ef29b75fffc5b7abae527d58fdadb2fe42e7219011976917343065f58ed4a$/],
    [`require('lodash').get({ a: [{ b: 1 }] }, 'a[0].b')`, /^1$/],
  ])('%s', async (expr, shape) => {
    const r = await run(`console.log(${expr})`)
    expect(r.logs[0]?.text).toMatch(shape)
  })

  it('names the six modules when asked for another', async () => {
    const r = await run(`require('fs')`)
    expect(r.error).toBe("Request: Module 'fs' isn't available in Zembra scripts. Available: chai, crypto-js, lodash, uuid, atob, btoa.")
  })
})
