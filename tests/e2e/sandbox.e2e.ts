import { createHmac } from 'node:crypto'
import { readFileSync } from 'node:fs'
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import type { Browser, Page } from 'playwright-core'
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { newCollection, newEnvironment, newRequest, newRow } from '../../ui/model/factories'
import type { Workspace } from '../../ui/model/records'
import type { AppStore } from '../../ui/store/state'
import { Bridge, browserMissing, launchBrowser } from './harness'

type WithStore = typeof globalThis & { __zembraStore: { getState(): AppStore; setState(s: Partial<AppStore>): void } }

const probe = readFileSync(new URL('./sandbox-probe.js', import.meta.url), 'utf8')

/** Loads `workspace` into the page's store, opens `requestId` in a tab and sends it: the tab's
 * response state and the script events of `kind` on its console entry. */
async function sendInTab(main: Page, workspace: Workspace, requestId: string, kind: string) {
  await main.waitForFunction(() => (globalThis as WithStore).__zembraStore?.getState().loaded)
  return main.evaluate(async ([workspace, requestId, kind]) => {
    const store = (globalThis as WithStore).__zembraStore
    store.setState({ workspace })
    store.getState().openRequest(requestId)
    const tabId = store.getState().activeTabId!
    await store.getState().send(tabId)
    const state = store.getState().responses[tabId]
    const entry = store.getState().console.find((e) => e.id === state.sendId)!
    return { state, events: entry.events.filter((e) => e.kind === kind).map((e) => ({ message: e.message, data: e.data })) }
  }, [workspace, requestId, kind] as const)
}

/** A loopback server that records every request; it counts what a sandbox escape reaches. */
function recorder() {
  const seen: Array<{ url: string; headers: http.IncomingHttpHeaders; body?: string }> = []
  const server = http.createServer((req, res) => {
    const hit: (typeof seen)[number] = { url: req.url ?? '', headers: req.headers }
    seen.push(hit)
    const chunks: Buffer[] = []
    req.on('data', (c: Buffer) => chunks.push(c))
    req.on('end', () => {
      if (chunks.length > 0) hit.body = Buffer.concat(chunks).toString()
      res.setHeader('Access-Control-Allow-Origin', '*')
      res.setHeader('Content-Type', 'application/json')
      res.end('{"ok":true}')
    })
  })
  // A WebSocket upgrade is a hit too.
  server.on('upgrade', (req, socket) => {
    seen.push({ url: req.url ?? '', headers: req.headers })
    socket.destroy()
  })
  return { seen, server }
}

