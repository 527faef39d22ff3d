import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Api } from '../api'
import { BridgeError } from '../api/failure'
import type { HttpResponse, SendRequest, TraceEvent } from '../api/wire'
import { newAuth, newCollection, newMcpEntry, newRequest, newRow } from '../model/factories'
import type { Request, Workspace } from '../model/records'
import type { Settings } from '../model/settings'
import { noChanges, noScopeChanges } from '../scripts/context'
import type { ConsoleEntry } from '../send/console-entry'
import { fakeApi } from '../testing/fake-api'
import { fakeScriptHost, textResponse, type PhaseAnswer } from '../testing/fake-script-host'
import { nodeSandboxFactory } from '../testing/node-sandbox'
import { createScriptHost } from '../scripts/host'
import { createAppStore } from './store'

// Collection "c" holding request "one" (GET http://{{host}}/one).
function workspace(request: Partial<Request> = {}): Workspace {
  const one = newRequest({ id: 'one', name: 'one', url: 'http://{{host}}/one', ...request })
  const c = { ...newCollection('c'), id: 'c', variables: [newRow('host', 'h.test')], items: [one] }
  return { version: 1, collections: [c], environments: [], globals: [], activeEnvironmentId: null }
}

interface SetupOptions {
  settings?: Partial<Settings>
  request?: Partial<Request>
  /** The native send; by default a 200 after its traces. */
  send?: (req: SendRequest, trace: (kind: string) => void) => Promise<HttpResponse>
  answer?: PhaseAnswer
  /** The cURL renderer's loader; by default one that has it at once. */
  loadCurl?: () => Promise<((p: { url: string }) => string) | null>
}

/** A started store showing request "one", whose native send also emits trace events. */
async function setup(o: SetupOptions = {}) {
  const sent: SendRequest[] = []
  let store: ReturnType<typeof createAppStore>
  const send: Api['send'] = async (req) => {
    sent.push(req)
    const trace = (kind: string) => store.getState().addTrace({ id: req.id, tMs: sent.length, kind, message: kind, data: null })
    if (o.send) return o.send(req, trace)
    trace('prepare')
    trace('send')
    trace('response')
    trace('complete')
    return textResponse(200, 'hello')
  }
  const f = fakeApi({
    stores: { workspace: JSON.stringify(workspace(o.request)), settings: JSON.stringify(o.settings ?? {}) },
    methods: { send },
  })
  const host = fakeScriptHost(o.answer)
  store = createAppStore(f.api, undefined, { scripts: host.scripts, loadCurl: o.loadCurl ?? (async () => (p) => `curl ${p.url}`) })
  await store.getState().init()
  const get = store.getState
  const tabId = get().activeTabId!
  return { store, get, tabId, sent, ...f, phases: host.phases }
}

beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] }))
afterEach(() => vi.useRealTimers())

