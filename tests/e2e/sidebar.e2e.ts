import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createServer, type Server } from 'node:http'
import { createRequire } from 'node:module'
import type { AddressInfo } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { readOwnExport } from '../../ui/interchange/own-format'
import { newCollection, newFolder, newRequest, newRow } from '../../ui/model/factories'
import type { Collection, HistoryEntry, Item } from '../../ui/model/records'
import type { AppStore } from '../../ui/store/state'
import { mergeCases, mergeCasesNamed, mergeCasesSent, noticeCases, requestPaths } from '../../ui/testing/export-fixture'
import { bridgePerTest } from './bridge-per-test'
import { Bridge, browserMissing } from './harness'

type WithStore = typeof globalThis & { __zembraStore: { getState(): AppStore } }

interface Newman {
  run(options: object, done: (err: Error | null, summary: { run: { failures: unknown[] } }) => void): unknown
}
const newman = createRequire(import.meta.url)('newman') as Newman

// A loopback server that records what reaches it; it stops when the file's tests end.
let server: Server
let base = ''
const received: string[] = []
// The headers the collection and its folders add, as each request brought them.
const inheritedHeaders: string[] = []
/** Each request whole: its path, its headers as [lower-case name, value] in arrival order
 * (repeated names kept), its body. */
interface Arrival {
  path: string
  /** The path and the query, as the request line gave them. */
  target: string
  headers: Array<[string, string]>
  body: string
}
const arrivals: Arrival[] = []
beforeAll(async () => {
  server = createServer((req, res) => {
    received.push(`${req.method} ${req.url}`)
    inheritedHeaders.push(`${req.url} shop=${req.headers['x-shop']} admin=${req.headers['x-admin']}`)
    const chunks: Buffer[] = []
    req.on('data', (chunk: Buffer) => chunks.push(chunk))
    req.on('end', () => {
      const headers: Array<[string, string]> = []
      for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i].toLowerCase(), req.rawHeaders[i + 1]])
      arrivals.push({ path: new URL(req.url!, 'http://x').pathname, target: req.url!, headers, body: Buffer.concat(chunks).toString('utf8') })
      res.end('ok')
    })
  })
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
})
afterAll(async () => {
  await new Promise((ok) => server.close(ok))
})

const req = (id: string, name: string, method = 'GET') => ({ ...newRequest({ name, url: `${base}/${id}` }, method), id })
const folder = (id: string, name: string, items: Item[]) => ({ ...newFolder(name), id, items })

/** "Orders / v2 (beta)": First, Second, Third, then Admin { Reset, Deep { Deeper } } and Empty;
 * a header on the collection and on Admin, and a secret variable (which Postman's format cannot
 * mark). Fixed ids, so two calls give equal collections. */
function shop(): Collection {
  return {
    ...newCollection('Orders / v2 (beta)'),
    id: 'shop',
    headers: [{ ...newRow('X-Shop', 's'), id: 'shop-header' }],
    variables: [{ ...newRow('region', 'eu'), id: 'shop-region', secret: true }],
    items: [
      req('first', 'First'),
      req('second', 'Second', 'POST'),
      req('third', 'Third', 'PUT'),
      { ...folder('admin', 'Admin', [req('reset', 'Reset', 'POST'), folder('deep', 'Deep', [req('deeper', 'Deeper', 'DELETE')])]), headers: [{ ...newRow('X-Admin', 'a'), id: 'admin-header' }] },
      folder('empty', 'Empty', []),
    ],
  }
}

/** A home whose stores hold the collections (and history), with `expanded` rows open and no tab. */
function seededHome(collections: Collection[], expanded: Record<string, boolean>, history: HistoryEntry[] = []): string {
  const home = mkdtempSync(join(tmpdir(), 'zembra-e2e-'))
  const dataDir = Bridge.dataDirOf(home)
  mkdirSync(dataDir, { recursive: true, mode: 0o700 })
  const write = (name: string, value: unknown) => writeFileSync(join(dataDir, `${name}.json`), JSON.stringify(value), { mode: 0o600 })
  write('workspace', { version: 1, collections, environments: [], globals: [], activeEnvironmentId: null })
  write('session', { tabs: [], activeTabId: null, expanded, sidebarView: 'collections' })
  if (history.length) write('history', history)
  return home
}