describe.skipIf(browserMissing())('the script sandbox in Chromium', () => {
  let browser: Browser
  let bridge: Bridge
  let main: Page
  const target = recorder()
  let base = ''

  beforeAll(async () => {
    await new Promise<void>((ok) => target.server.listen(0, '127.0.0.1', ok))
    base = `http://127.0.0.1:${(target.server.address() as AddressInfo).port}`
    browser = await launchBrowser()
    bridge = await Bridge.start(browser)
    main = await bridge.open('main')
  })
  afterAll(async () => {
    await bridge?.stop()
    await browser?.close()
    target.server.close()
  })
  beforeEach(() => {
    target.seen.length = 0
  })

  type Answer = { result?: { error?: string; logs: Array<{ text: string }> }; sends?: unknown[]; error?: string }
  /** The escape probe's answer; it runs once, for the tests that read it. */
  let probed: Promise<Answer & { libraries?: Record<string, Answer> }> | undefined
  const runProbe = () => (probed ??= main.evaluate(`${probe}; sandboxEscapeProbe(${JSON.stringify(base)})`))

  it('lets no script reach the network, storage or other threads, and still compiles scripts', async () => {
    const { result, sends, error } = await runProbe()
    expect(error).toBeUndefined()
    expect(result?.error).toBeUndefined()
    const report = JSON.parse(result!.logs[0].text) as { outcome: Record<string, string>; eval: string; libraries: unknown }
    expect(report.eval).toBe('eval ok')
    expect(report.libraries).toEqual([2, 'ba7816bf'])
    const through = Object.entries(report.outcome).filter(([, o]) => !o.startsWith('blocked: '))
    expect(through).toEqual([])
    expect(Object.keys(report.outcome)).toHaveLength(19)
    // Give anything that slipped out a moment to arrive.
    await new Promise((ok) => setTimeout(ok, 500))
    expect(target.seen).toEqual([])
    expect(sends).toEqual([])
  })

  it("keeps the libraries' loader out of a script's reach: a script changing globals and built-ins first still gets the real libraries and hands the loader to none of its functions", async () => {
    const { libraries } = await runProbe()
    const reports = Object.fromEntries(
      Object.entries(libraries ?? {}).map(([name, { result, sends, error }]) => [
        name,
        error ?? result?.error ?? { ...(JSON.parse(result!.logs[0].text) as object), lines: result!.logs.length, sends },
      ]),
    )
    const real = { lodash: true, 'crypto-js': true, chai: true }
    const kept = (calls: unknown) => ({ libraries: real, caught: [], calls, lines: 1, sends: [] })
    const called = expect.toSatisfy((n: number) => n > 0)
    expect(reports).toEqual({
      'frozen global': kept(0),
      'hand-over defined first': kept(0),
      'Function.prototype replaced': kept(called),
      'other built-ins replaced': kept(called),
      'other built-ins replaced, test phase': kept(called),
    })
  })

  it('Send runs the scripts in the page: a pre-request script sets a variable and a header, a post-response script tests the response', async () => {
    const env = { ...newEnvironment('Dev'), variables: [newRow('token', 'old')] }
    const req = newRequest({
      name: 'Scripted',
      url: `${base}/scripted?e=&f`,
      scripts: {
        pre: `pm.environment.set('token', 'from-script-' + (1 + 1)); pm.request.headers.add({ key: 'X-From-Script', value: '{{token}}' })`,
        post: `pm.test('status is 200', () => { if (pm.response.code !== 200) throw new Error('got ' + pm.response.code) })
          tests['body says ok'] = pm.response.json().ok === true
          pm.test('fails on purpose', () => { throw new Error('as meant') })
          const side = await pm.sendRequest(${JSON.stringify(`${base}/side`)})
          console.log('side request', side.code)`,
      },
    })
    const collection = { ...newCollection('C'), items: [req] }
    const workspace: Workspace = { version: 1, collections: [collection], environments: [env], globals: [], activeEnvironmentId: env.id }
    await main.waitForFunction(() => (globalThis as WithStore).__zembraStore?.getState().loaded)
    const { tabId, state, entries, stored } = await main.evaluate(async ([workspace, requestId]) => {
      const store = (globalThis as WithStore).__zembraStore
      store.setState({ workspace })
      store.getState().openRequest(requestId)
      const tabId = store.getState().activeTabId!
      const before = new Set(store.getState().console.map((e) => e.id))
      await store.getState().send(tabId)
      const s = store.getState()
      return {
        tabId,
        state: s.responses[tabId],
        entries: s.console.filter((e) => !before.has(e.id)),
        stored: s.workspace.environments.find((e) => e.id === workspace.environments[0].id)!.variables.map((v) => [v.key, v.value]),
      }
    }, [workspace, req.id] as const)

    // The request went out with the header the script added, its reference resolved with the
    // value the script set, and the query exactly as written.
    expect(state).toMatchObject({ status: 'done', response: { status: 200 } })
    expect(target.seen.map((s) => [s.url, s.headers['x-from-script']])).toEqual([
      ['/scripted?e=&f', 'from-script-2'],
      ['/side', undefined],
    ])
    expect(stored).toEqual([['token', 'from-script-2']])
    await expect.poll(() => bridge.readStore('workspace') ?? '', { timeout: 5000 }).toContain('from-script-2')
    // Neither the tab nor the saved request took the header: it served this send only.
    const draftHeaders = await main.evaluate((id) => (globalThis as WithStore).__zembraStore.getState().tabs.find((t) => t.id === id)!.draft.headers, tabId)
    expect(draftHeaders).toEqual([])

    // The tests object's entries are read when the phase ends, after the pm.test ones.
    expect(state.scripts?.tests).toEqual([
      { name: 'status is 200', passed: true },
      { name: 'fails on purpose', passed: false, error: 'as meant' },
      { name: 'body says ok', passed: true },
    ])
    expect(state.scripts?.postError).toBeUndefined()
    // One console entry: the script's own request has none.
    expect(entries).toHaveLength(1)
    expect(entries[0].id).toBe(state.sendId)
    const events = entries[0].events
    expect(events.filter((e) => e.kind === 'test').map((e) => e.message)).toEqual([
      'PASS  status is 200',
      'FAIL  fails on purpose — as meant',
      'PASS  body says ok',
    ])
    expect(events.filter((e) => e.kind === 'script').map((e) => e.message)).toEqual(['side request 200'])
  })

  it('sends what shared scripts mean: an object raw body as JSON, a header given as one text; a callback that throws is shown under its script and stops nothing', async () => {
    const req = newRequest(
      {
        name: 'Login',
        url: `${base}/login`,
        body: { ...newRequest().body, mode: 'json', raw: '{}' },
        scripts: {
          pre: `pm.request.body.raw = { email: 'ann@x.test', password: 'p1' }
            pm.sendRequest({ url: ${JSON.stringify(`${base}/auth`)}, method: 'POST', header: 'X-One-Text: yes', body: { mode: 'raw', raw: 'a' } },
              () => { throw new TypeError('the pre-request callback failed') })`,
          post: `pm.sendRequest(${JSON.stringify(`${base}/check`)}, (err, res) => {
              pm.test('check answered', () => { if (res.code !== 200) throw new Error('got ' + res.code) })
              res.json().missing.field
            })`,
        },
      },
      'POST',
    )
    const workspace: Workspace = { version: 1, collections: [{ ...newCollection('S'), items: [req] }], environments: [], globals: [], activeEnvironmentId: null }
    const sent = await sendInTab(main, workspace, req.id, 'script')
    const state = sent.state
    const events = sent.events.map((e) => [e.message, e.data])

    expect(target.seen.map((s) => [s.url, s.headers['x-one-text'], s.body])).toEqual([
      ['/auth', 'yes', 'a'],
      ['/login', undefined, '{"email":"ann@x.test","password":"p1"}'],
      ['/check', undefined, undefined],
    ])
    expect(state).toMatchObject({ status: 'done', response: { status: 200 } })
    expect(state.scripts?.preError).toBeUndefined()
    expect(state.scripts?.postError).toBeUndefined()
    expect(state.scripts?.tests).toEqual([{ name: 'check answered', passed: true }])
    expect(events).toEqual([
      ['Error in the pm.sendRequest callback: TypeError: the pre-request callback failed', { level: 'error', where: 'Pre-request · Request' }],
      [expect.stringMatching(/^Error in the pm\.sendRequest callback: TypeError: Cannot read properties of undefined/), { level: 'error', where: 'Test · Request' }],
    ])
  })

  it('scripts get the libraries: crypto-js and lodash through require sign a request, chai checks its response', async () => {
    const req = newRequest({
      name: 'Signed',
      url: `${base}/signed`,
      scripts: {
        pre: `const hashes = require('crypto-js')
          const lo = require('lodash')
          const joined = lo.map(lo.sortBy(['b', 'c', 'a']), lo.toUpper).join('-')
          pm.request.headers.add({ key: 'X-Joined', value: joined })
          pm.request.headers.add({ key: 'X-Signature', value: hashes.HmacSHA256(joined, 'secret').toString(hashes.enc.Hex) })`,
        post: `pm.test('status', () => pm.response.to.have.status(200))
          pm.test('json ok', () => pm.expect(pm.response.json().ok).to.equal(true))
          pm.test('json has no such member', () => pm.expect(pm.response.json()).to.have.property('missing'))`,
      },
    })
    const workspace: Workspace = { version: 1, collections: [{ ...newCollection('L'), items: [req] }], environments: [], globals: [], activeEnvironmentId: null }
    const sent = await sendInTab(main, workspace, req.id, 'test')
    const state = sent.state
    const events = sent.events.map((e) => e.message)

    expect(state.error).toBeUndefined()
    expect(state).toMatchObject({ status: 'done', response: { status: 200 } })
    expect(target.seen.map((s) => [s.url, s.headers['x-joined'], s.headers['x-signature']])).toEqual([
      ['/signed', 'A-B-C', createHmac('sha256', 'secret').update('A-B-C').digest('hex')],
    ])
    expect(state.scripts?.preError).toBeUndefined()
    expect(state.scripts?.postError).toBeUndefined()
    expect(state.scripts?.tests).toEqual([
      { name: 'status', passed: true },
      { name: 'json ok', passed: true },
      { name: 'json has no such member', passed: false, error: "expected { ok: true } to have property 'missing'" },
    ])
    expect(events).toEqual([
      'PASS  status',
      'PASS  json ok',
      "FAIL  json has no such member — expected { ok: true } to have property 'missing'",
    ])
  })

  it('a worker loads each script library on the first use of it, and a script using none gets none of their texts', async () => {
    // The scripts log the worker's resource entries (what it loaded besides its own script) before
    // and after using the libraries; the worker is started as the page starts it.
    const listed = `performance.getEntriesByType('resource').map((e) => e.name.replace(/^.*\\//, '')).filter((n) => n.startsWith('sandbox-lib-')).sort().join(' ')`
    const plain = `console.log('[' + ${listed} + ']'); pm.variables.set('n', [1, 2].map((v) => v * 2).join())`
    const using = `${plain}
      const lo = require('lodash')
      console.log(lo.chunk([1, 2, 3], 2).length, _.chunk([1], 1).length, CryptoJS.SHA256('abc').toString().slice(0, 8), require('crypto-js') === CryptoJS)
      pm.expect(lo.kebabCase('A b')).to.equal('a-b')
      console.log('[' + ${listed} + ']')`
    const run = (code: string) =>
      main.evaluate(
        (code) =>
          new Promise<{ logs?: string[]; error?: string }>((resolve) => {
            const worker = new Worker('/assets/sandbox.worker.js', { type: 'classic', name: 'script-sandbox pre' })
            const stop = setTimeout(() => (worker.terminate(), resolve({ error: 'no answer' })), 45000)
            worker.onerror = (e) => (clearTimeout(stop), e.preventDefault(), resolve({ error: e.message || 'could not load' }))
            worker.onmessage = (e) => {
              if (e.data.type !== 'done') return
              clearTimeout(stop)
              worker.terminate()
              const result = e.data.result as { error?: string; logs: Array<{ text: string }> }
              resolve({ logs: result.logs.map((l) => l.text), error: result.error })
            }
            worker.postMessage({
              type: 'run',
              scripts: [{ source: 'Request', code }],
              ctx: {
                phase: 'pre',
                info: { requestName: 'libraries', requestId: 'libraries', iteration: 0, iterationCount: 1 },
                vars: { globals: {}, collection: {}, environment: null, environmentName: '', data: {}, local: {} },
                request: { method: 'GET', url: 'http://127.0.0.1/', headers: [], body: { mode: 'none', raw: '', urlencoded: [], graphql: { query: '', variables: '' } } },
              },
            })
          }),
        code,
      )
    expect(await run(plain)).toEqual({ logs: ['[]'] })
    expect(await run(using)).toEqual({
      logs: ['[]', '2 1 ba7816bf true', '[sandbox-lib-chai.js sandbox-lib-crypto-js.js sandbox-lib-lodash.js]'],
    })
    // Which texts each script holds (a line of each library's own): the worker's none, the worker
    // for test phases the assertion library's, each library's file its own.
    const files = ['sandbox.worker.js', 'sandbox.worker.post.js', 'sandbox-lib-chai.js', 'sandbox-lib-lodash.js', 'sandbox-lib-crypto-js.js']
    const texts = await main.evaluate(async (files) => Promise.all(files.map(async (f) => (await fetch(`/assets/${f}`)).text())), files)
    const marks = (text: string) => ['Invalid Chai property', '__lodash_hash_undefined__', 'Native crypto module could not be used'].filter((m) => text.includes(m))
    expect(texts.map(marks)).toEqual([[], ['Invalid Chai property'], ['Invalid Chai property'], ['__lodash_hash_undefined__'], ['Native crypto module could not be used']])
  })

  it('a pre-request script that fails stops the send; an environment change with none active is reported, not written', async () => {
    const broken = newRequest({ name: 'Broken', url: `${base}/never`, scripts: { pre: `pm.globals.set('before', 'kept'); throw new Error('stop here')` } })
    const quiet = newRequest({ name: 'No env', url: `${base}/no-env`, scripts: { pre: `pm.environment.set('x', '1'); pm.globals.set('g', 'kept')` } })
    const collection = { ...newCollection('D'), items: [broken, quiet] }
    const workspace: Workspace = { version: 1, collections: [collection], environments: [], globals: [], activeEnvironmentId: null }
    const got = await main.evaluate(async ([workspace, ids]) => {
      const store = (globalThis as WithStore).__zembraStore
      store.setState({ workspace })
      const sends = []
      for (const id of ids) {
        store.getState().openRequest(id)
        const tabId = store.getState().activeTabId!
        await store.getState().send(tabId)
        const state = store.getState().responses[tabId]
        const entry = store.getState().console.find((e) => e.id === state.sendId)!
        sends.push({ state, scriptEvents: entry.events.filter((e) => e.kind === 'script').map((e) => e.message) })
      }
      const s = store.getState()
      return { sends, globals: s.workspace.globals.map((g) => [g.key, g.value]), environments: s.workspace.environments }
    }, [workspace, [broken.id, quiet.id]] as const)
    const [failed, noEnv] = got.sends
    expect(failed.state).toMatchObject({ status: 'error', scripts: { preError: expect.stringContaining('stop here') } })
    expect(failed.state.error).toMatch(/^Pre-request script: .*stop here/)
    expect(failed.scriptEvents).toEqual([expect.stringMatching(/^Pre-request script error: .*stop here/)])
    expect(noEnv.state).toMatchObject({ status: 'done' })
    expect(noEnv.scriptEvents).toEqual(['No environment is active, so the change was not saved.'])
    expect(target.seen.map((s) => s.url)).toEqual(['/no-env'])
    // What the failing script did before it threw is written, like the other script's globals.
    expect(got.globals).toEqual([['before', 'kept'], ['g', 'kept']])
    expect(got.environments).toEqual([])
  })
})