describe('the store\'s send', () => {
  it('stores the response, a console entry with its events in order and a history entry', async () => {
    const { get, tabId, sent, lastWrite } = await setup({
      request: { scripts: { pre: 'a', post: 'b' } },
      answer: (_, ctx) =>
        ctx.phase === 'pre'
          ? { logs: [{ level: 'log', phase: 'pre', source: 'Request', text: 'before' }] }
          : { logs: [{ level: 'info', phase: 'post', source: 'Request', text: 'after' }], tests: [{ name: 'is 200', passed: true }] },
    })
    await get().send(tabId)
    const state = get().responses[tabId]
    expect(state).toMatchObject({ status: 'done', method: 'GET', url: 'http://h.test/one', response: { status: 200, bodyText: 'hello' } })
    expect(state.sendId).toBe(sent[0].id)
    expect(state.scripts?.tests).toEqual([{ name: 'is 200', passed: true }])

    const [entry] = get().console
    expect(entry).toMatchObject({ id: sent[0].id, tabId, state: 'done', url: 'http://h.test/one', request: { curl: 'curl http://h.test/one' } })
    expect(entry.events.map((e) => `${e.kind} ${e.message}`)).toEqual([
      'script before',
      'prepare prepare',
      'send send',
      'response response',
      'complete complete',
      'script after',
      'test PASS  is 200',
    ])
    expect(entry.response?.bodyText).toBe('hello')

    expect(get().history).toHaveLength(1)
    expect(get().history[0]).toMatchObject({ request: { id: 'one', url: 'http://{{host}}/one' }, collectionId: 'c', status: 200, timeMs: 1.5, size: 5 })
    await vi.advanceTimersByTimeAsync(400)
    expect(lastWrite('history')).toEqual(get().history)
  })

  it('does not wait for the cURL renderer: the entry gets its text when it loads, a later send at once', async () => {
    let loaded: (render: (p: { url: string }) => string) => void = () => {}
    const loadCurl = vi.fn(() => new Promise<(p: { url: string }) => string>((ok) => (loaded = ok)))
    const { get, tabId, sent } = await setup({ loadCurl })
    await get().send(tabId)
    expect(sent).toHaveLength(1)
    expect(get().console[0]).toMatchObject({ state: 'done', request: { curl: '' } })
    loaded((p) => `curl ${p.url}`)
    await vi.waitFor(() => expect(get().console[0].request.curl).toBe('curl http://h.test/one'))
    await get().send(tabId)
    expect(get().console[1].request.curl).toBe('curl http://h.test/one')
    expect(loadCurl).toHaveBeenCalledTimes(1)
  })

  it('writes the scripts\' variable changes through applyScriptChanges: environment changes with none active leave a notice', async () => {
    const changes = {
      ...noScopeChanges(),
      globals: { ...noChanges(), set: { g: 'from-script' } },
      environment: { ...noChanges(), set: { e: 'lost' } },
    }
    const { get, tabId } = await setup({ request: { scripts: { pre: 'a' } }, answer: (_, ctx) => (ctx.phase === 'pre' ? { changes } : {}) })
    await get().send(tabId)
    expect(get().responses[tabId].status).toBe('done')
    expect(get().workspace.globals.map((r) => [r.key, r.value])).toEqual([['g', 'from-script']])
    expect(get().workspace.environments).toEqual([])
    expect(get().toasts.map((t) => t.text)).toEqual(['No environment is active, so the change was not saved.'])
  })

  it('a preparation failure gives an error entry with one "local" event at +0.0 ms and a history entry', async () => {
    const body = { ...newRequest().body, mode: 'graphql' as const, graphql: { query: '{a}', variables: '{' } }
    const { get, tabId, sent } = await setup({ request: { method: 'POST', body } })
    await get().send(tabId)
    expect(sent).toEqual([])
    expect(get().console).toHaveLength(1)
    expect(get().console[0]).toMatchObject({ state: 'error', error: 'GraphQL variables are not valid JSON', request: { headers: [], body: null, curl: '' } })
    expect(get().console[0].events).toEqual([
      expect.objectContaining({ kind: 'local', tMs: 0, message: 'Could not prepare request: GraphQL variables are not valid JSON' }),
    ])
    expect(get().responses[tabId]).toMatchObject({ status: 'error', error: 'GraphQL variables are not valid JSON', errorKind: 'failed' })
    expect(get().history[0]).toMatchObject({ error: 'GraphQL variables are not valid JSON' })
    expect(get().history[0]).not.toHaveProperty('status')
  })

  it('a skipped send shows the skip, opens an error entry with its logs, and writes no history', async () => {
    const { get, tabId, sent } = await setup({
      request: { scripts: { pre: 'skip' } },
      answer: () => ({ skipped: true, logs: [{ level: 'log', phase: 'pre', source: 'Request', text: 'skipping' }] }),
    })
    await get().send(tabId)
    expect(sent).toEqual([])
    expect(get().responses[tabId]).toMatchObject({
      status: 'error',
      error: 'Skipped: a pre-request script called pm.execution.skipRequest()',
      errorKind: 'skipped',
    })
    expect(get().console[0]).toMatchObject({ state: 'error', error: 'Skipped by a pre-request script' })
    expect(get().console[0].events.map((e) => e.message)).toEqual(['Could not prepare request: Skipped by a pre-request script', 'skipping'])
    expect(get().history).toEqual([])
  })

  it('a cancelled pre-request script in the real sandbox changes no variable, and its log line stays', async () => {
    vi.useRealTimers()
    const { factory } = await nodeSandboxFactory()
    const pre = 'pm.globals.set("g", "changed"); pm.collectionVariables.set("host", "other"); console.log("about to wait"); await pm.sendRequest("http://127.0.0.1:9/")'
    const f = fakeApi({ stores: { workspace: JSON.stringify(workspace({ scripts: { pre, post: '' } })) } })
    // The script's own request tells the test that the script got that far; it never answers.
    let waiting = false
    const scripts = createScriptHost({ createWorker: factory, send: () => ((waiting = true), new Promise(() => {})) })
    const store = createAppStore(f.api, undefined, { scripts, loadCurl: async () => (p) => `curl ${p.url}` })
    await store.getState().init()
    const get = store.getState
    get().setGlobals([newRow('g', 'kept')])
    const tabId = get().activeTabId!
    const sending = get().send(tabId)
    await vi.waitFor(() => expect(waiting).toBe(true), { timeout: 20_000 })
    get().cancel(tabId)
    await sending
    expect(get().responses[tabId]).toMatchObject({ status: 'error', error: 'Request cancelled', errorKind: 'cancelled' })
    expect(get().workspace.globals.map((r) => [r.key, r.value])).toEqual([['g', 'kept']])
    expect(get().workspace.collections[0].variables.map((r) => [r.key, r.value])).toEqual([['host', 'h.test']])
    expect(JSON.stringify(get().console[0])).toContain('about to wait')
  })

  it('cancel during a long pre-request script: "Request cancelled", a cancelled-send entry and no history', async () => {
    const { get, tabId, sent, cancelled } = await setup({
      request: { scripts: { pre: 'while(1){}' } },
      answer: (_l, _c, signal) =>
        new Promise((ok) => signal!.addEventListener('abort', () => ok({ error: 'Cancelled', stopped: 'cancelled' }))),
    })
    const sending = get().send(tabId)
    await vi.waitFor(() => expect(get().responses[tabId]?.status).toBe('sending'))
    get().cancel(tabId)
    await sending
    expect(sent).toEqual([])
    expect(cancelled).toEqual([])
    expect(get().responses[tabId]).toMatchObject({ status: 'error', error: 'Request cancelled', errorKind: 'cancelled' })
    expect(get().console[0]).toMatchObject({ state: 'error', error: 'Request cancelled' })
    expect(get().console[0].events.map((e) => e.message)).toContain('Pre-request script error: Cancelled')
    expect(get().history).toEqual([])
  })

  it('cancel while the native send runs passes it on and ends the entry "cancelled"', async () => {
    let fail: (e: Error) => void = () => {}
    const { get, tabId, cancelled, sent } = await setup({
      send: (_req, trace) => {
        trace('prepare')
        return new Promise((_ok, no) => (fail = no))
      },
    })
    const sending = get().send(tabId)
    await vi.waitFor(() => expect(sent).toHaveLength(1))
    get().cancel(tabId)
    expect(cancelled).toEqual([sent[0].id])
    fail(new BridgeError('cancelled', 'Request cancelled'))
    await sending
    expect(get().responses[tabId]).toMatchObject({ status: 'error', error: 'Request cancelled', errorKind: 'cancelled' })
    expect(get().console[0]).toMatchObject({ state: 'cancelled', error: 'Request cancelled' })
    expect(get().history).toEqual([])
  })

  it('closing the tab mid-send cancels it and leaves neither response state nor history', async () => {
    let fail: (e: Error) => void = () => {}
    const { get, tabId, cancelled, sent } = await setup({ send: () => new Promise((_ok, no) => (fail = no)) })
    const sending = get().send(tabId)
    await vi.waitFor(() => expect(sent).toHaveLength(1))
    await get().closeTab(tabId)
    expect(cancelled).toEqual([sent[0].id])
    fail(new BridgeError('cancelled', 'Request cancelled'))
    await sending
    expect(get().responses).toEqual({})
    expect(get().history).toEqual([])
  })

  it('closing the tab during a long pre-request script stops the script and sends nothing', async () => {
    const { get, tabId, sent } = await setup({
      request: { scripts: { pre: 'while(1){}' } },
      answer: (_l, _c, signal) => new Promise((ok) => signal!.addEventListener('abort', () => ok({ error: 'Cancelled', stopped: 'cancelled' }))),
    })
    const sending = get().send(tabId)
    await vi.waitFor(() => expect(get().responses[tabId]?.status).toBe('sending'))
    await get().closeTab(tabId)
    await sending
    expect(sent).toEqual([])
    expect(get().responses).toEqual({})
    expect(get().history).toEqual([])
  })

  it('refuses a second send while one runs, and does nothing for an MCP entry or a missing tab', async () => {
    let answer: (r: HttpResponse) => void = () => {}
    const { get, tabId, sent } = await setup({ send: () => new Promise((ok) => (answer = ok)) })
    const first = get().send(tabId)
    await vi.waitFor(() => expect(sent).toHaveLength(1))
    await get().send(tabId)
    answer(textResponse())
    await first
    expect(sent).toHaveLength(1)

    get().newTab(newMcpEntry({ name: 'mcp' }))
    const mcpTab = get().activeTabId!
    await get().send(mcpTab)
    await get().send('nope')
    expect(get().responses[mcpTab]).toBeUndefined()
    expect(sent).toHaveLength(1)
  })

  it('a failed send is stored with its error; with historyLimit 0 only the newest entry stays', async () => {
    const { get, tabId } = await setup({
      settings: { historyLimit: 0 },
      send: async () => {
        throw new Error('Timed out after 30000 ms')
      },
    })
    await get().send(tabId)
    await get().send(tabId)
    expect(get().responses[tabId]).toMatchObject({ status: 'error', error: 'Timed out after 30000 ms' })
    expect(get().history).toHaveLength(1)
    expect(get().history[0].error).toBe('Timed out after 30000 ms')
    expect(get().console.map((e) => e.state)).toEqual(['error', 'error'])
  })

  it('history keeps the request without its OAuth 2.0 tokens; reopened, it fetches a token again', async () => {
    const oauth2 = {
      grant: 'client_credentials',
      tokenUrl: 'http://h.test/token',
      clientId: 'app',
      accessToken: 'at-live-1',
      refreshToken: 'rt-live-2',
      tokenType: 'Bearer',
      expiresAt: Date.now() + 3_600_000,
      obtainedAt: Date.now(),
    }
    const { get, tabId, sent, lastWrite } = await setup({
      request: { auth: { ...newAuth('oauth2'), oauth2 } },
      send: async (req) =>
        req.url === 'http://h.test/token' ? textResponse(200, '{"access_token":"at-new-3","expires_in":60}') : textResponse(200, 'ok'),
    })
    await get().send(tabId)
    expect(sent.map((r) => r.headers.find(([n]) => n === 'Authorization')?.[1])).toEqual(['Bearer at-live-1'])
    // The tab and the saved request keep their token; the history copy does not.
    expect(get().tabs[0].draft.auth.oauth2).toMatchObject({ accessToken: 'at-live-1', refreshToken: 'rt-live-2' })
    expect(get().history[0].request.auth.oauth2).toMatchObject({
      tokenUrl: 'http://h.test/token',
      accessToken: '',
      refreshToken: '',
      tokenType: '',
      expiresAt: 0,
      obtainedAt: 0,
    })
    await vi.advanceTimersByTimeAsync(500)
    const stored = JSON.stringify(lastWrite('history'))
    expect(stored).not.toContain('at-live-1')
    expect(stored).not.toContain('rt-live-2')

    get().openHistory(get().history[0].id)
    const reopened = get().activeTabId!
    expect(reopened).not.toBe(tabId)
    await get().send(reopened)
    expect(sent.slice(1).map((r) => `${r.url} ${r.headers.find(([n]) => n === 'Authorization')?.[1] ?? ''}`)).toEqual([
      'http://h.test/token Basic YXBwOg==',
      'http://h.test/one Bearer at-new-3',
    ])
  })

  it('with saveHistory off nothing is added to the history', async () => {
    const { get, tabId } = await setup({ settings: { saveHistory: false } })
    await get().send(tabId)
    expect(get().history).toEqual([])
    expect(get().responses[tabId].status).toBe('done')
  })
})

