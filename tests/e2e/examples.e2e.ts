// The examples panel in Chromium over the real bridge host: a small page of its own
// (examples-page/) built with Vite and served under the bridge's origin, so its store reads the
// bridge's stores and sends through the bridge to a loopback server.
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import { fileURLToPath } from 'node:url'
import type { Browser, Page } from 'playwright-core'
import type { RollupOutput } from 'rollup'
import { build } from 'vite'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Example } from '../../ui/model/records'
import type { AppStore } from '../../ui/store/state'
import type { StoreApi } from 'zustand/vanilla'
import { Bridge, browserMissing, launchBrowser } from './harness'

const pageRoot = fileURLToPath(new URL('./examples-page/', import.meta.url))

/** The page's files by path, and the path of its entry script. */
async function buildPage(): Promise<{ files: Map<string, string | Uint8Array>; entry: string }> {
  const result = await build({
    configFile: false,
    root: pageRoot,
    logLevel: 'warn',
    esbuild: { jsx: 'automatic' },
    // Its own folder, so none of its files is taken for one of the application's.
    build: { write: false, target: 'es2022', minify: false, assetsDir: 'examples-assets', modulePreload: { polyfill: false } },
    worker: { format: 'es' },
  })
  const output = (Array.isArray(result) ? result[0] : result) as RollupOutput
  const entry = output.output.find((o) => o.type === 'chunk' && o.isEntry)!.fileName
  return { files: new Map(output.output.map((o) => [o.fileName, o.type === 'chunk' ? o.code : o.source])), entry }
}

/** The path of the application's entry script, as the bridge's page names it. */
async function appEntry(bridge: Bridge): Promise<string> {
  const html = await (await fetch(`${bridge.origin}/`)).text()
  return /<script type="module"[^>]* src="\/([^"]+)"/.exec(html)![1]
}

type ExamplesPage = { store: StoreApi<AppStore>; start(url: string): Promise<string>; copied: string[] }
declare const examplesPage: ExamplesPage

