// The docked console, the console window and the collection-run dialog in the real page over
// the real bridge host, with sends going to a loopback server.
import { writeFileSync } from 'node:fs'
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { newCollection, newFolder, newRequest } from '../../ui/model/factories'
import type { Collection } from '../../ui/model/records'
import type { RunState } from '../../ui/run/run'
import type { AppStore } from '../../ui/store/state'
import { bridgePerTest } from './bridge-per-test'
import { browserMissing } from './harness'
import { watchLateness } from './page-lateness'

type WithStores = typeof globalThis & { __zembraStore: { getState(): AppStore }; __zembraRunStore: { getState(): RunState } }

let server: http.Server
let base = ''
const seen: string[] = []

beforeAll(async () => {
  server = http.createServer((req, res) => {
    seen.push(`${req.method} ${req.url}`)
    const url = new URL(req.url ?? '/', 'http://127.0.0.1')
    if (url.pathname === '/big') {
      res.setHeader('Content-Type', 'text/plain')
      return res.end('x'.repeat(300_000))
    }
    res.statusCode = url.pathname === '/missing' ? 404 : 200
    res.setHeader('Content-Type', 'application/json')
    res.end(JSON.stringify({ path: url.pathname, query: url.search }))
  })
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
})
afterAll(() => server?.close())

/** Sends a scratch tab holding the draft fields through the page's store; resolves when done. */
const send = (page: Page, fields: Record<string, unknown>) =>
  page.evaluate(async (fields) => {
    const store = (globalThis as WithStores).__zembraStore
    store.getState().newTab()
    const tabId = store.getState().activeTabId!
    store.getState().updateDraft(tabId, (d) => ({ ...d, ...fields }))
    await store.getState().send(tabId)
  }, fields)

const settings = (page: Page, patch: Record<string, unknown>) =>
  page.evaluate((patch) => (globalThis as WithStores).__zembraStore.getState().updateSettings(patch), patch)