describe('the console list', () => {
  const entry = (id: string, state: ConsoleEntry['state'] = 'running') =>
    ({ id, tabId: '', name: id, method: 'GET', url: '/', startedAt: 0, state, request: { headers: [], bodyMode: 'none', body: null, curl: '' }, variables: [], events: [] }) as ConsoleEntry
  const trace = (id: string, kind = 'send'): TraceEvent => ({ id, tMs: 1, kind, message: kind, data: null })

  it('consoleLimit 0 keeps exactly the newest entry, whatever the state of the others', async () => {
    const { get } = await setup({ settings: { consoleLimit: 0 } })
    get().pushConsoleEntry(entry('a'))
    get().pushConsoleEntry(entry('b', 'done'))
    expect(get().console.map((e) => e.id)).toEqual(['b'])
  })

  it('a trace for an id without an entry is dropped, also when that entry is added later', async () => {
    const { get } = await setup()
    get().addTrace(trace('late', 'prepare'))
    get().pushConsoleEntry(entry('late'))
    get().addTrace(trace('late', 'send'))
    expect(get().console[0].events.map((e) => e.kind)).toEqual(['send'])
  })

  it('clearing keeps the running entries, which go on taking their events', async () => {
    const { get } = await setup()
    get().pushConsoleEntry(entry('done', 'done'))
    get().pushConsoleEntry(entry('run'))
    get().pushConsoleEntry(entry('failed', 'error'))
    get().clearConsole()
    get().addTrace(trace('run', 'complete'))
    expect(get().console.map((e) => [e.id, e.events.map((t) => t.kind)])).toEqual([['run', ['complete']]])
  })

  it('with capture off a finished entry keeps size, headers and timings but no body', async () => {
    const { get } = await setup({ settings: { consoleCaptureBodies: false } })
    get().pushConsoleEntry(entry('a'))
    get().finishConsoleEntry('a', { state: 'done', response: textResponse(200, 'secret body') })
    expect(get().console[0].response).toEqual({ ...textResponse(200, 'secret body'), bodyText: null, bodyBase64: null })
    expect(get().console[0].response?.size).toBe(11)
  })

  it('finishing replaces the response, and an entry that is gone stays gone', async () => {
    const { get } = await setup()
    get().pushConsoleEntry({ ...entry('a'), response: textResponse() })
    get().finishConsoleEntry('a', { state: 'error', error: 'x' })
    expect(get().console[0]).toMatchObject({ state: 'error', error: 'x' })
    expect(get().console[0]).not.toHaveProperty('response')
    const before = get().console
    get().finishConsoleEntry('gone', { state: 'done' })
    get().addScriptEvents('gone', 0, { tests: [{ name: 't', passed: true }], logs: [] })
    expect(get().console).toBe(before)
  })

  it('with consoleOpenOnError a failed send opens the console, a 500 that arrived does not', async () => {
    const { get, tabId } = await setup({ settings: { consoleOpenOnError: true }, send: async () => textResponse(500, 'oops') })
    await get().send(tabId)
    expect(get().settings.showConsole).toBe(false)
    get().pushConsoleEntry(entry('b'))
    get().finishConsoleEntry('b', { state: 'error', error: 'refused' })
    expect(get().settings.showConsole).toBe(true)
  })
})
