// The Send button pressed with the real pointer while a long answer is still being taken in and
// the page is busy: a press does what the button showed when it was pressed (Cancel cancels
// that send, visibly; Send sends the URL as typed), and a press that can no longer do it says so.
// The bridge's message bringing the rest of a long body is held until the test lets it through,
// so the button shows Cancel for as long as the test needs.
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { AppStore } from '../../ui/store/state'
import { bridgePerTest } from './bridge-per-test'
import { browserMissing, type Bridge } from './harness'

type WithStore = typeof globalThis & { __zembraStore: { getState(): AppStore } }
type WithBusy = typeof globalThis & { __busy?: { stop: boolean; tasks: number } }

// About 2.5 MB of JSON: well past what crosses with the answer, so its rest comes behind it.
const bigJson = JSON.stringify({ items: Array.from({ length: 60000 }, (_, i) => ({ id: i, name: `item number ${i}` })) })

const stateOf = (page: Page, tabId: string) =>
  page.evaluate((id) => {
    const r = (globalThis as WithStore).__zembraStore.getState().responses[id]
    return r ? { status: r.status, sendId: r.sendId, arriving: !!r.arriving, error: r.error ?? null, errorKind: r.errorKind ?? null } : null
  }, tabId)

/** Keeps the page busy in long tasks (100 ms each, the page's own work in between) until stopped,
 * as a JSONPath filter over a large body does. */
const startBusy = (page: Page) =>
  page.evaluate(() => {
    const busy = { stop: false, tasks: 0 }
    ;(globalThis as WithBusy).__busy = busy
    const task = () => {
      if (busy.stop) return
      busy.tasks++
      const end = performance.now() + 100
      while (performance.now() < end);
      setTimeout(task, 0)
    }
    setTimeout(task, 0)
  })
const stopBusy = (page: Page) => page.evaluate(() => ((globalThis as WithBusy).__busy!.stop = true))

const sendButton = '.request-editor .url-bar .send'
// Each test types a URL into a page kept busy: on a loaded machine that takes minutes, not seconds.
const underLoad = 240000