describe.skipIf(browserMissing())('the console', () => {
  const bridges = bridgePerTest()

  it('docked: rows, errors only, a long body cut until asked; detached: follows, clears both, and closing it hides the console', async () => {
    const bridge = await bridges.start()
    const main = await bridge.open('main')
    await main.waitForSelector('.app')
    await settings(main, { showConsole: true })
    await main.waitForSelector('section.console >> text=Send a request to watch it run here.')

    await send(main, { url: `${base}/big` })
    await send(main, { url: `${base}/missing` })
    await send(main, { url: `${base}/ok` })
    const docked = main.locator('section.console')
    await expect.poll(() => docked.locator('.console-entry').count()).toBe(3)
    await expect.poll(() => docked.locator('.console-count').textContent()).toBe('3 requests')

    await docked.getByLabel('Errors only').check()
    expect(await docked.locator('.console-entry .url').allTextContents()).toEqual([`${base}/missing`])
    await docked.getByLabel('Errors only').uncheck()

    // Follow opened each entry as it came. The 300000-character body shows its first 200000
    // until "Show all".
    const big = docked.locator('.console-entry', { hasText: '/big' })
    expect(await big.locator('.console-row').getAttribute('aria-expanded')).toBe('true')
    const bodies = () => big.locator('pre.console-body').evaluateAll((pres) => pres.map((p) => p.textContent?.length ?? 0))
    await expect.poll(bodies).toContain(200_000)
    await big.getByRole('button', { name: 'Show all 293.0 KB' }).click()
    await expect.poll(bodies).toContain(300_000)

    // Detached: the docked panel goes, the window fills from the main window's list.
    await docked.getByRole('button', { name: 'Detach' }).click()
    await bridge.waitFor((m) => m.type === 'open-window' && m.label === 'console')
    const win = await bridge.open('console')
    await win.waitForSelector('.console-window')
    await expect.poll(() => win.locator('.console-entry').count()).toBe(3)
    expect(await main.locator('section.console').count()).toBe(0)

    // A send's script logs and test results, added after the entry was announced, reach it.
    await send(main, {
      url: `${base}/ok?after=1`,
      scripts: { pre: "console.log('before it')", post: "console.log('after it'); pm.test('answered', () => pm.response.to.have.status(200))" },
    })
    const latest = win.locator('.console-entry', { hasText: '/ok?after=1' })
    await expect.poll(() => latest.locator('.ev-m').allTextContents(), { timeout: 10_000 }).toEqual(expect.arrayContaining(['before it', 'after it', 'PASS  answered']))

    // Clear in the window clears both.
    await win.getByRole('button', { name: 'Clear' }).click()
    await win.waitForSelector('text=Send a request to watch it run here.')
    expect(await main.evaluate(() => (globalThis as WithStores).__zembraStore.getState().console.length)).toBe(0)

    // Closing the window by hand leaves the console detached and hidden.
    await bridge.closePage('console')
    await expect
      .poll(() => main.evaluate(() => (({ showConsole, consoleDetached }) => ({ showConsole, consoleDetached }))((globalThis as WithStores).__zembraStore.getState().settings)))
      .toEqual({ showConsole: false, consoleDetached: true })
  })

  it('a pre-request script logging 100,000 lines: the request goes out, the page keeps answering, the console shows the first lines and the count of the rest', async () => {
    const bridge = await bridges.start()
    const main = await bridge.open('main')
    await main.waitForSelector('.app')
    await settings(main, { showConsole: true })
    await main.waitForSelector('section.console >> text=Send a request to watch it run here.')
    // The page's longest wait between the ticks of a 10 ms timer, from here on.
    await main.evaluate(() => {
      const g = globalThis as unknown as { __longestGap: number }
      g.__longestGap = 0
      let last = performance.now()
      setInterval(() => {
        const now = performance.now()
        g.__longestGap = Math.max(g.__longestGap, now - last)
        last = now
      }, 10)
    })
    seen.length = 0
    const sending = send(main, { url: `${base}/ok?noisy`, scripts: { pre: 'for (let i = 0; i < 100000; i++) console.log("line " + i)', post: '' } })
    // While the script runs and its lines come in, a click is answered.
    const errorsOnly = main.locator('section.console').getByLabel('Errors only')
    await errorsOnly.check()
    await errorsOnly.uncheck()
    await sending
    expect(seen).toEqual(['GET /ok?noisy'])

    const docked = main.locator('section.console')
    const entry = docked.locator('.console-entry', { hasText: '/ok?noisy' })
    await expect.poll(() => entry.locator('.console-row').getAttribute('aria-expanded')).toBe('true')
    await expect.poll(() => entry.locator('.ev-m').first().textContent()).toBe('line 0')
    // The timeline draws the lines near the visible part only; at the end of the list, the count.
    expect(await entry.locator('.ev').count()).toBeLessThan(1000)
    // Scrolled to the end again while the end moves, as a user would scroll on: blocks not yet
    // drawn stand at an estimated height, so the list's height changes once they are drawn (one
    // scroll fell short of the end on a loaded machine).
    await expect
      .poll(async () => {
        await docked.locator('.console-list').evaluate((el) => el.scrollTo(0, el.scrollHeight))
        return entry.locator('.ev-m', { hasText: '… 99000 more lines not shown' }).count()
      })
      .toBe(1)
    expect(await entry.locator('.ev-m', { hasText: /^line 999$/ }).count()).toBe(1)
    expect(await entry.locator('.ev').count()).toBeLessThan(1000)

    // And after: a click still collapses the entry at once. No wait of the page's timer came
    // near the stalls of seconds that drawing every line gave.
    await entry.locator('.console-row').click()
    await expect.poll(() => entry.locator('.console-row').getAttribute('aria-expanded')).toBe('false')
    expect(await main.evaluate(() => (globalThis as unknown as { __longestGap: number }).__longestGap)).toBeLessThan(5000)
  })
})