describe.skipIf(browserMissing())('the examples panel', () => {
  let browser: Browser
  let bridge: Bridge
  let page: Page
  let built: { files: Map<string, string | Uint8Array>; entry: string }
  let server: http.Server
  let base = ''
  let closedPort = 0

  // One bridge and one page for the file; each test works in a tab of its own. Building the page
  // takes seconds, many more on a loaded machine; the bound only proves that nothing hangs.
  beforeAll(async () => {
    server = http.createServer((req, res) => {
      // Two characters of three UTF-8 bytes each.
      res.setHeader('Content-Type', 'text/plain; charset=utf-8')
      res.end(req.url === '/empty' ? '' : '€€')
    })
    await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
    // A port nothing listens on any more: a send there fails.
    const gone = http.createServer()
    await new Promise<void>((ok) => gone.listen(0, '127.0.0.1', ok))
    closedPort = (gone.address() as AddressInfo).port
    await new Promise((ok) => gone.close(ok))
    ;[browser, built] = await Promise.all([launchBrowser(), buildPage()])
    bridge = await Bridge.start(browser)
    // The document is the bridge's own page, with its stylesheet and policy (Chromium lets only
    // a page that came from loopback reach the bridge); its entry script is the test page's.
    const entry = await appEntry(bridge)
    page = await bridge.open('main', async (page) => {
      await page.route(`${bridge.origin}/**`, (route) => {
        const path = new URL(route.request().url()).pathname.slice(1)
        const body = built.files.get(path === entry ? built.entry : path)
        if (body === undefined) return route.continue()
        return route.fulfill({ body: typeof body === 'string' ? body : Buffer.from(body), contentType: 'text/javascript' })
      })
    })
  }, 240_000)
  afterAll(async () => {
    await bridge?.stop()
    await browser?.close()
    server?.close()
  })

  /** A new tab on `url`, shown in the panel. */
  async function open(url: string): Promise<{ page: Page; tabId: string }> {
    const tabId = await page.evaluate((url) => examplesPage.start(url), url)
    await page.waitForSelector('.examples-panel')
    return { page, tabId }
  }

  const send = (page: Page, tabId: string, url?: string) =>
    page.evaluate(
      async ([tabId, url]) => {
        const s = examplesPage.store.getState()
        if (url) s.updateDraft(tabId, (d) => ({ ...d, url }))
        await s.send(tabId)
        const r = examplesPage.store.getState().responses[tabId]
        return r.status === 'error' ? `error: ${r.error}` : r.status
      },
      [tabId, url] as const,
    )
  const examples = (page: Page, tabId: string) =>
    page.evaluate((tabId) => examplesPage.store.getState().tabs.find((t) => t.id === tabId)!.draft.examples ?? [], tabId)
  const setExamples = (page: Page, tabId: string, list: Array<Partial<Example>>) =>
    page.evaluate(
      ([tabId, list]) => {
        const full = list.map((e) => ({ status: 200, statusText: 'OK', headers: [], body: '', contentType: '', savedAt: 0, ...e }))
        examplesPage.store.getState().updateDraft(tabId, (d) => ({ ...d, examples: full as Example[] }))
      },
      [tabId, list] as const,
    )
  const rows = (page: Page) =>
    page.$$eval('.example-row', (els) =>
      els.map((el) => ({
        status: el.querySelector('.status-pill')!.textContent,
        name: (el.querySelector('input.example-name') as HTMLInputElement | null)?.value ?? el.querySelector('.example-name')!.textContent,
        size: el.querySelector('.metric')!.textContent,
        active: el.classList.contains('active'),
      })),
    )
  const shown = (page: Page) => page.textContent('.shown')
  const saveButton = '.examples-bar button'

  it('saves the current response only after a successful send, and chooses it', async () => {
    const { page, tabId } = await open(`http://127.0.0.1:${closedPort}/`)
    expect(await page.textContent('.examples-panel .empty')).toBe('No examples yetSend the request, then save the response as an example.')
    expect(await page.textContent('.examples-bar .hint')).toBe('Examples document what a request returns. Postman examples import here.')
    const button = page.locator(saveButton)
    expect([await button.isDisabled(), await button.getAttribute('title'), await button.textContent()]).toEqual([
      true, 'Send the request first', ' Save current response',
    ])

    expect(await send(page, tabId)).toMatch(/^error: Could not connect/)
    expect([await button.isDisabled(), await button.getAttribute('title')]).toEqual([true, 'Send the request first'])

    expect(await send(page, tabId, `${base}/two`)).toBe('done')
    await expect.poll(() => button.isDisabled()).toBe(false)
    expect(await button.getAttribute('title')).toBe('Save the current response as an example')
    await button.click()
    await expect.poll(() => rows(page)).toEqual([{ status: '200', name: '200 OK', size: '6 B', active: true }])
    expect(await shown(page)).toBe('Example: 200 OK')
    const [saved] = await examples(page, tabId)
    expect(saved).toMatchObject({ name: '200 OK', status: 200, body: '€€', request: { method: 'GET', url: `${base}/two` } })

    // Clicking the chosen row goes back to the live response; clicking it again chooses it.
    await page.click('.example-row .example-name')
    await expect.poll(() => shown(page)).toBe('Live response')
    expect((await rows(page))[0].active).toBe(false)
    await page.click('.example-row .example-name')
    await expect.poll(() => shown(page)).toBe('Example: 200 OK')

    // A new send shows the live response again; a second save appends.
    expect(await send(page, tabId, `${base}/empty`)).toBe('done')
    await expect.poll(() => shown(page)).toBe('Live response')
    await button.click()
    await expect.poll(() => rows(page)).toEqual([
      { status: '200', name: '200 OK', size: '6 B', active: false },
      { status: '200', name: '200 OK', size: '0 B', active: true },
    ])
  })

  it('renames with Enter or by leaving the field, and keeps the name on Escape or a blank text', async () => {
    const { page, tabId } = await open(base)
    await setExamples(page, tabId, [
      { id: 'a', name: 'Users', body: 'x' },
      { id: 'b', name: 'Imported', status: 0, body: '' },
    ])
    expect(await rows(page)).toEqual([
      { status: '200', name: 'Users', size: '1 B', active: false },
      { status: '—', name: 'Imported', size: '0 B', active: false },
    ])
    const names = async () => (await examples(page, tabId)).map((e) => e.name)
    const field = page.locator('input.example-name')

    // A double click on the name opens the field on the current name, focused; the row is chosen
    // once, not chosen and let go again.
    await page.dblclick('[data-example-id="a"] .example-name')
    expect(await field.inputValue()).toBe('Users')
    expect(await field.evaluate((el) => el === document.activeElement)).toBe(true)
    expect(await shown(page)).toBe('Example: Users')
    // Clicks inside the field do not choose (or let go of) the row.
    await field.click()
    expect(await shown(page)).toBe('Example: Users')
    await field.fill('  Users list  ')
    await page.keyboard.press('Enter')
    await expect.poll(names).toEqual(['Users list', 'Imported'])
    expect(await field.count()).toBe(0)

    // The rename button; leaving the field commits.
    await page.hover('[data-example-id="b"]')
    await page.click('[data-example-id="b"] button[title="Rename"]')
    await field.fill('Second')
    await page.click('.examples-bar .hint')
    await expect.poll(names).toEqual(['Users list', 'Second'])
    expect(await field.count()).toBe(0)
    expect(await shown(page)).toBe('Example: Users list')

    // Escape drops the change, and so does a blank name.
    await page.dblclick('[data-example-id="b"] .example-name')
    await field.fill('Never')
    await page.keyboard.press('Escape')
    expect(await field.count()).toBe(0)
    await page.dblclick('[data-example-id="b"] .example-name')
    await field.fill('   ')
    await page.keyboard.press('Enter')
    expect(await field.count()).toBe(0)
    expect(await names()).toEqual(['Users list', 'Second'])
    expect((await rows(page)).map((r) => r.name)).toEqual(['Users list', 'Second'])
  })

  it('deletes without asking, going back to the live response when the chosen one goes', async () => {
    const { page, tabId } = await open(base)
    await setExamples(page, tabId, [
      { id: 'a', name: 'One' },
      { id: 'b', name: 'Two' },
      { id: 'c', name: 'Three' },
    ])
    const ids = async () => (await examples(page, tabId)).map((e) => e.id)
    const remove = async (id: string) => {
      await page.hover(`[data-example-id="${id}"]`)
      await page.click(`[data-example-id="${id}"] button[title="Delete"]`)
    }
    await page.click('[data-example-id="b"]')
    expect(await shown(page)).toBe('Example: Two')
    await remove('c')
    await expect.poll(ids).toEqual(['a', 'b'])
    expect(await shown(page)).toBe('Example: Two')
    await remove('b')
    await expect.poll(ids).toEqual(['a'])
    expect(await shown(page)).toBe('Live response')
    await remove('a')
    await expect.poll(() => page.locator('.examples-panel .empty-title').textContent()).toBe('No examples yet')
  })

  it('copies the exchange as HTML and Markdown in one clipboard item', async () => {
    const { page, tabId } = await open(`${base}/share?page=2&access_token=abc`)
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: bridge.origin })
    expect(await send(page, tabId)).toBe('done')
    await page.click('button.copy')
    await expect.poll(() => page.evaluate(() => examplesPage.copied)).toEqual(['ok'])
    const clip = await page.evaluate(async () => {
      const [item] = await navigator.clipboard.read()
      const got: Record<string, string> = {}
      for (const type of item.types) got[type] = await (await item.getType(type)).text()
      return got
    })
    expect(Object.keys(clip).sort()).toEqual(['text/html', 'text/plain'])
    expect(clip['text/plain']).toMatch(/^\*\*GET\*\* `http:\/\/127\.0\.0\.1:\d+\/share\?page=2&access_token=••••••••`\n/)
    expect(clip['text/plain']).toContain('### Response\n')
    expect(clip['text/html']).toContain('<h3>Response</h3>')
    expect(clip['text/html']).toContain('<pre><code>€€</code></pre>')
    expect(clip['text/html']).not.toContain('abc')
  })
})
