import { beforeAll, describe, expect, it, vi } from 'vitest'
import type { HttpResponse, SendRequest } from '../api/wire'
import { newRequest, newRow } from '../model/factories'
import { defaultSettings } from '../model/settings'
import { nodeSandboxFactory } from '../testing/node-sandbox'
import { emptyResult, toScriptRequest, toScriptResponse } from './context'
import { createScriptHost, scriptSendArgument, type SandboxWorker, type SandboxWorkerFactory } from './host'
import { maxPhaseLogChars, maxPhaseLogs } from './log-limit'
import type { ScriptContext, ScriptSource } from './records'
import { fromScriptRequest } from './write-back'

const settings = defaultSettings()

function context(fields: Partial<ScriptContext> = {}, request = newRequest({ name: 'R', url: 'http://127.0.0.1:9/p' })): ScriptContext {
  return {
    phase: 'pre',
    info: { requestName: request.name, requestId: request.id, iteration: 0, iterationCount: 1 },
    vars: { globals: { g: '1' }, collection: {}, environment: { e: 'x' }, environmentName: 'Env', data: {}, local: { carried: 'yes' } },
    request: toScriptRequest(request),
    ...fields,
  }
}

const request = (code: string, source = 'Request'): ScriptSource[] => [{ source, code }]

const reply = (over: Partial<HttpResponse> = {}): HttpResponse => ({
  status: 200, statusText: 'OK', httpVersion: '1.1', url: 'http://127.0.0.1:9/', headers: [['X-A', '1']], requestHeaders: [],
  bodyText: '{"ok":true}', bodyBase64: null, contentType: 'application/json', size: 11, headersSize: 0, truncated: false,
  timeMs: 3, ttfbMs: 1, redirects: [], remoteAddr: '127.0.0.1:9', viaProxy: false, ...over,
})