describe.skipIf(browserMissing())('the collection run dialog', () => {
  const bridges = bridgePerTest()

  it('runs a collection over a data file: results per iteration, failures filtered, console entries named by the run', async () => {
    const bridge = await bridges.start()
    const main = await bridge.open('main')
    await main.waitForSelector('.app')
    const folder = { ...newFolder('F'), items: [newRequest({ name: 'b', url: `${base}/missing?i={{i}}`, scripts: { post: "pm.test('is 200', () => pm.response.to.have.status(200))" } })] }
    const collection: Collection = {
      ...newCollection('Shop'),
      items: [newRequest({ name: 'a', url: `${base}/ok?i={{i}}` }), folder, newRequest({ name: 'c', url: `${base}/ok?c={{i}}` })],
    }
    await main.evaluate((c) => {
      const s = (globalThis as WithStores).__zembraStore.getState()
      s.setCollections([c])
      s.openModal({ kind: 'zembra', targetId: c.id })
    }, collection)
    const dialog = main.locator('.zembra-modal')
    await dialog.waitFor()
    await dialog.getByText('Requests · 3/3').waitFor()

    const data = join(bridge.home, 'rows.csv')
    writeFileSync(data, 'i\nfirst\nsecond\n')
    await bridge.answerDialogs({ open: [data] })
    await dialog.getByRole('button', { name: 'Choose…' }).click()
    await dialog.getByText('2 rows · i').waitFor()
    expect(await dialog.getByLabel('Iterations').inputValue()).toBe('2')

    seen.length = 0
    await dialog.getByRole('button', { name: 'Run Shop' }).click()
    await dialog.getByText('Finished').waitFor({ timeout: 20_000 })
    expect(seen).toEqual(['/ok?i=first', '/missing?i=first', '/ok?c=first', '/ok?i=second', '/missing?i=second', '/ok?c=second'].map((u) => `GET ${u}`))
    expect(await dialog.locator('.zembra-row').count()).toBe(6)
    expect(await dialog.locator('.zembra-iteration').allTextContents()).toEqual(['Iteration 1', 'Iteration 2'])
    await dialog.getByText('6 requests').waitFor()
    await dialog.getByText('2 failed').waitFor()

    await dialog.getByRole('button', { name: 'F', exact: true }).click()
    expect(await dialog.locator('.zembra-row .zembra-name').allTextContents()).toEqual(['F / b', 'F / b'])
    await dialog.locator('.zembra-row').first().click()
    await dialog.locator('.zembra-detail').waitFor()

    const names = await main.evaluate(() => (globalThis as WithStores).__zembraStore.getState().console.map((e) => `${e.name} ${e.state}`))
    expect(names).toEqual(Array(2).fill(['Shop › a done', 'Shop › b done', 'Shop › c done']).flat())
    // The run outlives the dialog: closed and opened again, it shows the same results.
    await main.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
    await main.evaluate((id) => (globalThis as WithStores).__zembraStore.getState().openModal({ kind: 'zembra', targetId: id }), collection.id)
    await main.locator('.zembra-modal').getByText('Finished').waitFor()
    expect(await main.locator('.zembra-modal .zembra-row').count()).toBe(6)
  })

  it('a data file of a million rows loads with the page answering, shows its progress, and can be cancelled', async () => {
    const bridge = await bridges.start()
    const main = await bridge.open('main')
    await main.waitForSelector('.app')
    const collection: Collection = { ...newCollection('Rows'), items: [newRequest({ name: 'a', url: `${base}/ok?id={{id}}` })] }
    await main.evaluate((c) => {
      const s = (globalThis as WithStores).__zembraStore.getState()
      s.setCollections([c])
      s.openModal({ kind: 'zembra', targetId: c.id })
    }, collection)
    const dialog = main.locator('.zembra-modal')
    await dialog.getByText('Requests · 1/1').waitFor()
    const rows = 1_000_000
    const data = join(bridge.home, 'million.csv')
    // 12.9 MB, as large as the file the page once froze on.
    const lines = ['id,name']
    for (let i = 1; i <= rows; i++) lines.push(i === 7 ? '7,"seven, ""7"""' : `${i},n${i % 1000}`)
    writeFileSync(data, lines.join('\n') + '\n')

    // Cancelled while it reads: the dialog keeps no data file. A quiet machine reads the file
    // before the progress row is due, so the page runs slowed down for this step.
    const cdp = await main.context().newCDPSession(main)
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 20 })
    await bridge.answerDialogs({ open: [data] })
    await dialog.getByRole('button', { name: 'Choose…' }).click()
    const progress = dialog.getByRole('status').filter({ hasText: 'Reading million.csv…' })
    await progress.waitFor({ timeout: 60_000 })
    await progress.getByRole('button', { name: 'Cancel' }).click()
    await progress.waitFor({ state: 'detached' })
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 })
    await dialog.getByText('CSV or JSON, one row per iteration.', { exact: false }).waitFor()
    expect(await dialog.getByRole('button', { name: 'Choose…' }).isEnabled()).toBe(true)

    const worst = await watchLateness(main)
    await bridge.answerDialogs({ open: [data] })
    await dialog.getByRole('button', { name: 'Choose…' }).click()
    await dialog.getByText(`${rows} rows · id, name`).waitFor({ timeout: 180_000 })
    expect(await dialog.getByLabel('Iterations').inputValue()).toBe(String(rows))
    // The test bridge's transport parses the whole answer on the page (the program's own hands it
    // to workers): on a busy machine (4 browser tests at once) that alone held this page up to
    // 6.4 s. Finding the rows in one go held it for tens of seconds.
    expect(await worst()).toBeLessThan(15_000)

    // The rows feed the run as read.
    await dialog.getByLabel('Iterations').fill('8')
    await dialog.getByLabel('Iterations').press('Enter')
    seen.length = 0
    await dialog.getByRole('button', { name: 'Run Rows' }).click()
    await dialog.getByText('Finished').waitFor({ timeout: 60_000 })
    expect(seen).toEqual([1, 2, 3, 4, 5, 6, 7, 8].map((i) => `GET /ok?id=${i}`))
  }, 300_000)

  it('a long run draws the results near the visible part only, and the last ones once scrolled to the end', async () => {
    const bridge = await bridges.start()
    const main = await bridge.open('main')
    await main.waitForSelector('.app')
    const collection: Collection = { ...newCollection('Long'), items: [newRequest({ name: 'a', url: `${base}/ok?a` }), newRequest({ name: 'b', url: `${base}/ok?b` })] }
    await main.evaluate((c) => {
      const s = (globalThis as WithStores).__zembraStore.getState()
      s.setCollections([c])
      s.openModal({ kind: 'zembra', targetId: c.id })
    }, collection)
    const dialog = main.locator('.zembra-modal')
    await dialog.getByText('Requests · 2/2').waitFor()
    await dialog.getByLabel('Iterations').fill('150')
    await dialog.getByLabel('Iterations').press('Enter')
    await dialog.getByRole('button', { name: 'Run Long' }).click()
    await dialog.getByText('Finished').waitFor({ timeout: 120_000 })
    await dialog.getByText('300 requests').waitFor()
    const drawn = () => dialog.locator('.zembra-row').count()
    expect(await drawn()).toBeGreaterThan(0)
    expect(await drawn()).toBeLessThan(300)
    expect(await dialog.locator('.zembra-iteration').first().textContent()).toBe('Iteration 1')
    // Scrolled to the end, the last iteration is drawn, and the list is as long as before.
    const height = await dialog.locator('.zembra-results').evaluate((el) => el.scrollHeight)
    await dialog.locator('.zembra-results').evaluate((el) => el.scrollTo(0, el.scrollHeight))
    await dialog.locator('.zembra-iteration', { hasText: /^Iteration 150$/ }).waitFor()
    expect(await dialog.locator('.zembra-row').last().locator('.zembra-name').textContent()).toBe('b')
    expect(await drawn()).toBeLessThan(300)
    expect(Math.abs((await dialog.locator('.zembra-results').evaluate((el) => el.scrollHeight)) - height)).toBeLessThan(height / 4)
    // The failed filter has nothing to show; all of them again starts at the top.
    await dialog.getByRole('button', { name: 'F', exact: true }).click()
    await dialog.getByText('Nothing failed.').waitFor()
  })
})
