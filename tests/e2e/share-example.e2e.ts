// Sharing a saved example over the real bridge, against a server that rotates its session
// cookie on every answer and echoes the Cookie it received: the example keeps the cookie its
// request carried, so its share shows neither that cookie nor the one its answer set; an
// example saved without that record says which cookies it could not know.
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { AppStore } from '../../ui/store/state'
import { bridgePerTest } from './bridge-per-test'
import { browserMissing } from './harness'

type WithStore = typeof globalThis & { __zembraStore: { getState(): AppStore } }

describe.skipIf(browserMissing())('the share of a saved example', () => {
  const bridges = bridgePerTest()
  let server: http.Server
  let base = ''
  const issued: string[] = []

  beforeAll(async () => {
    server = http.createServer((req, res) => {
      const fresh = `rot-${issued.length + 1}-${Math.random().toString(36).slice(2, 10)}`
      issued.push(fresh)
      res.setHeader('Content-Type', 'application/json')
      res.setHeader('Set-Cookie', `sid=${fresh}; Path=/`)
      res.end(JSON.stringify({ round: issued.length, cookie: req.headers.cookie ?? '', next: `the session is now ${fresh}` }))
    })
    await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
  })
  afterAll(() => {
    server?.closeAllConnections()
    server?.close()
  })

  /** Sends the active tab and waits for its answer of this round. */
  const send = async (page: Page, round: number) => {
    await page.evaluate(async () => {
      const store = (globalThis as WithStore).__zembraStore
      await store.getState().send(store.getState().activeTabId!)
    })
    await page.waitForSelector(`.response-editor .cm-line:has-text('"round": ${round}')`)
  }

  /** Opens the first example, clicks the share button and answers the clipboard and the toast. */
  const share = async (page: Page, round: number) => {
    await page.getByRole('tab', { name: /^Examples/ }).click()
    await page.locator('.example-row').first().click()
    await page.waitForSelector('.example-banner')
    await page.waitForSelector(`.response-editor .cm-line:has-text('"round": ${round}')`)
    await page.evaluate(() => navigator.clipboard.writeText(''))
    const toasts = await page.locator('.toasts .toast').count()
    await page.getByTitle(/^Export formatted/).click()
    const read = () => page.evaluate(() => navigator.clipboard.readText())
    await expect.poll(read, { timeout: 20_000 }).toContain('### Response')
    const toast = page.locator('.toasts .toast').nth(toasts)
    await toast.waitFor()
    return { copied: await read(), toast: await toast.textContent() }
  }

  it('masks the cookie the request carried and the one its answer set, and names those it could not know for an older example', async () => {
    const bridge = await bridges.start()
    const page = await bridge.open('main', async (p) => {
      await p.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: bridge.origin })
    })
    await page.waitForFunction(() => (globalThis as WithStore).__zembraStore?.getState().loaded)
    await page.evaluate((url) => {
      const store = (globalThis as WithStore).__zembraStore
      store.getState().newTab()
      store.getState().updateDraft(store.getState().activeTabId!, (d) => ({ ...d, url }))
    }, `${base}/rotate`)
    const start = issued.length
    // Round 1 sets the session cookie; round 2 carries it and is saved; round 3 carries the
    // cookie round 2 set, and sets a third.
    await send(page, start + 1)
    await send(page, start + 2)
    await page.getByRole('button', { name: 'Save as example' }).click()
    await send(page, start + 3)
    const [carried, set, now] = issued.slice(start)

    const saved = await share(page, start + 2)
    expect(saved.toast).toBe('Copied the request and response, secrets masked. Paste it into a chat.')
    expect(saved.copied).toContain('"cookie": "sid=••••••••"')
    for (const value of [carried, set, now]) expect(saved.copied).not.toContain(value)

    // The same example as a build before the record saved it.
    await page.evaluate(() => {
      const store = (globalThis as WithStore).__zembraStore
      store.getState().updateDraft(store.getState().activeTabId!, (d) => ({
        ...d,
        examples: d.examples!.map(({ sentCookies: _, ...older }) => ({ ...older, id: `${older.id}-older` })),
      }))
    })
    const older = await share(page, start + 2)
    expect(older.toast).toBe(
      "Copied the request and response, secrets masked except the cookies this example's request carried, which were not recorded: sid. Paste it into a chat.",
    )
    for (const value of [set, now]) expect(older.copied).not.toContain(value)
  }, 120_000)
})
