import { mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import { newCollection, newRequest } from '../../ui/model/factories'
import type { AppStore } from '../../ui/store/state'
import { bridgePerTest } from './bridge-per-test'
import { Bridge, browserMissing } from './harness'

// The page exposes its store under the test bridge only; the views that edit the workspace
// do not exist yet, so the tests edit through the store's actions.
type WithStore = typeof globalThis & { __zembraStore: { getState(): AppStore } }

const firstRequest = (page: Page) =>
  page.evaluate(() => {
    const [first] = (globalThis as WithStore).__zembraStore.getState().workspace.collections[0].items
    return first.kind === 'request' ? { name: first.name, url: first.url } : null
  })

describe.skipIf(browserMissing())('the workspace across restarts', () => {
  const bridges = bridgePerTest()
  let bridge: Bridge | null = null

  it('an edit made just before the window closes is there after a restart', async () => {
    bridge = await bridges.start()
    let main = await bridge.open('main')
    await main.waitForSelector('.tab.active')
    expect(await main.textContent('.tab.active .tab-name')).toBe('Get with query')

    await main.evaluate(() => {
      const s = (globalThis as WithStore).__zembraStore.getState()
      s.updateDraft(s.activeTabId!, (d) => ({ ...d, name: 'Renamed before closing', url: `${d.url}&edited=1` }))
    })
    // Closing flushes the writes that still wait for their 400 ms.
    await bridge.closePage('main')
    const edited = { name: 'Renamed before closing', url: '{{baseUrl}}/get?hello=world&edited=1' }
    expect(JSON.parse(bridge.readStore('workspace')!).collections[0].items[0]).toMatchObject(edited)

    const home = bridge.home
    await bridge.stop({ keepHome: true })
    bridge = await bridges.start({ home })
    main = await bridge.open('main')
    await main.waitForSelector('.tab.active')
    expect(await main.textContent('.tab.active .tab-name')).toBe('Renamed before closing')
    expect(await firstRequest(main)).toEqual(edited)
  })

  it('a damaged workspace.json survives as a copy, and the user is told where', async () => {
    const home = mkdtempSync(join(tmpdir(), 'zembra-e2e-'))
    const dataDir = Bridge.dataDirOf(home)
    mkdirSync(dataDir, { recursive: true, mode: 0o700 })
    const damaged = '{"version":1,"collections":[{"id":"4f2a","kind":"collection","name":"Mine","items":['
    writeFileSync(join(dataDir, 'workspace.json'), damaged, { mode: 0o600 })

    bridge = await bridges.start({ home })
    const main = await bridge.open('main')
    await main.waitForSelector('.app')
    const toast = await main.waitForFunction(
      () => (globalThis as WithStore).__zembraStore.getState().toasts.find((t) => t.kind === 'error')?.text,
    )
    const text = String(await toast.jsonValue())

    const copies = readdirSync(dataDir).filter((n) => n.startsWith('workspace.json.corrupt-'))
    expect(copies).toHaveLength(1)
    expect(readFileSync(join(dataDir, copies[0]), 'utf8')).toBe(damaged)
    expect(text).toBe(`workspace.json is not valid JSON. A copy was kept as ${join(dataDir, copies[0])}`)
    // The user sees it.
    await expect.poll(() => main.locator('.toast.error').first().textContent()).toBe(text)
    // Only then did the sample take its place.
    await expect.poll(() => JSON.parse(bridge?.readStore('workspace') ?? '{}').collections?.[0]?.name).toBe('Sample API')
    expect(await firstRequest(main)).toMatchObject({ name: 'Get with query' })
  })

  it('a large workspace is handed over compressed while editing and lands on disk as the page holds it', async () => {
    const home = mkdtempSync(join(tmpdir(), 'zembra-e2e-'))
    const dataDir = Bridge.dataDirOf(home)
    mkdirSync(dataDir, { recursive: true, mode: 0o700 })
    const collection = newCollection('Big')
    for (let i = 0; i < 6000; i++)
      collection.items.push(newRequest({ name: `Item ${i} \u00e9t\u00e9 \u{1F600}`, url: `https://api.test/items/${i}?q="x"`, description: '\\ \u65e5\u672c' }))
    const stored = { version: 1, collections: [collection], environments: [], globals: [], activeEnvironmentId: null }
    expect(JSON.stringify(stored).length).toBeGreaterThan(1 << 20)
    writeFileSync(join(dataDir, 'workspace.json'), JSON.stringify(stored), { mode: 0o600 })

    bridge = await bridges.start({ home })
    const main = await bridge.open('main')
    await main.waitForSelector('.tab.active')
    const commands = () => main.evaluate(() => (globalThis as typeof globalThis & { __sent: string[] }).__sent)
    await main.evaluate(() => {
      const sent: string[] = []
      Object.assign(globalThis, { __sent: sent })
      const send = WebSocket.prototype.send
      WebSocket.prototype.send = function (this: WebSocket, data: string) {
        const call = /"cmd":"([^"]+)","args":\{"name":"([^"]+)"/.exec(String(data).slice(0, 200))
        if (call) sent.push(`${call[1]} ${call[2]}`)
        return send.call(this, data)
      }
    })
    for (const key of 'abc') {
      await main.evaluate((key) => {
        const s = (globalThis as WithStore).__zembraStore.getState()
        s.updateDraft(s.activeTabId!, (d) => ({ ...d, url: d.url + key }))
      }, key)
      await main.waitForTimeout(50)
    }
    const held = () => main.evaluate(() => JSON.stringify((globalThis as WithStore).__zembraStore.getState().workspace))
    const expected = await held()
    expect(expected).toContain('items/0?q=\\"x\\"abc')
    await expect.poll(() => bridge?.readStore('workspace'), { timeout: 20000 }).toBe(expected)
    expect((await commands()).filter((c) => c.endsWith(' workspace'))).toEqual(['store_write_packed workspace'])

    // The next write compresses only what the edit changed and hands the rest over as before.
    await main.evaluate(() => {
      const s = (globalThis as WithStore).__zembraStore.getState()
      s.updateDraft(s.activeTabId!, (d) => ({ ...d, name: 'Edited again' }))
    })
    const again = await held()
    expect(again).toContain('"name":"Edited again"')
    await expect.poll(() => bridge?.readStore('workspace'), { timeout: 20000 }).toBe(again)
    expect((await commands()).filter((c) => c.endsWith(' workspace'))).toEqual(['store_write_packed workspace', 'store_write_packed workspace'])
  })
})