describe('the script host with the real worker entry', () => {
  let factory: SandboxWorkerFactory
  let started: () => number
  const sent: SendRequest[] = []
  const host = () =>
    createScriptHost({
      createWorker: factory,
      send: async (req) => {
        sent.push(req)
        if (req.url.includes('refuse')) throw 'Could not connect: refused'
        return reply()
      },
    })

  beforeAll(async () => {
    ;({ factory, started } = await nodeSandboxFactory())
  })

  it('starts no worker for a phase without scripts and gives back the local variables', async () => {
    const before = started()
    const ctx = context()
    expect(await host().runScripts([], ctx, { settings })).toEqual(emptyResult({ carried: 'yes' }))
    expect(started()).toBe(before)
  })

  it('runs the scripts in order, one worker per phase, and reports their changes, tests and logs', async () => {
    const before = started()
    const scripts: ScriptSource[] = [
      { source: 'Collection “C”', code: 'console.log("c", pm.globals.get("g")); pm.globals.set("g", 2)' },
      { source: 'Folder “F”', code: '   \n\t ' },
      { source: 'Request', code: 'console.info(pm.globals.get("g")); pm.environment.set("e", {a: 1}); pm.variables.set("l"); tests["t"] = 1' },
    ]
    const result = await host().runScripts(scripts, context(), { settings })
    expect(started()).toBe(before + 1)
    expect(result.error).toBeUndefined()
    expect(result.logs).toEqual([
      { level: 'log', phase: 'pre', source: 'Collection “C”', text: 'c 1' },
      { level: 'info', phase: 'pre', source: 'Request', text: '2' },
    ])
    expect(result.changes.globals).toEqual({ set: { g: '2' }, unset: [], cleared: false })
    expect(result.changes.environment.set).toEqual({ e: '{"a":1}' })
    expect(result.local).toEqual({ carried: 'yes', l: 'undefined' })
    expect(result.tests).toEqual([{ name: 't', passed: true }])
    expect(result.requestChanged).toBe(false)
  })

  it('stops at the time limit and applies nothing the scripts did before, keeping their log lines', async () => {
    const code = 'pm.globals.set("before", "1"); pm.test("early", () => {}); console.log("looping"); while (true) {}'
    // The limit counts from the worker's start, so it is generous: a heavily loaded machine has
    // taken over three seconds just to load the sandbox.
    const result = await host().runScripts(request(code), context(), { settings, timeoutMs: 8000 })
    expect(result.error).toBe('Scripts did not finish within 8 seconds and were stopped.')
    expect(result.logs.map((l) => l.text)).toEqual(['looping'])
    expect(result).toEqual({ ...emptyResult({ carried: 'yes' }, result.error), logs: result.logs, stopped: 'timed-out' })
  })

  it('applies nothing the scripts did when the phase is cancelled, keeping their log lines', async () => {
    const cancel = new AbortController()
    // The script's request tells the test that the script got that far; then it is cancelled.
    const cancelling = createScriptHost({ createWorker: factory, send: () => (cancel.abort(), new Promise(() => {})) })
    const code = 'pm.collectionVariables.set("c", "v"); console.warn("waiting"); await pm.sendRequest("http://127.0.0.1:9/")'
    const result = await cancelling.runScripts(request(code), context(), { settings, signal: cancel.signal })
    expect(result).toEqual({
      ...emptyResult({ carried: 'yes' }, 'Cancelled'),
      logs: [{ level: 'warn', phase: 'pre', source: 'Request', text: 'waiting' }],
      stopped: 'cancelled',
    })
    // Cancelled before it began: no worker, the same stop.
    expect(await cancelling.runScripts(request(code), context(), { settings, signal: cancel.signal })).toEqual({
      ...emptyResult({ carried: 'yes' }, 'Cancelled'),
      stopped: 'cancelled',
    })
  })

  it('sends script requests through the native send, each with a fresh id and the settings', async () => {
    sent.length = 0
    const code = `
      const r = await pm.sendRequest({ url: 'http://127.0.0.1:9/{{x}}', method: 'post', header: ['A: 1', { key: 'B', value: 2 }],
        body: { mode: 'graphql', graphql: { query: '{a}', variables: '{ "v": 12345678901234567890, "p": 1.10 }' } } })
      pm.sendRequest('http://127.0.0.1:9/refuse', (err, res) => { pm.test('refused', () => { if (res !== null) throw new Error('answered') }); console.log(err.message) })
      console.log(r.code, r.json().ok)`
    const result = await host().runScripts(request(code), context(), { settings })
    expect(result.error).toBeUndefined()
    expect(sent.map((s) => [s.method, s.url])).toEqual([['POST', 'http://127.0.0.1:9/{{x}}'], ['GET', 'http://127.0.0.1:9/refuse']])
    expect(sent[0].headers).toEqual([['A', '1'], ['B', '2'], ['Content-Type', 'application/json']])
    // Variables go out as written, white space out: no number rounded or respelled.
    expect(sent[0].body).toEqual({ type: 'text', content: '{"query":"{a}","variables":{"v":12345678901234567890,"p":1.10}}' })
    expect(sent[0].options.timeoutMs).toBe(settings.timeoutMs)
    expect(sent[0].id).toMatch(/^[0-9a-f]{16}$/)
    expect(sent[1].id).not.toBe(sent[0].id)
    // Not awaited, yet waited for: its callback's test and log are part of the result.
    expect(result.tests).toEqual([{ name: 'refused', passed: true }])
    expect(result.logs.map((l) => l.text).sort()).toEqual(['200 true', 'Could not connect: refused'])
  })

  it('logs an error thrown by a script request callback under the script that made the request, and runs on', async () => {
    sent.length = 0
    // The collection's script returns before the answer comes; the callback runs while the
    // request's own script is still waiting, yet its error belongs to the collection's script.
    const scripts: ScriptSource[] = [
      { source: 'Collection “C”', code: `pm.sendRequest('http://127.0.0.1:9/a', (err, res) => { pm.globals.set('seen', String(res.code)); null.token })` },
      { source: 'Request', code: `await new Promise((r) => setTimeout(r, 50)); pm.test('after', () => {}); pm.globals.set('ran', 'yes')` },
    ]
    const result = await host().runScripts(scripts, context(), { settings })
    expect(result.error).toBeUndefined()
    expect(result.logs).toEqual([
      { level: 'error', phase: 'pre', source: 'Collection “C”', text: expect.stringMatching(/^Error in the pm\.sendRequest callback: TypeError: Cannot read properties of null/) },
    ])
    expect(result.tests).toEqual([{ name: 'after', passed: true }])
    expect(result.changes.globals.set).toEqual({ seen: '200', ran: 'yes' })
  })

  it.each([
    ['a kind of its own', 'postMessage({ type: "hello" })'],
    ['a "done" without a result', 'postMessage({ type: "done", result: "all passed" })'],
    ['a "done" with a log of no known level', `postMessage({ type: "done", result: { changes: { globals: { set: {}, unset: [], cleared: false },
      collection: { set: {}, unset: [], cleared: false }, environment: { set: {}, unset: [], cleared: false } }, local: {},
      requestChanged: false, tests: [], logs: [{ level: 'shout', phase: 'pre', source: 'x', text: 'y' }] } })`],
    ['a "send" without a valid id', 'postMessage({ type: "send", id: -1, request: "http://127.0.0.1:9/" })'],
    ['a progress whose lines are not a list', 'postMessage({ type: "progress", progress: { logs: "x" } })'],
  ])('refuses %s that a script posts, and writes nothing back', async (_what, code) => {
    sent.length = 0
    const result = await host().runScripts(request(`pm.globals.set("g", "changed"); ${code}; await new Promise(() => {})`), context(), { settings })
    expect(result.error).toMatch(/^Script sandbox failed: it sent a message that is not valid \(.+\)\.$/)
    expect(result.changes.globals.set).toEqual({})
    expect(sent).toEqual([])
  })

  it('turns the values of a forged "done" into text before they are written back', async () => {
    const code = `const none = { set: {}, unset: [], cleared: false }
      postMessage({ type: 'done', result: { changes: { globals: { set: { a: { deep: [1] }, b: 5, c: null }, unset: [], cleared: false },
        collection: none, environment: none }, local: { n: 1 }, requestChanged: false, tests: [], logs: [] } })
      await new Promise(() => {})`
    const result = await host().runScripts(request(code), context(), { settings })
    expect(result.error).toBeUndefined()
    expect(result.changes.globals.set).toEqual({ a: '{"deep":[1]}', b: '5', c: 'null' })
    expect(result.local).toEqual({ n: '1' })
  })

  describe('console output past the phase bounds', () => {
    /** A host whose worker factory counts the messages each phase's worker posts to the page. */
    const counting = () => {
      let messages = 0
      const counted: SandboxWorkerFactory = (expected) => {
        const worker = factory(expected)
        return {
          postMessage: (m) => worker.postMessage(m),
          terminate: () => worker.terminate(),
          get onerror() {
            return worker.onerror
          },
          set onerror(fn) {
            worker.onerror = fn
          },
          get onmessage() {
            return worker.onmessage
          },
          set onmessage(fn) {
            worker.onmessage = fn && ((event) => (messages++, fn(event)))
          },
        }
      }
      return { host: createScriptHost({ createWorker: counted, send: async () => reply() }), messages: () => messages }
    }

    it('keeps the first 1,000 of 100,000 lines and says how many more there were, in a few batched messages', async () => {
      const { host: bounded, messages } = counting()
      const result = await bounded.runScripts(request('for (let i = 0; i < 100000; i++) console.log("line " + i)'), context(), { settings })
      expect(result.error).toBeUndefined()
      expect(result.logs).toHaveLength(maxPhaseLogs + 1)
      expect(result.logs.slice(0, 3).map((l) => l.text)).toEqual(['line 0', 'line 1', 'line 2'])
      expect(result.logs[maxPhaseLogs - 1].text).toBe('line 999')
      expect(result.logs[maxPhaseLogs]).toEqual({ level: 'info', phase: 'pre', source: 'Request', text: '… 99000 more lines not shown' })
      // One message per batch, not one per line.
      expect(messages()).toBeLessThan(1000)
    })

    it('keeps lines up to 1 Mi characters, the last one cut, and counts the rest', async () => {
      const result = await host().runScripts(request('for (let i = 0; i < 300; i++) console.log(String(i % 10).repeat(10000))'), context(), { settings })
      const whole = Math.floor(maxPhaseLogChars / 10000)
      expect(result.logs).toHaveLength(whole + 2)
      expect(result.logs[whole].text).toBe(String(whole % 10).repeat(maxPhaseLogChars - whole * 10000) + '…')
      expect(result.logs.slice(0, whole + 1).reduce((n, l) => n + l.text.length, 0)).toBe(maxPhaseLogChars + 1)
      expect(result.logs[whole + 1].text).toBe(`… ${300 - whole - 1} more lines not shown`)
    })

    it('keeps the bounded lines and the count of a phase stopped by its time limit', async () => {
      const code = 'for (let i = 0; i < 100000; i++) console.warn("w" + i); while (true) {}'
      const result = await host().runScripts(request(code), context(), { settings, timeoutMs: 8000 })
      expect(result.error).toBe('Scripts did not finish within 8 seconds and were stopped.')
      expect(result.logs).toHaveLength(maxPhaseLogs + 1)
      expect(result.logs[0]).toEqual({ level: 'warn', phase: 'pre', source: 'Request', text: 'w0' })
      // The lines logged in the last moments before the loop may not have been counted yet.
      expect(result.logs[maxPhaseLogs].text).toMatch(/^… \d+ more lines not shown$/)
      expect(Number(result.logs[maxPhaseLogs].text.split(' ')[1])).toBeLessThanOrEqual(99000)
    })

    it('batches the lines left out after one line that fills the size bound', async () => {
      const { host: bounded, messages } = counting()
      const code = 'console.log("x".repeat(2 * 1024 * 1024)); for (let i = 0; i < 100000; i++) console.log(i)'
      const result = await bounded.runScripts(request(code), context(), { settings })
      expect(result.logs.map((l) => l.text.length)).toEqual([maxPhaseLogChars + 1, '… 100000 more lines not shown'.length])
      expect(messages()).toBeLessThan(1000)
    })

    it('cuts the logs of a "done" that a script posts itself', async () => {
      const code = `const none = { set: {}, unset: [], cleared: false }
        postMessage({ type: 'done', result: { changes: { globals: none, collection: none, environment: none }, local: {}, requestChanged: false,
          tests: [], logs: Array.from({ length: 5000 }, (_, i) => ({ level: 'log', phase: 'pre', source: 'Forged', text: 'f' + i })) } })
        await new Promise(() => {})`
      const result = await host().runScripts(request(code), context(), { settings })
      expect(result.logs).toHaveLength(maxPhaseLogs + 2)
      expect(result.logs[maxPhaseLogs + 1].text).toBe(`… ${5000 - maxPhaseLogs - 1} more lines not shown`)
    })
  })

  it('reports a thrown value without a prototype as the script error, not as a sandbox failure', async () => {
    const result = await host().runScripts(
      request('console.log(Object.create(null)); pm.globals.set("x", Object.create(null)); throw Object.create(null)'),
      context(),
      { settings },
    )
    expect(result.error).toBe('Request: [object Object]')
    expect(result.logs.map((l) => l.text)).toEqual(['{}'])
    expect(result.changes.globals.set).toEqual({ x: '{}' })
  })

  it('keeps "e=" in the query when a script changes only a header', async () => {
    const req = newRequest({ url: 'http://127.0.0.1:9/p?e=&f', params: [newRow('e', ''), newRow('f', '')], headers: [newRow('Old', '1')] })
    const ctx = context({}, req)
    const result = await host().runScripts(request('pm.request.headers.add({ key: "X-New", value: "2" })'), ctx, { settings })
    expect(result.requestChanged).toBe(true)
    expect(result.request?.url).toBe('http://127.0.0.1:9/p?e=&f')
    const mapped = fromScriptRequest(req, ctx.request, result.request!)
    expect(mapped.url).toBe(req.url)
    expect(mapped.params).toBe(req.params)
    expect(mapped.headers.map((h) => [h.key, h.value])).toEqual([['Old', '1'], ['X-New', '2']])
  })

  it('reports a worker that cannot start, and one that fails', async () => {
    const cannot = createScriptHost({ createWorker: () => { throw new Error('no threads') }, send: async () => reply() })
    expect((await cannot.runScripts(request('1'), context(), { settings })).error).toBe('Could not start the script sandbox: no threads')
    const result = await host().runScripts(request('setTimeout(() => { throw new Error("late") }); await new Promise(() => {})'), context(), { settings })
    expect(result.error).toMatch(/^Script sandbox failed: .*late/)
  })
})

