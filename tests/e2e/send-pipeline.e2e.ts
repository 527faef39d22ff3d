// Pressing Send through the store in the real page over the real bridge: the response state,
// the console entry fed by the native traces, the history on disk, Cancel in the middle of a
// body, the entry's cURL text run by the real curl against the same loopback server, and what
// arrives of Cookie rows (beside newman) and of GraphQL variables.
import { execFile, execFileSync } from 'node:child_process'
import { createRequire } from 'node:module'
import { promisify } from 'node:util'
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import type { Browser, Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { TraceEvent } from '../../ui/api/wire'
import type { ConsoleEntry } from '../../ui/send/console-entry'
import type { AppStore } from '../../ui/store/state'
import { Bridge, browserMissing, launchBrowser } from './harness'

type WithStore = typeof globalThis & { __zembraStore: { getState(): AppStore }; __traces: TraceEvent[] }

/** What reached the echo server. */
interface Arrival {
  method: string
  url: string
  /** [lower-case name, value] in arrival order. */
  headers: Array<[string, string]>
  body: string
}

function curlMissing(): boolean {
  try {
    execFileSync('curl', ['--version'], { stdio: 'ignore' })
    return false
  } catch {
    if (process.env.CI) throw new Error('curl is not installed (run scripts/setup)')
    return true
  }
}

/** Opens a scratch tab in the page's store holding the given draft fields; answers its id. */
const newTab = (page: Page, fields: Record<string, unknown>) =>
  page.evaluate((fields) => {
    const s = (globalThis as WithStore).__zembraStore.getState()
    s.newTab()
    const tabId = (globalThis as WithStore).__zembraStore.getState().activeTabId!
    s.updateDraft(tabId, (d) => ({ ...d, ...fields, body: { ...d.body, ...(fields.body as object) } }))
    return tabId
  }, fields)

/** The kinds of the events of the page's console entry `id`, in order. */
const eventKinds = (page: Page, id: string) =>
  page.evaluate(
    (id) => (globalThis as WithStore).__zembraStore.getState().console.find((e) => e.id === id)!.events.map((e) => e.kind),
    id,
  )

const row = (key: string, value: string) => ({ id: `${key}-row`, key, value, enabled: true })

const followTraces = (page: Page) =>
  page.evaluate(() => {
    const g = globalThis as WithStore & { __zembraShell: { listen(n: string, f: (e: { payload: TraceEvent }) => void): void } }
    g.__traces = []
    g.__zembraShell.listen('request-trace', (e) => g.__traces.push(e.payload))
  })

describe.skipIf(browserMissing() || curlMissing())('Send from the store', () => {
  let browser: Browser
  let bridge: Bridge
  let server: http.Server
  let base = ''
  const arrivals: Arrival[] = []

  beforeAll(async () => {
    server = http.createServer((req, res) => {
      const chunks: Buffer[] = []
      req.on('data', (c: Buffer) => chunks.push(c))
      req.on('end', () => {
        const headers: Array<[string, string]> = []
        for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i].toLowerCase(), req.rawHeaders[i + 1]])
        arrivals.push({ method: req.method!, url: req.url!, headers, body: Buffer.concat(chunks).toString('utf8') })
        if (req.url === '/slow') {
          // A body that trickles for at most ten seconds, so a cancel lands in the middle of it.
          res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Length': '100000' })
          let left = 200
          const tick = setInterval(() => {
            if (res.destroyed || --left === 0) {
              clearInterval(tick)
              res.end()
              return
            }
            res.write('x'.repeat(100))
          }, 50)
          res.write('first')
          return
        }
        if (req.url === '/wire/login') res.setHeader('Set-Cookie', 'jar=j3; Path=/wire')
        res.setHeader('Content-Type', 'application/json')
        res.end(JSON.stringify({ method: req.method, url: req.url }))
      })
    })
    await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
    browser = await launchBrowser()
    bridge = await Bridge.start(browser)
  })
  afterAll(async () => {
    await bridge?.stop()
    await browser?.close()
    server?.closeAllConnections()
    server?.close()
  })

  it('stores the response, an entry whose events both windows saw, and history.json; curl sends what the entry says', async () => {
    const main = await bridge.open('main')
    await main.waitForFunction(() => (globalThis as WithStore).__zembraStore?.getState().loaded)
    const other = await bridge.open('console')
    await followTraces(main)
    await followTraces(other)

    // The sample workspace's active environment holds the secret token.
    const tabId = await newTab(main, {
      name: 'Echo',
      method: 'POST',
      url: `${base}/echo?q={{token}}`,
      headers: [row('X-Trace', 'one two'), row('X-Quote', `it's "q"`)],
      auth: { type: 'bearer', username: '', password: '', token: '{{token}}', prefix: 'Bearer', key: '', value: '', addTo: 'header' },
      body: { mode: 'json', raw: '{"msg": "héllo {{token}}"}' },
    })
    await main.evaluate((id) => (globalThis as WithStore).__zembraStore.getState().send(id), tabId)

    const state = await main.evaluate((id) => (globalThis as WithStore).__zembraStore.getState().responses[id], tabId)
    expect(state).toMatchObject({ status: 'done', method: 'POST', url: `${base}/echo?q=qat-mirel-907`, response: { status: 200 } })
    expect(JSON.parse(state.response!.bodyText!)).toEqual({ method: 'POST', url: '/echo?q=qat-mirel-907' })

    await expect.poll(() => eventKinds(main, state.sendId)).toEqual(['prepare', 'send', 'response', 'complete'])
    const entry = (await main.evaluate(
      (id) => (globalThis as WithStore).__zembraStore.getState().console.find((e) => e.id === id),
      state.sendId,
    )) as ConsoleEntry
    expect(entry).toMatchObject({ state: 'done', tabId, name: 'Echo', method: 'POST' })
    expect(entry.variables).toEqual([{ name: 'token', value: 'qat-mirel-907', secret: true }])
    const times = entry.events.map((e) => e.tMs)
    expect([...times].sort((a, b) => a - b)).toEqual(times)

    // The other window saw the same trace events of this send, in the same order.
    const tracesOf = (page: Page) =>
      page.evaluate((id) => (globalThis as WithStore).__traces.filter((t) => t.id === id), state.sendId)
    await expect.poll(async () => (await tracesOf(other)).length).toBe(4)
    expect(await tracesOf(other)).toEqual(entry.events)
    expect(await tracesOf(main)).toEqual(entry.events)

    // History reaches history.json 400 ms after the send.
    await expect.poll(() => JSON.parse(bridge.readStore('history') ?? '[]').length, { timeout: 5000 }).toBe(1)
    const [stored] = JSON.parse(bridge.readStore('history')!)
    expect(stored).toMatchObject({ status: 200, collectionId: null, request: { name: 'Echo', url: `${base}/echo?q={{token}}` } })

    // The cURL text, run by curl, sends what the engine's "send" trace says it sent.
    type SendData = { method: string; url: string; headers: Array<[string, string]>; bodyBytes: number }
    const send = entry.events.find((e) => e.kind === 'send')!.data as SendData
    const engine = arrivals.at(-1)!
    // Not the synchronous form: the server answering curl runs in this process.
    await promisify(execFile)('sh', ['-c', `${entry.request.curl} --silent --show-error --noproxy '*' --output /dev/null`], {
      env: { ...process.env, http_proxy: '', https_proxy: '', HTTP_PROXY: '', HTTPS_PROXY: '' },
      timeout: 10000,
    })
    const fromCurl = arrivals.at(-1)!
    expect(fromCurl).not.toBe(engine)
    expect(fromCurl.method).toBe(send.method)
    expect(`${base}${fromCurl.url}`).toBe(send.url)
    expect(Buffer.byteLength(fromCurl.body)).toBe(send.bodyBytes)
    expect(fromCurl.body).toBe(engine.body)
    expect(fromCurl.body).toBe('{"msg": "héllo qat-mirel-907"}')
    // Every header the engine reported arrives from curl with its value; besides them curl
    // adds only what every HTTP client adds (the console's hint names the same ones).
    const lower = (list: Array<[string, string]>) => list.map(([n, v]) => `${n.toLowerCase()}: ${v}`)
    const clientOwn = /^(host|accept|accept-encoding|content-length): /
    expect(lower(fromCurl.headers).filter((h) => !clientOwn.test(h))).toEqual(lower(send.headers))
    expect(lower(engine.headers).filter((h) => !clientOwn.test(h))).toEqual(lower(send.headers))
    expect(lower(send.headers)).toContain('authorization: Bearer qat-mirel-907')
  })

  it('sends every Cookie row and the jar\'s cookies in one Cookie field, as newman does', async () => {
    const main = await bridge.open('main')
    await main.waitForFunction(() => (globalThis as WithStore).__zembraStore?.getState().loaded)
    const send = (fields: Record<string, unknown>) =>
      main.evaluate(async (fields) => {
        const store = (globalThis as WithStore).__zembraStore
        store.getState().newTab()
        const tabId = store.getState().activeTabId!
        store.getState().updateDraft(tabId, (d) => ({ ...d, ...fields }))
        await store.getState().send(tabId)
        const sendId = store.getState().responses[tabId].sendId
        return store.getState().console.find((e) => e.id === sendId)!
      }, fields)
    const cookieFields = (a: Arrival) => a.headers.filter(([name]) => name === 'cookie').map(([, value]) => value)
    const feedback = [row('cookie', 'csrf=a1'), row('X-Between', 'x'), { ...row('cookie', 'session=b2'), id: 'second' }]

    // The server's login sets a cookie in the jar; the next request sends it with both rows.
    await send({ name: 'Log in', method: 'GET', url: `${base}/wire/login` })
    const entry = await send({ name: 'Post inline feedback', method: 'POST', url: `${base}/wire/feedback`, headers: feedback })
    const ours = arrivals.at(-1)!
    expect(ours.url).toBe('/wire/feedback')
    expect(cookieFields(ours)).toEqual(['csrf=a1; session=b2; jar=j3'])
    // The console shows the one field the rows became; the jar's cookies have their own event.
    expect(entry.request.headers.filter(([name]) => name.toLowerCase() === 'cookie')).toEqual([['cookie', 'csrf=a1; session=b2']])
    expect(entry.events.find((e) => e.kind === 'cookies')?.message).toBe('Attaching 1 cookie(s) from the jar: jar')

    // newman runs the same two requests against the same server.
    const collection = {
      info: { name: 'Wire', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
      item: [
        { name: 'Log in', request: { method: 'GET', url: `${base}/wire/login` } },
        {
          name: 'Post inline feedback',
          request: { method: 'POST', url: `${base}/wire/feedback`, header: feedback.map(({ key, value }) => ({ key, value })) },
        },
      ],
    }
    const newman = createRequire(import.meta.url)('newman')
    await new Promise<void>((ok, fail) => newman.run({ collection, reporters: [] }, (err: unknown) => (err ? fail(err) : ok())))
    const theirs = arrivals.at(-1)!
    expect(theirs).not.toBe(ours)
    expect(theirs.url).toBe('/wire/feedback')
    expect(cookieFields(theirs)).toEqual(cookieFields(ours))
  })

  it('sends GraphQL variables as written, white space out, in the POST body and the GET parameter', async () => {
    const main = await bridge.open('main')
    await main.waitForFunction(() => (globalThis as WithStore).__zembraStore?.getState().loaded)
    const graphql = { query: 'query Q($id: ID) { node(id: $id) }', variables: '{\n  "id": 12345678901234567890,\n  "p": 1.10,\n  "k": 1, "k": 2\n}' }
    const sent = '{"id":12345678901234567890,"p":1.10,"k":1,"k":2}'
    for (const method of ['POST', 'GET']) {
      const tabId = await newTab(main, { name: `GraphQL ${method}`, method, url: `${base}/graphql`, body: { mode: 'graphql', graphql } })
      await main.evaluate((id) => (globalThis as WithStore).__zembraStore.getState().send(id), tabId)
      const arrival = arrivals.at(-1)!
      expect(arrival.method).toBe(method)
      if (method === 'POST') expect(arrival.body).toBe(`{"query":${JSON.stringify(graphql.query)},"variables":${sent}}`)
      else expect(new URL(arrival.url, base).searchParams.get('variables')).toBe(sent)
    }
  })

  it('Cancel in the middle of a body ends the send "cancelled" at once and writes no history', async () => {
    const main = await bridge.open('main')
    const tabId = await newTab(main, { name: 'Slow', method: 'GET', url: `${base}/slow` })
    const before = await main.evaluate(() => (globalThis as WithStore).__zembraStore.getState().history.length)
    const result = await main.evaluate(async (tabId) => {
      const store = (globalThis as WithStore).__zembraStore
      const sending = store.getState().send(tabId)
      const sendId = store.getState().responses[tabId].sendId
      // Wait (bounded) until the response's headers have come and its body is under way.
      const deadline = Date.now() + 10000
      const started = () => store.getState().console.find((e) => e.id === sendId)?.events.some((e) => e.kind === 'response')
      while (!started() && Date.now() < deadline) await new Promise((ok) => setTimeout(ok, 10))
      const pressed = performance.now()
      store.getState().cancel(tabId)
      await sending
      const tookMs = performance.now() - pressed
      const s = store.getState()
      return { tookMs, state: s.responses[tabId], entry: s.console.find((e) => e.id === sendId)! }
    }, tabId)
    console.log(`cancel took ${result.tookMs.toFixed(1)} ms from the press to the stored state`)
    expect(result.state).toMatchObject({ status: 'error', error: 'Request cancelled', errorKind: 'cancelled' })
    expect(result.entry).toMatchObject({ state: 'cancelled', error: 'Request cancelled' })
    // A bound that only proves nothing waited for the body's end (ten seconds away).
    expect(result.tookMs).toBeLessThan(2000)
    await expect.poll(async () => (await eventKinds(main, result.entry.id)).at(-1)).toBe('cancelled')
    expect(await eventKinds(main, result.entry.id)).not.toContain('complete')
    expect(await main.evaluate(() => (globalThis as WithStore).__zembraStore.getState().history.length)).toBe(before)
  })

  it('a cancel that reaches the native side before the send is registered still ends it', async () => {
    const main = await bridge.open('main')
    const tabId = await newTab(main, { name: 'Slow again', method: 'GET', url: `${base}/slow` })
    const result = await main.evaluate(async (tabId) => {
      const store = (globalThis as WithStore).__zembraStore
      const sending = store.getState().send(tabId)
      const sendId = store.getState().responses[tabId].sendId
      // Pressed the moment the entry opens, right before send_request is called: the cancel
      // command goes out first, so the native side hears of it before the send exists.
      const stop = (store as unknown as { subscribe(f: (s: AppStore) => void): () => void }).subscribe((s) => {
        if (!s.console.some((e) => e.id === sendId)) return
        stop()
        s.cancel(tabId)
      })
      await sending
      const s = store.getState()
      return { state: s.responses[tabId], entry: s.console.find((e) => e.id === sendId)! }
    }, tabId)
    expect(result.state).toMatchObject({ status: 'error', error: 'Request cancelled', errorKind: 'cancelled' })
    expect(result.entry).toMatchObject({ state: 'cancelled', error: 'Request cancelled' })
    await expect.poll(async () => (await eventKinds(main, result.entry.id)).at(-1)).toBe('cancelled')
    expect(await eventKinds(main, result.entry.id)).not.toContain('response')
  })

  it('a send nothing answers is shown by its kind: "Could not send request" and the network hint', async () => {
    // A port that was free a moment ago: nothing listens there.
    const closed = await new Promise<number>((ok) => {
      const probe = http.createServer().listen(0, '127.0.0.1', () => {
        const { port } = probe.address() as AddressInfo
        probe.close(() => ok(port))
      })
    })
    const main = await bridge.open('main')
    const tabId = await newTab(main, { name: 'Nowhere', method: 'GET', url: `http://127.0.0.1:${closed}/` })
    const state = await main.evaluate(async (tabId) => {
      const store = (globalThis as WithStore).__zembraStore
      await store.getState().send(tabId)
      return store.getState().responses[tabId]
    }, tabId)
    expect(state).toMatchObject({ status: 'error', errorKind: 'unreachable' })
    expect(state.error).toMatch(/^Could not connect: /)
    const failed = main.locator('.response-error')
    await failed.waitFor()
    expect(await failed.locator('.error-title').textContent()).toBe('Could not send request')
    expect(await failed.textContent()).toContain('Check the URL, your network, and the proxy settings.')
    expect(await failed.textContent()).not.toContain('For self-signed certificates')
  })
})