const row = (id: string) => `.tree-row[data-node-id="${id}"]`
const itemIds = (page: Page, containerId: string) =>
  page.evaluate((id) => {
    const find = (items: Item[]): Item[] | null => {
      for (const i of items) {
        if (i.id === id && i.kind !== 'request') return i.items
        if (i.kind === 'folder') {
          const inner = find(i.items)
          if (inner) return inner
        }
      }
      return null
    }
    const cs = (globalThis as WithStore).__zembraStore.getState().workspace.collections
    const c = cs.find((x) => x.id === id)
    return (c ? c.items : find(cs.flatMap((x) => x.items)))?.map((i) => i.id) ?? null
  }, containerId)
const rowNames = (page: Page) => page.locator('.tree [role="treeitem"] .name').allTextContents()
const menu = (page: Page, label: string) => page.locator('.context-menu [role="menuitem"]', { hasText: label }).click()

describe.skipIf(browserMissing())('the sidebar', () => {
  const bridges = bridgePerTest()

  async function open(expanded: Record<string, boolean> = { shop: true }): Promise<{ bridge: Bridge; page: Page }> {
    const bridge = await bridges.start({ home: seededHome([shop()], expanded) })
    const page = await bridge.open('main')
    await page.waitForSelector(row('shop'))
    return { bridge, page }
  }

  it('browses, filters, and opens a request in a tab by a click', async () => {
    // Stored closed; the first request opens at start, and its collection opens with it.
    const { page } = await open({})
    const all = ['Orders / v2 (beta)', 'First', 'Second', 'Third', 'Admin', 'Empty']
    await expect.poll(() => rowNames(page)).toEqual(all)
    expect(await page.locator(`${row('first')}.active`).count()).toBe(1)
    await page.click(row('shop'))
    await expect.poll(() => rowNames(page)).toEqual(['Orders / v2 (beta)'])
    await page.click(row('shop'))
    await expect.poll(() => rowNames(page)).toEqual(all)
    await page.click(row('empty'))
    await expect.poll(() => page.locator('.tree-add-hint').textContent()).toBe('Add a request')

    // "post" is a method: exactly the POST requests and the containers on their way.
    await page.fill('.sidebar-filter', '  POST ')
    await expect.poll(() => rowNames(page)).toEqual(['Orders / v2 (beta)', 'Second', 'Admin', 'Reset'])
    expect(await page.locator('.tree-add-hint').count()).toBe(0)
    await page.fill('.sidebar-filter', 'pos')
    await expect.poll(() => page.locator('.tree-empty').textContent()).toBe('No matches')
    await page.click('.sidebar .search [aria-label="Clear filter"]')
    await expect.poll(() => rowNames(page)).toContain('Empty')

    await page.click(row('third'))
    await expect.poll(() => page.locator('.tab.active .tab-name').textContent()).toBe('Third')
    await expect.poll(() => page.locator(`${row('third')}.active`).count()).toBe(1)
  })

  it("shows a request's URL as its row's and tab's tooltip as it is when pointed at, typed or filtered", async () => {
    const { page } = await open()
    await page.click(row('third'))
    await page.click('.url-bar .url-editor')
    await page.waitForSelector('.url-bar .url-editor .cm-content')
    await page.click('.url-bar .url-editor .cm-content')
    await page.keyboard.press('End')
    await page.keyboard.type('/items')
    // Saved as typed (automatic saving is on), without drawing the row again.
    await expect.poll(() => page.evaluate(() => (globalThis as WithStore).__zembraStore.getState().workspace.collections[0].items[2])).toMatchObject({ url: `${base}/third/items` })
    await page.hover(`${row('third')} .name`)
    expect(await page.locator(`${row('third')} .name`).getAttribute('title')).toBe(`${base}/third/items`)
    await page.hover('.tab.active')
    expect(await page.locator('.tab.active').getAttribute('title')).toBe(`${base}/third/items`)
    // A folder's tooltip is its name.
    await page.hover(`${row('admin')} .name`)
    expect(await page.locator(`${row('admin')} .name`).getAttribute('title')).toBe('Admin')

    // Filtered by what the URL holds: typing it away takes the row out, typing it back returns it.
    await page.fill('.sidebar-filter', 'items')
    await expect.poll(() => rowNames(page)).toEqual(['Orders / v2 (beta)', 'Third'])
    await page.click('.url-bar .url-editor .cm-content')
    await page.keyboard.press('End')
    for (let i = 0; i < 'items'.length; i++) await page.keyboard.press('Backspace')
    await expect.poll(() => rowNames(page)).toEqual([])
    await page.keyboard.type('items')
    await expect.poll(() => rowNames(page)).toEqual(['Orders / v2 (beta)', 'Third'])
  })

  it('reaches, walks and opens the tree from the filter by the keyboard alone', async () => {
    const { page } = await open({})
    // The node id of the focused row, else the focused element's class.
    const focused = () =>
      page.evaluate(() => {
        const a = document.activeElement as HTMLElement | null
        return a?.dataset.nodeId ?? a?.className ?? null
      })
    const key = (k: string) => page.keyboard.press(k)

    await page.focus('.sidebar-filter')
    await page.keyboard.type('reset')
    await expect.poll(() => rowNames(page)).toEqual(['Orders / v2 (beta)', 'Admin', 'Reset'])
    await key('ArrowDown')
    expect(await focused()).toBe('shop')
    // The focused row shows it.
    expect(await page.evaluate(() => getComputedStyle(document.activeElement!).outlineStyle)).toBe('solid')
    await key('ArrowDown')
    await key('ArrowDown')
    expect(await focused()).toBe('reset')
    await key('ArrowDown')
    expect(await focused()).toBe('reset')
    await key('Enter')
    await expect.poll(() => page.locator('.tab.active .tab-name').textContent()).toBe('Reset')
    expect(await page.locator(`${row('reset')}.active`).count()).toBe(1)
    expect(await focused()).toBe('reset')

    // One tab stop: Tab leaves the tree, Shift+Tab comes back to the row last focused.
    expect(await page.locator('.tree [tabindex="0"]').count()).toBe(1)
    await key('Tab')
    expect(await page.evaluate(() => document.activeElement?.closest('.tree') ?? null)).toBeNull()
    await key('Shift+Tab')
    expect(await focused()).toBe('reset')
    // While filtering every container shows open: Left goes to the parent.
    await key('ArrowLeft')
    expect(await focused()).toBe('admin')

    // Without the filter: the open request's folder stays open.
    await page.fill('.sidebar-filter', '')
    await key('ArrowDown')
    expect(await focused()).toBe('shop')
    await key('End')
    expect(await focused()).toBe('empty')
    await key('Home')
    expect(await focused()).toBe('shop')
    for (let i = 0; i < 4; i++) await key('ArrowDown')
    expect(await focused()).toBe('admin')
    await key('ArrowLeft')
    await expect.poll(() => page.getAttribute(row('admin'), 'aria-expanded')).toBe('false')
    expect(await rowNames(page)).toEqual(['Orders / v2 (beta)', 'First', 'Second', 'Third', 'Admin', 'Empty'])
    await key('ArrowRight')
    await expect.poll(() => page.getAttribute(row('admin'), 'aria-expanded')).toBe('true')
    await key('ArrowRight')
    expect(await focused()).toBe('reset')
    await key('ArrowLeft')
    expect(await focused()).toBe('admin')
    // Enter on a container opens or closes it.
    await key('Enter')
    await expect.poll(() => page.getAttribute(row('admin'), 'aria-expanded')).toBe('false')
    await key('Enter')
    await expect.poll(() => page.getAttribute(row('admin'), 'aria-expanded')).toBe('true')

    // F2 renames; the focus comes back to the row by the time the next key is taken: a Down
    // pressed right after the Enter walks on from the row.
    await key('F2')
    await page.keyboard.type('Back office')
    await key('Enter')
    await key('ArrowDown')
    await expect.poll(focused).toBe('reset')
    expect(await page.locator(`${row('admin')} .name`).textContent()).toBe('Back office')
    await key('ArrowUp')
    await expect.poll(focused).toBe('admin')

    // The context-menu key opens the row's menu with its first item focused; Escape gives the
    // focus back to the row.
    const focusedItem = () => page.evaluate(() => document.activeElement?.closest('.context-menu [role="menuitem"]')?.textContent ?? null)
    await key('ContextMenu')
    await expect.poll(focusedItem).toBe('New Request')
    await key('ArrowDown')
    expect(await focusedItem()).toBe('New MCP Server')
    await key('Escape')
    await expect.poll(() => page.locator('.context-menu').count()).toBe(0)
    expect(await focused()).toBe('admin')
    // Shift+F10 too; an item chosen by Enter runs.
    await key('Shift+F10')
    await expect.poll(focusedItem).toBe('New Request')
    for (let i = 0; i < 3; i++) await key('ArrowDown')
    expect(await focusedItem()).toBe('Rename')
    await key('Enter')
    await expect.poll(() => page.locator('input.rename').count()).toBe(1)
    // Escape ends the rename the same way: the next key walks on from the row, the name kept.
    await key('Escape')
    await key('ArrowDown')
    await expect.poll(focused).toBe('reset')
    expect(await page.locator('input.rename').count()).toBe(0)
    expect(await page.locator(`${row('admin')} .name`).textContent()).toBe('Back office')
  })

  it('renames with Enter, keeps the name on Escape and on a blank name', async () => {
    const { page } = await open()
    await page.dblclick(row('admin'))
    await page.keyboard.type('Back office')
    await page.keyboard.press('Enter')
    await expect.poll(() => page.locator(`${row('admin')} .name`).textContent()).toBe('Back office')

    await page.click(row('first'), { button: 'right' })
    await menu(page, 'Rename')
    await page.keyboard.type('Changed my mind')
    await page.keyboard.press('Escape')
    await expect.poll(() => page.locator(`${row('first')} .name`).textContent()).toBe('First')
    // The open tab took no name either, and the rename box is gone.
    expect(await page.locator('.tab.active .tab-name').textContent()).toBe('First')
    expect(await page.locator('input.rename').count()).toBe(0)

    await page.click(row('second'), { button: 'right' })
    await menu(page, 'Rename')
    await page.keyboard.type('   ')
    await page.keyboard.press('Enter')
    await expect.poll(() => page.locator('input.rename').count()).toBe(0)
    expect(await page.locator(`${row('second')} .name`).textContent()).toBe('Second')

    // A rename ended by a press outside the tree, on a spot that takes no focus, keeps the name
    // and leaves the focus where the user put it: nowhere, not back on the row.
    await page.click(row('third'), { button: 'right' })
    await menu(page, 'Rename')
    await page.keyboard.type('Pressed away')
    const spot = (await page.locator('.statusbar .spacer').boundingBox())!
    await page.mouse.click(spot.x + spot.width / 2, spot.y + spot.height / 2)
    await expect.poll(() => page.locator('input.rename').count()).toBe(0)
    expect(await page.locator(`${row('third')} .name`).textContent()).toBe('Pressed away')
    expect(await page.evaluate(() => document.activeElement === document.body)).toBe(true)
  })

  it('duplicates a request after itself, and deletes only once the user confirms', async () => {
    const { bridge, page } = await open({ shop: true, admin: true })
    await page.click(row('second'), { button: 'right' })
    await menu(page, 'Duplicate')
    await expect.poll(() => rowNames(page)).toEqual(['Orders / v2 (beta)', 'First', 'Second', 'Second Copy', 'Third', 'Admin', 'Reset', 'Deep', 'Empty'])
    await expect.poll(() => page.locator('.tab.active .tab-name').textContent()).toBe('Second Copy')

    // Copy as cURL takes the saved request, prepared as for sending.
    await page.evaluate(() => {
      Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (t: string) => void Object.assign(globalThis, { copied: t }) } })
    })
    await page.click(row('second'), { button: 'right' })
    await menu(page, 'Copy as cURL')
    await expect.poll(() => page.locator('.toast').last().textContent()).toBe('Copied as cURL')
    const copied = await page.evaluate(() => (globalThis as { copied?: string }).copied)
    expect(copied).toMatch(/^curl /)
    expect(copied).toContain(`${base}/second`)
    expect(copied).toContain('POST')

    await bridge.answerDialogs({ message: [false, true] })
    await page.click(row('admin'), { button: 'right' })
    await menu(page, 'Delete')
    const asked = await bridge.waitFor((m) => m.type === 'shell-call' && m.name === 'message_dialog')
    expect(asked.args).toMatchObject({ title: 'Delete', message: 'Delete "Admin"? This deletes the folder and its 2 requests.', okLabel: 'Delete', cancelLabel: 'Cancel' })
    await new Promise((ok) => setTimeout(ok, 300))
    expect(await itemIds(page, 'shop')).toContain('admin')

    await page.click(row('admin'), { button: 'right' })
    await menu(page, 'Delete')
    await expect.poll(() => itemIds(page, 'shop')).not.toContain('admin')
    expect(await page.locator(row('reset')).count()).toBe(0)
  })

  it('moves rows by HTML5 drag and drop, and never a folder into its own subtree', async () => {
    const { page } = await open({ shop: true, admin: true, deep: true })
    expect(await itemIds(page, 'shop')).toEqual(['first', 'second', 'third', 'admin', 'empty'])
    // The second dropped on the first goes first.
    await page.dragAndDrop(row('second'), row('first'))
    await expect.poll(() => itemIds(page, 'shop')).toEqual(['second', 'first', 'third', 'admin', 'empty'])
    // The first (now "second") dropped on the third lands between the other two.
    await page.dragAndDrop(row('second'), row('third'))
    await expect.poll(() => itemIds(page, 'shop')).toEqual(['first', 'second', 'third', 'admin', 'empty'])
    // Onto a folder: at its end, and the folder holding it already moves it to its end.
    await page.dragAndDrop(row('first'), row('admin'))
    await expect.poll(() => itemIds(page, 'admin')).toEqual(['reset', 'deep', 'first'])
    await page.dragAndDrop(row('reset'), row('admin'))
    await expect.poll(() => itemIds(page, 'admin')).toEqual(['deep', 'first', 'reset'])

    // A folder onto its own sub-folder or a request inside it changes nothing.
    const before = await page.evaluate(() => JSON.stringify((globalThis as WithStore).__zembraStore.getState().workspace.collections))
    await page.dragAndDrop(row('admin'), row('deep'))
    await page.dragAndDrop(row('admin'), row('deeper'))
    // Collections do not drag at all.
    await page.dragAndDrop(row('shop'), row('empty'))
    await new Promise((ok) => setTimeout(ok, 300))
    const after = await page.evaluate(() => JSON.stringify((globalThis as WithStore).__zembraStore.getState().workspace.collections))
    expect(after).toBe(before)
    expect(await page.locator('.tree-row.drop-inside, .tree-row.drop-before').count()).toBe(0)
  })

  it('exports a collection in its own format and for Postman, read back by their readers', { timeout: 60000 }, async () => {
    const { bridge, page } = await open()
    const out = mkdtempSync(join(tmpdir(), 'zembra-export-'))
    try {
      const own = join(out, 'own.json')
      const postman = join(out, 'postman.json')
      await bridge.answerDialogs({ save: [own, postman] })

      await page.click(row('shop'), { button: 'right' })
      await menu(page, 'Export as Zembra…')
      await expect.poll(() => page.locator('.toast').last().textContent()).toBe('Exported Orders / v2 (beta)')
      const back = readOwnExport(JSON.parse(readFileSync(own, 'utf8')))
      expect(back.collections).toEqual([shop()].map((c) => JSON.parse(JSON.stringify(c))))
      expect(back.environments).toEqual([])

      await page.click(row('shop'), { button: 'right' })
      await menu(page, 'Export as Postman Collection v2.1…')
      const saves = () => bridge.messages.filter((m) => m.type === 'shell-call' && m.name === 'save_dialog')
      await expect.poll(() => saves().length).toBe(2)
      expect((saves()[1].args as { defaultPath: string }).defaultPath).toBe('Orders_v2_beta_.postman_collection.json')
      await expect.poll(() => { try { return readFileSync(postman, 'utf8').length } catch { return 0 } }).toBeGreaterThan(0)
      // What the format cannot hold is named after the export's notice.
      await expect
        .poll(() => page.locator('.toast').allTextContents())
        .toEqual(
          expect.arrayContaining([
            'Exported Orders / v2 (beta)',
            'Warning: Not kept by the Postman export (secret flags): the collection variables. Written in clear in the file (values of secret variables): region',
          ]),
        )

      // Postman's own runner sends every request of the exported collection, in tree order.
      received.length = 0
      const summary = await new Promise<{ run: { failures: unknown[] } }>((ok, fail) => {
        const timer = setTimeout(() => fail(new Error('newman did not finish in time')), 30000)
        newman.run({ collection: JSON.parse(readFileSync(postman, 'utf8')), reporters: [] }, (err, s) => {
          clearTimeout(timer)
          if (err) fail(err)
          else ok(s)
        })
      })
      expect(summary.run.failures).toEqual([])
      expect(received).toEqual(['GET /first', 'POST /second', 'PUT /third', 'POST /reset', 'DELETE /deeper'])
      // With the headers of the collection and of Admin, where our send puts them.
      expect(inheritedHeaders.slice(-5)).toEqual([
        '/first shop=s admin=undefined',
        '/second shop=s admin=undefined',
        '/third shop=s admin=undefined',
        '/reset shop=s admin=a',
        '/deeper shop=s admin=a',
      ])
    } finally {
      rmSync(out, { recursive: true, force: true })
    }
  })

  it('exports for Postman what the send sends: newman on the file and our send reach a recorder alike, or the notice names the difference', { timeout: 90000 }, async () => {
    const collection = mergeCases(base)
    const bridge = await bridges.start({ home: seededHome([collection], { merges: true, named: true, keyed: true }) })
    const page = await bridge.open('main')
    await page.waitForSelector(row('merges'))
    const requestIds = (items: Item[]): string[] => items.flatMap((i) => (i.kind === 'folder' ? requestIds(i.items) : [i.id]))
    const ids = requestIds(collection.items)
    expect(ids).toHaveLength(12)

    // Our send: each saved request opened and sent, in tree order.
    arrivals.length = 0
    for (const id of ids)
      await page.evaluate(async (id) => {
        const store = (globalThis as WithStore).__zembraStore
        store.getState().openRequest(id)
        await store.getState().send(store.getState().activeTabId!)
      }, id)
    await expect.poll(() => arrivals.length).toBe(ids.length)
    const ours = arrivals.splice(0)

    // The export through the tree's menu; its notice after "Exported …" is a plain notice, not an
    // error, and says that the secret variable's value is in the file.
    const out = mkdtempSync(join(tmpdir(), 'zembra-export-'))
    try {
      const file = join(out, 'merges.json')
      await bridge.answerDialogs({ save: [file] })
      await page.click(row('merges'), { button: 'right' })
      await menu(page, 'Export as Postman Collection v2.1…')
      await expect.poll(() => page.locator('.toast').allTextContents()).toContain('Exported Merges')
      const notice = page.locator('.toast.info', { hasText: /^Warning: / })
      await expect.poll(() => notice.count()).toBe(1)
      expect(await page.locator('.toast.error').count()).toBe(0)
      const text = (await notice.textContent())!
      expect(text).toMatch(/^Warning: Not kept by the Postman export /)
      expect(text).toMatch(/\. Written in clear in the file \(values of secret variables\): token$/)
      for (const named of Object.values(mergeCasesNamed)) expect(text).toContain(named)
      expect(readFileSync(file, 'utf8')).toContain('tok-secret-1')

      // newman on the file, against the same recorder.
      await new Promise<void>((ok, fail) => {
        const timer = setTimeout(() => fail(new Error('newman did not finish in time')), 30000)
        newman.run({ collection: JSON.parse(readFileSync(file, 'utf8')), reporters: [] }, (err) => {
          clearTimeout(timer)
          if (err) fail(err)
          else ok()
        })
      })
      await expect.poll(() => arrivals.length).toBe(ids.length)
      const theirs = arrivals.splice(0)
      expect(theirs.map((a) => a.path)).toEqual(ours.map((a) => a.path))

      // The headers both send, the client's own aside, by name (repeated names in their order),
      // and the bodies (JSON ones as JSON).
      const clientOwn = new Set(['host', 'user-agent', 'accept', 'accept-encoding', 'connection', 'content-length', 'postman-token', 'cache-control'])
      const sent = (a: Arrival) => {
        const headers = a.headers.filter(([name]) => !clientOwn.has(name)).sort(([x], [y]) => (x < y ? -1 : x > y ? 1 : 0))
        const json = a.headers.some(([name, value]) => name === 'content-type' && value === 'application/json')
        return { headers, body: json && a.body !== '' ? JSON.parse(a.body) : a.body }
      }
      ours.forEach((our, i) => {
        if (our.path in mergeCasesNamed) return
        expect(sent(theirs[i]), our.path).toEqual(sent(our))
        expect(sent(our).headers, our.path).toEqual([...mergeCasesSent[our.path].headers].sort(([x], [y]) => (x < y ? -1 : x > y ? 1 : 0)))
      })
      // The one the notice names does differ: the query in our URL, in newman's body.
      const get = ours.findIndex((a) => a.path === '/graphql-get')
      expect(sent(theirs[get]).body).toMatchObject({ operationName: 'B' })
      expect(sent(ours[get]).body).toBe('')
    } finally {
      rmSync(out, { recursive: true, force: true })
    }
  })

  it('names in the Postman export notice each request that newman on the file sends otherwise than our send, and no other', { timeout: 90000 }, async () => {
    const { collection, sentOtherwise } = noticeCases(base)
    const bridge = await bridges.start({ home: seededHome([collection], { notice: true }) })
    const page = await bridge.open('main')
    await page.waitForSelector(row('notice'))
    const requestIds = (items: Item[]): string[] => items.flatMap((i) => (i.kind === 'folder' ? requestIds(i.items) : [i.id]))
    const ids = requestIds(collection.items)
    const paths = requestPaths(collection.items)

    // Our send: each saved request opened and sent, in tree order.
    arrivals.length = 0
    for (const id of ids)
      await page.evaluate(async (id) => {
        const store = (globalThis as WithStore).__zembraStore
        store.getState().openRequest(id)
        await store.getState().send(store.getState().activeTabId!)
      }, id)
    // The GraphQL request, once open, asks its server for the schema, whenever that comes.
    const sends = () => arrivals.filter((a) => !a.body.includes('__schema'))
    await expect.poll(() => sends().length).toBe(ids.length)
    const ours = sends()
    arrivals.length = 0

    const out = mkdtempSync(join(tmpdir(), 'zembra-export-'))
    try {
      const file = join(out, 'notice.json')
      await bridge.answerDialogs({ save: [file] })
      await page.click(row('notice'), { button: 'right' })
      await menu(page, 'Export as Postman Collection v2.1…')
      await expect.poll(() => page.locator('.toast').allTextContents()).toContain('Exported Notice')
      const notice = page.locator('.toast.info', { hasText: /^Warning: / })
      await expect.poll(() => notice.count()).toBe(1)
      const text = (await notice.textContent())!

      await new Promise<void>((ok, fail) => {
        const timer = setTimeout(() => fail(new Error('newman did not finish in time')), 30000)
        newman.run({ collection: JSON.parse(readFileSync(file, 'utf8')), reporters: [] }, (err) => {
          clearTimeout(timer)
          if (err) fail(err)
          else ok()
        })
      })
      await expect.poll(() => sends().length).toBe(ids.length)
      const theirs = sends()
      expect(theirs.map((a) => a.path)).toEqual(ours.map((a) => a.path))

      // Target, the headers both send (the client's own aside) by name, repeated ones in their
      // order, and the body.
      const clientOwn = new Set(['host', 'user-agent', 'accept', 'accept-encoding', 'connection', 'content-length', 'postman-token', 'cache-control'])
      const sent = (a: Arrival) => ({
        target: a.target,
        headers: a.headers.filter(([name]) => !clientOwn.has(name)).sort(([x], [y]) => (x < y ? -1 : x > y ? 1 : 0)),
        body: a.body,
      })
      const differ = paths.filter((_, i) => JSON.stringify(sent(theirs[i])) !== JSON.stringify(sent(ours[i])))
      expect(differ).toEqual(sentOtherwise)
      ours.forEach((our, i) => {
        if (!sentOtherwise.includes(paths[i])) expect(sent(theirs[i]), paths[i]).toEqual(sent(our))
      })
      // The places the notice names: among them each request sent otherwise, and no other request.
      const places = [...text.matchAll(/\([^()]+\): ([^(]+?)(?=; \(|\. Written|$)/g)].flatMap((m) => m[1].split('; '))
      expect(places.filter((place) => paths.includes(place)).sort()).toEqual([...sentOtherwise].sort())
    } finally {
      rmSync(out, { recursive: true, force: true })
    }
  })

  it('keeps only the rows in view in the document, and scrolls the active one into view', { timeout: 60000 }, async () => {
    // 40 folders of 50 requests, all open: 2,041 rows.
    const folders = Array.from({ length: 40 }, (_, f) =>
      folder(`f${f}`, `Folder ${f}`, Array.from({ length: 50 }, (_, r) => req(`r${f}-${r}`, `Request ${f}-${r}`))),
    )
    const big: Collection = { ...newCollection('Big'), id: 'big', items: folders }
    const expanded = Object.fromEntries([['big', true], ...folders.map((f) => [f.id, true])])
    const bridge = await bridges.start({ home: seededHome([big], expanded) })
    const page = await bridge.open('main')
    await page.waitForSelector(row('big'))
    const shown = await page.locator('.tree [role="treeitem"]').count()
    expect(shown).toBeGreaterThan(10)
    expect(shown).toBeLessThan(120)

    // Scrolled one viewport at a time, a row that leaves the window hands its elements to one
    // that comes in: the rows stay in tree order, and the focus on the first row's "More"
    // button never passes to another node's row.
    await page.locator(`${row('big')} .row-menu`).focus()
    const steps = await page.locator('.tree').evaluate(async (el) => {
      const seen: Array<{ focusedOn: string | null; ids: string[] }> = []
      for (let i = 0; i < 200 && el.scrollTop + el.clientHeight < el.scrollHeight - 1; i++) {
        el.scrollTop += el.clientHeight
        await new Promise((ok) => setTimeout(ok, 50))
        const focused = document.activeElement?.closest<HTMLElement>('[data-node-id]')
        const ids = [...el.querySelectorAll<HTMLElement>('[data-node-id]')].map((r) => r.dataset.nodeId!)
        seen.push({ focusedOn: focused?.dataset.nodeId ?? null, ids })
      }
      return seen
    })
    expect(steps.length).toBeGreaterThan(10)
    const order = ['big', ...folders.flatMap((f) => [f.id, ...f.items.map((r) => r.id)])]
    for (const { focusedOn, ids } of steps) {
      expect([null, 'big']).toContain(focusedOn)
      const at = order.indexOf(ids[0])
      expect(ids).toEqual(order.slice(at, at + ids.length))
    }
    await expect.poll(() => page.locator(row('r39-49')).count()).toBe(1)
    expect(await page.locator(row('big')).count()).toBe(0)

    // Opening a request far up brings its row back into view.
    await page.evaluate(() => (globalThis as WithStore).__zembraStore.getState().openRequest('r2-3'))
    await expect.poll(() => page.locator(`${row('r2-3')}.active`).count()).toBe(1)
    const inView = await page.locator(row('r2-3')).evaluate((el) => {
      const r = el.getBoundingClientRect()
      const t = el.closest('.tree')!.getBoundingClientRect()
      return r.top >= t.top && r.bottom <= t.bottom
    })
    expect(inView).toBe(true)

    // A filter is one pass over the tree: the last request is the only row under its folder.
    await page.fill('.sidebar-filter', 'request 39-49')
    await expect.poll(() => rowNames(page)).toEqual(['Big', 'Folder 39', 'Request 39-49'])
  })

  it('lists the history, filters it, opens an entry in a new tab, deletes one and clears all', async () => {
    const at = Date.now() - 5 * 60_000
    const entry = (id: string, method: string, path: string, more: Partial<HistoryEntry> = {}): HistoryEntry => ({
      id,
      at,
      request: { ...newRequest({ name: `${method} ${path}`, url: `${base}/${path}` }, method), id: `q-${id}` },
      collectionId: null,
      ...more,
    })
    const history = [entry('h1', 'GET', 'users', { status: 200 }), entry('h2', 'POST', 'orders', { status: 404 }), entry('h3', 'GET', 'down', { error: 'refused' })]
    const bridge = await bridges.start({ home: seededHome([shop()], {}, history) })
    const page = await bridge.open('main')
    await page.click('.sidebar .seg button:has-text("History")')
    await page.waitForSelector('.history-row')
    expect(await page.getAttribute('.sidebar-filter', 'placeholder')).toBe('Filter history')
    expect(await page.textContent('.history-count')).toBe('3 requests')
    expect(await page.locator('.history-group').allTextContents()).toEqual(['Today'])
    expect(await page.locator('.history-row .status-mini').allTextContents()).toEqual(['200', '404', 'ERR'])
    expect(await page.locator('.history-row .when').first().textContent()).toBe('5m ago')

    await page.fill('.sidebar-filter', 'get')
    await expect.poll(() => page.locator('.history-row').count()).toBe(2)
    // The count is of all entries, not only the shown ones.
    expect(await page.textContent('.history-count')).toBe('3 requests')
    await page.fill('.sidebar-filter', '')

    await page.click('.history-row[data-history-id="h2"]')
    await expect.poll(() => page.locator('.tab.active .tab-name').textContent()).toBe('POST orders')

    await page.click('.history-row[data-history-id="h1"]', { button: 'right' })
    await menu(page, 'Delete')
    await expect.poll(() => page.locator('.history-row').count()).toBe(2)

    await bridge.answerDialogs({ message: [true] })
    await page.click('.sidebar-actions button:has-text("Clear")')
    await expect.poll(() => page.locator('.tree-empty').textContent()).toBe('Requests you send appear here.')
    const asked = await bridge.waitFor((m) => m.type === 'shell-call' && m.name === 'message_dialog')
    expect(asked.args).toMatchObject({ title: 'Clear history', message: 'Clear all request history?', okLabel: 'Clear' })
  })

  it('resizes within 200 and 520 pixels and saves the last width once', async () => {
    const { page } = await open()
    const y = (await page.locator('.sidebar-resizer').boundingBox())!.y + 200
    const width = () => page.evaluate(() => (globalThis as WithStore).__zembraStore.getState().settings.sidebarWidth)
    const live = () => page.evaluate(() => document.documentElement.style.getPropertyValue('--sidebar-w'))
    for (const [dx, want] of [[-500, 200], [1000, 520], [-40, 480]] as const) {
      const start = await width()
      const from = (await page.locator('.sidebar-resizer').boundingBox())!
      await page.mouse.move(from.x + from.width / 2, y)
      await page.mouse.down()
      await page.mouse.move(from.x + from.width / 2 + dx / 2, y)
      expect(await page.evaluate(() => document.body.classList.contains('dragging-h'))).toBe(true)
      await page.mouse.move(from.x + from.width / 2 + dx, y)
      // Live in the CSS variable only until the mouse is released.
      expect(await live()).toBe(`${want}px`)
      expect(await width()).toBe(start)
      await page.mouse.up()
      await expect.poll(width).toBe(want)
      expect(await page.evaluate(() => document.body.classList.contains('dragging'))).toBe(false)
    }
  })
})