describe('the send a script request asks for', () => {
  it.each([
    ['one "Name: value" text, as a list of one', 'Content-Type: application/json', [['Content-Type', 'application/json']]],
    ['one text without a space after the colon', 'X-A:1', [['X-A', '1']]],
    ['a list of texts and rows', ['X-A: 1', { key: 'X-B', value: 2 }, { key: 'X-C', value: 'off', disabled: true }], [['X-A', '1'], ['X-B', '2']]],
    ['one text of several lines, one header a line', 'X-A: 1\nX-B: 2\r\n\nX-C:3\n', [['X-A', '1'], ['X-B', '2'], ['X-C', '3']]],
    ['a list holding a text of two lines', ['X-A: 1\nX-B: 2', 'X-C: 3'], [['X-A', '1'], ['X-B', '2'], ['X-C', '3']]],
    ['a text that names no header', 'no colon here', []],
    ['a text whose colon comes first', ': x', []],
    ['an object name → value', { 'X-A': 1 }, [['X-A', '1']]],
  ])('takes headers from %s', (_what, header, want) => {
    expect(scriptSendArgument({ url: 'http://127.0.0.1:9/', header }, settings).headers).toEqual(want)
  })
})

describe('workers started ahead of their phase', () => {
  it('still give every phase a worker that no other phase used, and start the next one ahead', async () => {
    const { factory, started } = await nodeSandboxFactory()
    const host = createScriptHost({ createWorker: factory, send: async () => reply(), spareWorkers: 1 })
    const code = 'pm.globals.set("seen", typeof globalThis.left); globalThis.left = 1; Object.prototype.polluted = 1'
    const first = await host.runScripts(request(code), context(), { settings })
    // The phase's own worker, and the one started for the next phase.
    expect(started()).toBe(2)
    const second = await host.runScripts(request('pm.globals.set("proto", typeof ({}).polluted); ' + code), context(), { settings })
    expect(started()).toBe(3)
    expect([first.error, second.error]).toEqual([undefined, undefined])
    expect(first.changes.globals.set).toEqual({ seen: 'undefined' })
    expect(second.changes.globals.set).toEqual({ proto: 'undefined', seen: 'undefined' })
  })

  it('give the phase nothing of what a spare did while it waited', async () => {
    const { factory } = await nodeSandboxFactory()
    const host = createScriptHost({ createWorker: factory, send: async () => reply(), spareWorkers: 1 })
    // "a" is the variable the warm-up sets in its own phase.
    const code = 'pm.test("t", () => pm.expect(pm.variables.has("a")).to.equal(false)); console.log(pm.info.requestName)'
    const fresh = await host.runScripts(request(code), context(), { settings })
    // The spare has had time to load and warm up before it is taken.
    await new Promise((r) => setTimeout(r, 500))
    const taken = await host.runScripts(request(code), context(), { settings })
    expect(fresh.tests).toEqual([{ name: 't', passed: true }])
    expect(fresh.logs.map((l) => l.text)).toEqual([context().info.requestName])
    expect(taken).toEqual(fresh)
  })

  it('prepare each for a phase like the one just taken, and a phase takes one prepared for it first', async () => {
    const { factory } = await nodeSandboxFactory()
    const made: string[] = []
    const served: string[] = []
    const createWorker: SandboxWorkerFactory = (expected) => {
      const id = `w${made.length + 1}`
      made.push(`${id} ${expected}`)
      const worker = factory(expected)
      const post = worker.postMessage.bind(worker)
      worker.postMessage = (m) => {
        if (m.type === 'run') served.push(`${id} ${m.ctx.phase}`)
        post(m)
      }
      return worker
    }
    const host = createScriptHost({ createWorker, send: async () => reply(), spareWorkers: 2, spareIdleMs: 100 })
    const post = context({ phase: 'post', response: toScriptResponse(reply()) })
    for (const ctx of [context(), post, context(), post]) expect((await host.runScripts(request('1'), ctx, { settings })).error).toBeUndefined()
    // The first phase starts its own worker and two spares like it; the test phase finds none of
    // its kind and takes the oldest, and the spares follow the phases from then on.
    expect(made).toEqual(['w1 pre', 'w2 pre', 'w3 pre', 'w4 post', 'w5 pre', 'w6 post'])
    expect(served).toEqual(['w1 pre', 'w2 post', 'w3 pre', 'w4 post'])
  })

  it('keep spares of both kinds in the mix the phases come in while phases follow one another', async () => {
    const { factory } = await nodeSandboxFactory()
    const waiting: string[] = []
    const createWorker: SandboxWorkerFactory = (expected) => {
      const worker = factory(expected)
      const post = worker.postMessage.bind(worker)
      const entry = `${expected}`
      waiting.push(entry)
      worker.postMessage = (m) => {
        if (m.type === 'run') waiting.splice(waiting.indexOf(entry), 1)
        post(m)
      }
      return worker
    }
    const host = createScriptHost({ createWorker, send: async () => reply(), spareWorkers: 2, busySpareWorkers: 6, spareIdleMs: 100 })
    const post = context({ phase: 'post', response: toScriptResponse(reply()) })
    // A run: a pre-request and a test phase per request, one right after another.
    for (let i = 0; i < 6; i++) for (const ctx of [context(), post]) expect((await host.runScripts(request('1'), ctx, { settings })).error).toBeUndefined()
    // Six spares wait, half for each kind: a pre-request phase does not have to take the one
    // started after the last pre-request phase while five wait for test phases.
    expect(waiting.sort()).toEqual(['post', 'post', 'post', 'pre', 'pre', 'pre'])
  })

  it('run any phase the same whatever it was prepared for', async () => {
    const { factory } = await nodeSandboxFactory()
    const code = `
      pm.test('no warm-up variable', () => pm.expect(pm.variables.has('a')).to.equal(false))
      if (pm.response) pm.test('status', () => pm.response.to.have.status(200))
      console.log(typeof globalThis.left, pm.info.requestName); globalThis.left = 1`
    for (const prepared of ['pre', 'post'] as const)
      for (const ctx of [context(), context({ phase: 'post', response: toScriptResponse(reply()) })]) {
        // Every worker, the spare included, is started as one prepared for `prepared`.
        const host = createScriptHost({ createWorker: () => factory(prepared), send: async () => reply(), spareWorkers: 1 })
        const fresh = await host.runScripts(request(code), ctx, { settings })
        // The spare has had time to load and warm up before it is taken.
        await new Promise((r) => setTimeout(r, 500))
        const taken = await host.runScripts(request(code), ctx, { settings })
        expect(fresh.error).toBeUndefined()
        expect(fresh.tests.every((t) => t.passed)).toBe(true)
        expect(fresh.tests).toHaveLength(ctx.phase === 'post' ? 2 : 1)
        expect(fresh.logs.map((l) => l.text)).toEqual([`undefined ${ctx.info.requestName}`])
        expect(taken, `${ctx.phase} phase in a worker prepared for ${prepared}`).toEqual(fresh)
      }
  })

  it('keep more spares while phases follow one another, and go back to few once they idle', async () => {
    const { factory, started } = await nodeSandboxFactory()
    const host = createScriptHost({ createWorker: factory, send: async () => reply(), spareWorkers: 1, busySpareWorkers: 3, spareIdleMs: 50 })
    await host.runScripts(request('1'), context(), { settings })
    // A single phase: its own worker and one spare.
    expect(started()).toBe(2)
    await host.runScripts(request('1'), context(), { settings })
    // Right after another: the spare is taken and three are kept ahead.
    expect(started()).toBe(5)
    // Idle: the spares end; a phase long after the last one starts one spare again.
    await new Promise((r) => setTimeout(r, 1100))
    await host.runScripts(request('1'), context(), { settings })
    expect(started()).toBe(7)
  })

  it('leave a spare that failed to load unused, and end spares left idle', async () => {
    const { factory } = await nodeSandboxFactory()
    const ended: string[] = []
    let n = 0
    const createWorker: SandboxWorkerFactory = () => {
      const id = `w${++n}`
      if (id === 'w2') {
        // The spare: its module fails to load while it waits.
        const broken = { postMessage: () => {}, terminate: () => void ended.push(id), onmessage: null, onerror: null } as SandboxWorker
        setTimeout(() => broken.onerror?.({ message: 'could not load', preventDefault: () => {} }), 0)
        return broken
      }
      const worker = factory()
      const terminate = worker.terminate.bind(worker)
      worker.terminate = () => {
        ended.push(id)
        terminate()
      }
      return worker
    }
    const host = createScriptHost({ createWorker, send: async () => reply(), spareWorkers: 1, spareIdleMs: 100 })
    expect((await host.runScripts(request('1'), context(), { settings })).error).toBeUndefined()
    await new Promise((r) => setTimeout(r, 20))
    // w2 failed while waiting: the next phase ends it and runs in a new worker (w3), and w4 waits.
    const second = await host.runScripts(request('pm.globals.set("ran", "yes")'), context(), { settings })
    expect(second.error).toBeUndefined()
    expect(second.changes.globals.set).toEqual({ ran: 'yes' })
    expect(ended).toEqual(['w1', 'w2', 'w3'])
    // Left idle, the waiting spare is ended too.
    await vi.waitFor(() => expect(ended).toEqual(['w1', 'w2', 'w3', 'w4']), { timeout: 5000 })
  })
})

describe('a sandbox whose lockdown does not hold', () => {
  it('runs no script and says which names are still reachable', async () => {
    // A platform where fetch cannot be taken away: pinned on the global before the entry runs.
    const { factory } = await nodeSandboxFactory(
      `Object.defineProperty(globalThis, 'fetch', { value: () => 'sent', writable: false, configurable: false });`,
    )
    const host = createScriptHost({ createWorker: factory, send: async () => reply() })
    const result = await host.runScripts(request('pm.globals.set("ran", "1")'), context(), { settings })
    expect(result.error).toBe('The script sandbox could not be locked down (fetch still reachable), so no script ran.')
    expect(result.changes.globals.set).toEqual({})
  })
})