describe.skipIf(browserMissing())('the Send button under load', () => {
  const bridges = bridgePerTest()
  let server: http.Server
  let base = ''
  let arrivals: string[] = []

  beforeAll(async () => {
    server = http.createServer((req, res) => {
      arrivals.push(req.url!)
      if (req.url === '/big') {
        // The big body trickles in over about half a second.
        res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': String(Buffer.byteLength(bigJson)) })
        const parts = 10
        const size = Math.ceil(bigJson.length / parts)
        let sent = 0
        const tick = setInterval(() => {
          if (res.destroyed || sent >= parts) {
            clearInterval(tick)
            res.end()
            return
          }
          res.write(bigJson.slice(sent * size, ++sent * size))
        }, 50)
        return
      }
      res.setHeader('Content-Type', 'application/json')
      res.end(JSON.stringify({ url: req.url }))
    })
    await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
  })
  afterAll(() => {
    server?.closeAllConnections()
    server?.close()
  })

  /** A main window whose bridge messages bringing a long body's rest wait for `release()`. */
  async function openHeld(): Promise<{ bridge: Bridge; page: Page; release: () => void; hold: () => void }> {
    let holding = true
    let held: Array<() => void> = []
    const bridge = await bridges.start()
    const page = await bridge.open('main', (p) =>
      p.routeWebSocket(/\/bridge$/, (ws) => {
        const server = ws.connectToServer()
        ws.onMessage((m) => server.send(m))
        server.onMessage((m) => {
          const data = JSON.parse(String(m)) as { type: string } | Array<{ type: string }>
          const all = Array.isArray(data) ? data : [data]
          const others = all.filter((x) => x.type !== 'rest')
          if (others.length > 0) ws.send(JSON.stringify(Array.isArray(data) ? others : others[0]))
          for (const x of all.filter((x) => x.type === 'rest')) {
            const pass = () => ws.send(JSON.stringify(x))
            if (holding) held.push(pass)
            else pass()
          }
        })
      }),
    )
    await page.waitForFunction(() => (globalThis as WithStore).__zembraStore?.getState().loaded)
    return {
      bridge,
      page,
      release: () => {
        holding = false
        for (const pass of held.splice(0)) pass()
      },
      hold: () => (holding = true),
    }
  }

  /** A new tab whose URL is typed into its field, then Send pressed with the pointer, and the send
   * seen taking its long answer in (its rest held). Answers the tab's id. */
  async function sendBig(page: Page): Promise<string> {
    const tabId = await page.evaluate(() => {
      const store = (globalThis as WithStore).__zembraStore
      store.getState().newTab()
      return store.getState().activeTabId!
    })
    await page.click('.request-editor .url-bar .url-editor .cm-content')
    await page.keyboard.type(`${base}/big`)
    await expect.poll(async () => (await page.evaluate((id) => (globalThis as WithStore).__zembraStore.getState().tabs.find((t) => t.id === id)!.draft.url, tabId))).toBe(`${base}/big`)
    await page.click(sendButton)
    await expect.poll(async () => (await stateOf(page, tabId))?.arriving, { timeout: 60000 }).toBe(true)
    expect(await page.locator(sendButton).textContent()).toContain('Cancel')
    return tabId
  }

  it('Cancel pressed while the answer is still coming in, on a busy page, cancels that send where it shows; the next press sends the URL as typed', async () => {
    arrivals = []
    const { page, release } = await openHeld()
    const tabId = await sendBig(page)
    const { sendId } = (await stateOf(page, tabId))!

    // A new URL typed, then the button pressed at once, while the page is busy.
    await startBusy(page)
    await page.click('.request-editor .url-bar .url-editor .cm-content')
    await page.keyboard.press('Control+a')
    await page.keyboard.type(`${base}/next`)
    await page.click(sendButton)

    // The press found Cancel: the send it showed Cancel for is cancelled, and the pane says so.
    await expect.poll(() => stateOf(page, tabId), { timeout: 30000 }).toEqual({
      status: 'error',
      sendId,
      arriving: false,
      error: 'Request cancelled',
      errorKind: 'cancelled',
    })
    await expect.poll(() => page.locator('.response-pane .error-title').textContent(), { timeout: 30000 }).toBe('Request cancelled')
    await expect.poll(() => page.locator(sendButton).textContent()).toContain('Send')
    const entry = await page.evaluate((id) => (globalThis as WithStore).__zembraStore.getState().console.find((e) => e.id === id)?.state, sendId)
    expect(entry).toBe('cancelled')

    // The held rest comes late and changes nothing; a press on Send now sends the URL as typed.
    release()
    await page.click(sendButton)
    await expect.poll(async () => (await stateOf(page, tabId))?.status, { timeout: 30000 }).toBe('done')
    expect(await page.evaluate((id) => (globalThis as WithStore).__zembraStore.getState().responses[id].url, tabId)).toBe(`${base}/next`)
    expect(arrivals).toEqual(['/big', '/next'])
    expect(await page.evaluate(() => (globalThis as WithBusy).__busy!.tasks)).toBeGreaterThan(0)
    await stopBusy(page)
  }, underLoad)

  it('a press begun on Cancel and ended after that send finished cancels nothing, sends nothing, and says so', async () => {
    arrivals = []
    const { page, release } = await openHeld()
    const tabId = await sendBig(page)
    const { sendId } = (await stateOf(page, tabId))!

    await startBusy(page)
    const box = (await page.locator(sendButton).boundingBox())!
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
    await page.mouse.down()
    // The answer's rest comes while the button is held down: the send ends, and the button
    // turns to Send under the pointer before it is let go.
    release()
    await expect.poll(async () => (await stateOf(page, tabId))?.status, { timeout: 30000 }).toBe('done')
    await expect.poll(() => page.locator(sendButton).textContent()).toContain('Send')
    await page.mouse.up()

    await expect.poll(() => page.locator('.toasts .toast').allTextContents()).toContain('Nothing was cancelled: the request had already ended')
    // A send would have taken the tab's state at once (its response state turns "sending" as it
    // starts): the finished send is still what the tab shows.
    expect(await stateOf(page, tabId)).toEqual({ status: 'done', sendId, arriving: false, error: null, errorKind: null })
    expect(arrivals).toEqual(['/big'])
    await stopBusy(page)
  }, underLoad)
})
