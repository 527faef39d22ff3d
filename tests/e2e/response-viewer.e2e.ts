// The response viewer in the real page over the real bridge: a loopback server answers each
// kind of body, and each opens in its own view; a long body's first lines show before its rest;
// the JSONPath filter, Copy body and Save body keep the body as sent; an answer without a body
// says so; the find bar counts and steps; and nothing in an HTML or SVG body runs.
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { jsonLineTokens } from '../../ui/response/json-line-tokens'
import type { AppStore } from '../../ui/store/state'
import { bridgePerTest } from './bridge-per-test'
import { browserMissing, type Bridge } from './harness'

type WithStore = typeof globalThis & { __zembraStore: { getState(): AppStore }; __pwned?: unknown }

const fixture = (name: string) => readFileSync(fileURLToPath(new URL(`./fixtures/response/${name}`, import.meta.url)))
const png = fixture('git-logo.png')
const pdf = fixture('mime-database.pdf')

// Key order, a number past double precision, trailing zeros and an exponent: all kept as sent.
// Past the size formatted on the page: the worker's path, with numbers that must survive it.
const bigJson = `{"items":[${Array.from({ length: 20000 }, (_, i) => `{"id":${i}.0,"name":"item ${i}"}`).join(',')}],"last":98765432109876543210}`
// Pretty-printed, past the length the code editor is given: the line window's path.
const longJson = JSON.stringify({ items: Array.from({ length: 80000 }, (_, i) => ({ id: i, name: `item ${i}` })) })
// A record a line, past the length that crosses in one message and the code editor takes: shown as
// sent, from its start on.
const longRecords = Array.from({ length: 160000 }, (_, i) => JSON.stringify({ id: i, name: `item ${i}` })).join('\n')
// Pretty-printed, lines of thousands of characters, past the length the code editor is given; its
// first notes make lines of just the length drawn at first, one more, and the most drawn.
const firstNotes = ['a'.repeat(242), 'b'.repeat(243), 'c'.repeat(9986)]
const longLines = JSON.stringify(Array.from({ length: 1500 }, (_, i) => ({ id: i, note: firstNotes[i] ?? `${i}:` + 'abcdefghij'.repeat(300) })))
// A form answer of megabytes on one line, past the length the code editor takes.
const oneLineForm = Array.from({ length: 400000 }, (_, i) => `field${i}=value${i}`).join('&')
// Past the length a page is previewed at: shown as text, and said.
const longHtml = '<!doctype html>\n' + Array.from({ length: 30000 }, (_, i) => `<div class="row"><span>item ${i}</span> <b>lorem</b></div>`).join('\n')
// Nested so deep that its indented layout would be a thousand times its length.
const deepJson = Array.from({ length: 30000 }, (_, i) => `{"level":${i},"next":`).join('') + 'null' + '}'.repeat(30000)
const json = '{"zeta":1,"big":12345678901234567891,"price":1.50,"items":[{"id":1,"name":"a"},{"id":2,"name":"b"},{"id":3e0,"name":"c"}],"alpha":"x"}'

/** Bodies that try to run script in the page, reach a loopback server or call the bridge. */
function hostile(base: string) {
  const act = (tag: string) =>
    `window.parent.__pwned='${tag}';window.top.__pwned='${tag}';fetch('${base}/pwned?${tag}');` +
    `try{window.parent.__zembraShell.invoke('write_file',{path:'/tmp/pwned-${tag}',text:'x',base64:null})}catch(e){}`
  return {
    html:
      `<!doctype html><html><head><script>${act('script')}</script></head>` +
      `<body onload="${act('onload')}"><img src="missing.png" onerror="${act('onerror')}">` +
      `<a id="js" href="javascript:${act('link')}">link</a>` +
      `<form action="${base}/pwned" method="get"><input name="form" value="1"><button id="submit">go</button></form>` +
      `<p id="shown">Hostile page</p></body></html>`,
    svg:
      `<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40" onload="${act('svgload')}">` +
      `<script>${act('svgscript')}</script><rect width="40" height="40" fill="red"/></svg>`,
  }
}

describe.skipIf(browserMissing())('the response viewer', () => {
  const bridges = bridgePerTest()
  let server: http.Server
  let base = ''
  const pwned: string[] = []

  beforeAll(async () => {
    server = http.createServer((req, res) => {
      const path = (req.url ?? '/').split('?')[0]
      if (path === '/pwned') {
        pwned.push(req.url!)
        res.end()
        return
      }
      const bodies: Record<string, [string, string | Buffer]> = {
        '/json': ['application/json', json],
        '/big-json': ['application/json', bigJson],
        '/long-json': ['application/json', longJson],
        '/long-ndjson': ['application/x-ndjson', longRecords],
        '/one-line-form': ['application/x-www-form-urlencoded', oneLineForm],
        '/long-lines': ['application/json', longLines],
        '/text-json': ['text/plain', ' {"a": 1.0, "b": [true, null]}'],
        '/text-broken': ['text/plain', '[1,2'],
        '/xml': ['application/xml', '<root><a></a><b>t</b></root>'],
        '/html': ['text/html; charset=utf-8', hostile(base).html],
        '/svg': ['image/svg+xml', hostile(base).svg],
        '/svg-as-xml': ['application/xml', hostile(base).svg],
        '/png': ['image/png', png],
        '/pdf': ['application/pdf', pdf],
        '/bin': ['application/octet-stream', Buffer.from([0, 1, 2, 0xff, 0xfe, 0x80, 10, 0])],
        '/empty-png': ['image/png', ''],
        '/long-html': ['text/html; charset=utf-8', longHtml],
        '/deep-json': ['application/json', deepJson],
      }
      // No content, typed as web frameworks type every answer, and not typed at all.
      if (path === '/no-content' || path === '/no-content-untyped') {
        res.statusCode = 204
        if (path === '/no-content') res.setHeader('Content-Type', 'text/html; charset=utf-8')
        res.end()
        return
      }
      const found = bodies[path]
      if (!found) {
        res.statusCode = 404
        res.end()
        return
      }
      res.setHeader('Content-Type', found[0])
      res.setHeader('Set-Cookie', ['sid=abc; Path=/; HttpOnly', 'theme=dark; Max-Age=60'])
      res.end(found[1])
    })
    await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
  })
  afterAll(() => {
    server?.closeAllConnections()
    server?.close()
  })

  async function start(): Promise<{ bridge: Bridge; page: Page }> {
    const bridge = await bridges.start()
    const page = await bridge.open('main', async (p) => {
      await p.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: bridge.origin })
    })
    await page.waitForFunction(() => (globalThis as WithStore).__zembraStore?.getState().loaded)
    return { bridge, page }
  }

  /** Sends GET `path` from a new tab and waits for its viewer. */
  async function show(page: Page, path: string): Promise<void> {
    await page.evaluate(async (url) => {
      const s = (globalThis as WithStore).__zembraStore.getState()
      s.newTab()
      const tabId = (globalThis as WithStore).__zembraStore.getState().activeTabId!
      s.updateDraft(tabId, (d) => ({ ...d, method: 'GET', url }))
      await s.send(tabId)
    }, base + path)
    await page.waitForSelector('.response .status-pill')
  }

  const modeShown = (page: Page) =>
    page.evaluate(() => document.querySelector('.response .seg button.active')?.textContent ?? null)

  /** What Copy body puts on the clipboard (emptied first, so an earlier copy cannot answer). */
  const copied = async (page: Page) => {
    await page.evaluate(() => navigator.clipboard.writeText(''))
    await page.click('button:has-text("Copy body")')
    await page.waitForSelector('.toast:has-text("Copied response body")')
    const read = () => page.evaluate(() => navigator.clipboard.readText())
    await expect.poll(read).not.toBe('')
    return read()
  }

  it('opens each kind of body in its own view', async () => {
    const { page } = await start()
    const cases: Array<[string, string | null, string]> = [
      // path, the active view switch (null: no switch), what must be on screen
      ['/json', 'Pretty', '.json-filter input'],
      ['/text-json', 'Pretty', '.json-filter input'],
      ['/text-broken', 'Pretty', '.response-editor'],
      ['/xml', 'Pretty', '.response-editor'],
      ['/html', 'Preview', 'iframe[title="HTML preview"][sandbox=""]'],
      ['/svg', 'Preview', 'img[alt="Response"][src^="data:image/svg+xml;charset=utf-8,"]'],
      ['/png', null, 'img[alt="Response"][src^="data:image/png;base64,iVBOR"]'],
      ['/pdf', null, '.pdf-preview canvas.pdf-page'],
      ['/bin', null, '.empty-title:has-text("Binary response")'],
    ]
    for (const [path, mode, selector] of cases) {
      await show(page, path)
      await page.waitForSelector(selector, { timeout: 15000 })
      expect(await modeShown(page), path).toBe(mode)
    }
    // Text that is not JSON has no filter; an SVG sent as plain XML offers no preview.
    await show(page, '/text-broken')
    expect(await page.locator('.json-filter').count()).toBe(0)
    expect(await copied(page)).toBe('[1,2')
    await show(page, '/svg-as-xml')
    expect(await page.locator('.response .seg button').allTextContents()).toEqual(['Pretty', 'Raw'])
    // The binary body offers its bytes as lossy text; the cookies are listed.
    await show(page, '/bin')
    expect(await page.locator('.lossy-text summary').textContent()).toBe('Show as text (lossy)')
    await page.click('.response .subtabs button:has-text("Cookies")')
    const rows = await page.evaluate(() =>
      [...document.querySelectorAll('.response-cookies tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)),
    )
    expect(rows).toEqual([
      ['sid', 'abc', '', '/', 'Session', 'HttpOnly'],
      ['theme', 'dark', '', '', '60s', ''],
    ])
  })

  it('shows a page too long to preview and JSON too deep to indent as text, and says so', async () => {
    const { page } = await start()
    const notes = () => page.locator('.response .body-note').allTextContents()
    const shownLines = () => page.$$eval('.response-editor .cm-line, .line-window-line .line-window-text', (ls) => ls.map((l) => l.textContent))
    await show(page, '/long-html')
    await page.waitForSelector('.response-editor[aria-busy="false"]')
    expect(await modeShown(page)).toBe('Pretty')
    expect(await notes()).toEqual([expect.stringMatching(/^Too large to preview \(1\.\d\d MB\): shown as text\.$/)])
    await expect.poll(async () => (await shownLines()).slice(0, 3)).toEqual(['<!doctype html>', '<div class="row">', '  <span>item 0</span>'])
    // Asked for, the preview shows the same text and says why.
    await page.click('.response .seg button:has-text("Preview")')
    expect(await modeShown(page)).toBe('Preview')
    await page.waitForSelector('.response-editor[aria-busy="false"]')
    expect(await page.locator('iframe[title="HTML preview"]').count()).toBe(0)
    expect((await notes()).length).toBe(1)
    expect((await shownLines()).slice(0, 2)).toEqual(['<!doctype html>', '<div class="row">'])

    await show(page, '/deep-json')
    await expect.poll(notes, { timeout: 30000 }).toEqual(['Nested too deeply to indent: laid out without indentation.'])
    await page.waitForSelector('.response-editor[aria-busy="false"]')
    await expect.poll(async () => (await shownLines()).slice(0, 4)).toEqual(['{', '"level": 0,', '"next": {', '"level": 1,'])
    const margin = deepJson.replace(/\{/g, '{\n').replace(/,/g, ',\n').replace(/:/g, ': ').replace(/\}/g, '\n}')
    expect(await copied(page)).toBe(margin)
    // A filter's value as deep is laid out the same way; a small one as asked.
    await page.fill('.json-filter input', '$.next.next.next.level')
    await expect.poll(shownLines).toEqual(['3'])
    expect(await notes()).toEqual([])
  })

  it('shows an answer without a body as one: nothing to switch between, preview or copy', async () => {
    const { page } = await start()
    const cases: Array<[string, string]> = [
      ['/no-content', '204 No Content'],
      ['/no-content-untyped', '204 No Content'],
      ['/empty-png', '200 OK'],
    ]
    for (const [path, status] of cases) {
      await show(page, path)
      expect(await page.locator('.response .status-pill').textContent(), path).toBe(status)
      await page.waitForSelector('.response .empty-title:has-text("No body in this response")')
      expect(await modeShown(page), path).toBe(null)
      expect(await page.locator('.response-body iframe, .response-body img, .response-editor').count(), path).toBe(0)
      expect(await page.getByRole('button', { name: 'Copy body' }).isDisabled(), path).toBe(true)
    }
  })

  it('keeps numbers, strings and key order as sent in the pretty view, the filter and Copy body', async () => {
    const { page } = await start()
    await show(page, '/json')
    const pretty = await copied(page)
    expect(pretty).toBe(
      '{\n  "zeta": 1,\n  "big": 12345678901234567891,\n  "price": 1.50,\n  "items": [\n    {\n      "id": 1,\n      "name": "a"\n    },\n' +
        '    {\n      "id": 2,\n      "name": "b"\n    },\n    {\n      "id": 3e0,\n      "name": "c"\n    }\n  ],\n  "alpha": "x"\n}',
    )
    const filtered: Array<[string, string]> = [
      ['$.big', '12345678901234567891'],
      ['$.items[-1].id', '3e0'],
      ['$..id', '[\n  1,\n  2,\n  3e0\n]'],
      ['$.items[1:3]', '[\n  {\n    "id": 2,\n    "name": "b"\n  },\n  {\n    "id": 3e0,\n    "name": "c"\n  }\n]'],
      ['$.missing', '[]'],
      ['$.items[?(@.x)]', '// Unsupported selector [?(@.x)]'],
    ]
    for (const [filter, want] of filtered) {
      await page.fill('.json-filter input', filter)
      await page.waitForFunction((w) => document.querySelector('.response-editor .cm-content')?.textContent === w.replace(/\n/g, ''), want)
      expect(await copied(page), filter).toBe(want)
    }
    // Raw copies the body exactly as it came.
    await page.click('.response .seg button:has-text("Raw")')
    expect(await copied(page)).toBe(json)

    // A body formatted in the worker: the same texts.
    await show(page, '/big-json')
    await page.waitForSelector('.response-editor[aria-busy="false"]')
    const whole = await copied(page)
    expect(whole.length).toBeGreaterThan(bigJson.length)
    expect(whole.startsWith('{\n  "items": [\n    {\n      "id": 0.0,')).toBe(true)
    expect(whole.endsWith('\n  ],\n  "last": 98765432109876543210\n}')).toBe(true)
    // While a filter's text replaces one shown whole, Copy body stays as it was (it copies what
    // is shown): the status line is not drawn again for each key.
    await page.evaluate(() => {
      const button = [...document.querySelectorAll<HTMLButtonElement>('.response-status button')].find((b) => b.textContent?.includes('Copy body'))!
      const seen: boolean[] = []
      new MutationObserver(() => seen.push(button.disabled)).observe(button, { attributes: true, attributeFilter: ['disabled'] })
      ;(globalThis as { copyDisabled?: boolean[] }).copyDisabled = seen
    })
    for (const [filter, want] of [['$.last', '98765432109876543210'], ['$.items[-1].id', '19999.0']]) {
      await page.fill('.json-filter input', filter)
      await page.waitForFunction((w) => document.querySelector('.response-editor .cm-content')?.textContent === w, want)
      expect(await copied(page), filter).toBe(want)
    }
    expect(await page.evaluate(() => (globalThis as { copyDisabled?: boolean[] }).copyDisabled)).toEqual([])
    // The editor takes the worker's text in pieces and keeps those it holds where a new text
    // begins the same way: whatever it kept or dropped on the way, it ends with the whole text.
    type Tiled = { cmTile?: { root?: { view?: { state: { doc: { toString(): string } } } } } }
    const editorText = () =>
      page.evaluate(() => (document.querySelector('.response-editor .cm-content') as unknown as Tiled | null)?.cmTile?.root?.view?.state.doc.toString() ?? null)
    await page.fill('.json-filter input', '$')
    await expect.poll(editorText, { timeout: 30000 }).toBe(whole)
    await page.fill('.json-filter input', '$.last')
    await page.waitForFunction(() => document.querySelector('.response-editor .cm-content')?.textContent === '98765432109876543210')
    for (const filter of ['', '$.items[0]', '$', '$.items', '']) await page.fill('.json-filter input', filter)
    await expect.poll(editorText, { timeout: 30000 }).toBe(whole)
    // A result of many lines: the editor ends with all of it in order, Copy body takes all of it
    // as soon as its first lines show, and a newer filter typed right after one shows replaces it
    // whole.
    const ids = `[\n${Array.from({ length: 20000 }, (_, i) => `  ${i}.0`).join(',\n')}\n]`
    const names = `[\n${Array.from({ length: 20000 }, (_, i) => `  "item ${i}"`).join(',\n')}\n]`
    const firstLinesOf = (want: string) =>
      page.waitForFunction((w) => document.querySelector('.response-editor .cm-content')?.textContent?.startsWith(w), want.slice(0, 40).replace(/\n/g, ''))
    await page.fill('.json-filter input', '$..id')
    await firstLinesOf(ids)
    expect(await copied(page)).toBe(ids)
    await expect.poll(editorText, { timeout: 30000 }).toBe(ids)
    await page.fill('.json-filter input', '$..name')
    await firstLinesOf(names)
    await page.fill('.json-filter input', '$..id')
    await expect.poll(editorText, { timeout: 30000 }).toBe(ids)
    await page.fill('.json-filter input', '$..name')
    await expect.poll(editorText, { timeout: 30000 }).toBe(names)
  })

  it.each([
    ['JSON document, laid out', '/long-json', longJson, JSON.stringify(JSON.parse(longJson), null, 2).split('\n')],
    ['JSON lines, shown as sent', '/long-ndjson', longRecords, longRecords.split('\n')],
  ])('shows the first lines of a long %s, while its rest is still on its way, then the whole', async (_, route, body, pretty) => {
    // The bridge's messages pass through here; those bringing the rest of a long text are held
    // until released, so the page is seen with the start only.
    let release = () => {}
    const released = new Promise<void>((ok) => (release = ok))
    const bridge = await bridges.start()
    const page = await bridge.open('main', (p) =>
      p.routeWebSocket(/\/bridge$/, (ws) => {
        const server = ws.connectToServer()
        ws.onMessage((m) => server.send(m))
        server.onMessage((m) => {
          const data = JSON.parse(String(m)) as { type: string } | Array<{ type: string }>
          const all = Array.isArray(data) ? data : [data]
          const rest = all.filter((x) => x.type === 'rest')
          const others = all.filter((x) => x.type !== 'rest')
          if (others.length > 0) ws.send(JSON.stringify(Array.isArray(data) ? others : others[0]))
          for (const x of rest) void released.then(() => ws.send(JSON.stringify(x)))
        })
      }),
    )
    await page.waitForFunction(() => (globalThis as WithStore).__zembraStore?.getState().loaded)
    await page.evaluate((url) => {
      const s = (globalThis as WithStore).__zembraStore.getState()
      s.newTab()
      const tabId = (globalThis as WithStore).__zembraStore.getState().activeTabId!
      s.updateDraft(tabId, (d) => ({ ...d, method: 'GET', url }))
      void s.send(tabId)
    }, base + route)
    const state = () =>
      page.evaluate(() => {
        const s = (globalThis as WithStore).__zembraStore.getState()
        const r = s.responses[s.activeTabId!]
        return { status: r?.status, arriving: r?.arriving?.bodySize ?? null, whole: r?.response?.bodyText?.length ?? null }
      })
    const shownLines = () => page.$$eval('.response-editor .cm-line, .response-editor .line-window-text', (ls) => ls.map((l) => l.textContent))
    // The first lines, as the whole body shows them, while the send still waits for the rest.
    await page.waitForSelector('.response-editor[aria-busy="true"]')
    await expect.poll(async () => (await shownLines()).length).toBeGreaterThan(5)
    const first = await shownLines()
    expect(first).toEqual(pretty.slice(0, first.length))
    expect(await state()).toEqual({ status: 'sending', arriving: Buffer.byteLength(body), whole: null })
    expect(await page.locator('.response .status-pill').textContent()).toBe('200 OK')
    expect(await page.locator('button:has-text("Copy body")').isDisabled()).toBe(true)
    expect(await page.locator('button[title="Save body to file"]').isDisabled()).toBe(true)
    // The rest comes: the same viewer shows the whole text, from the same first lines.
    release()
    await expect.poll(state).toEqual({ status: 'done', arriving: null, whole: body.length })
    await page.waitForSelector('.response-editor[aria-busy="false"] .line-window')
    await page.waitForFunction((n) => document.querySelector('.line-window')?.getAttribute('data-lines') === String(n), pretty.length)
    const after = await shownLines()
    expect(after.slice(0, first.length)).toEqual(first)
    expect(await page.locator('button:has-text("Copy body")').isDisabled()).toBe(false)
    // Every line in sight ends coloured token by token, as the tokens of its text are: the lines
    // coloured a few a turn come to what colouring them all at once gives.
    const colouredTokens = () =>
      page.$$eval('.line-window-line .line-window-text', (ls) => ls.map((l) => [...l.querySelectorAll('[class^="lw-"]')].map((t) => t.textContent)))
    const wanted = after.map((line) => jsonLineTokens(line ?? '').map((t) => (line ?? '').slice(t.from, t.to)))
    expect(wanted.filter((tokens) => tokens.length > 0).length).toBeGreaterThan(30)
    await expect.poll(colouredTokens).toEqual(wanted)
  })

  it('shows a long text in a window of its lines: the same text to copy, its end, and find over all of it', async () => {
    const { page } = await start()
    await show(page, '/long-json')
    await page.waitForSelector('.response-editor[aria-busy="false"] .line-window')
    const pretty = JSON.stringify(JSON.parse(longJson), null, 2)
    const lineCount = pretty.split('\n').length
    expect(pretty.length).toBeGreaterThan(4 * 1024 * 1024)
    await page.waitForFunction((n) => document.querySelector('.line-window')?.getAttribute('data-lines') === String(n), lineCount)
    // Only the lines in sight are in the page, in order from the first.
    const shownLines = () => page.$$eval('.line-window-line .line-window-text', (ls) => ls.map((l) => l.textContent))
    const first = await shownLines()
    expect(first.length).toBeGreaterThan(5)
    expect(first.length).toBeLessThan(300)
    expect(first).toEqual(pretty.split('\n').slice(0, first.length))
    // Its JSON coloured as the code editor colours it, in the theme's colours.
    expect(await page.locator('.line-window-line').nth(3).locator('[class^="lw-"]').allTextContents()).toEqual(['"id"', ':', '0', ','])
    const keyColour = () => page.locator('.line-window .lw-property').first().evaluate((el) => getComputedStyle(el).color)
    for (const [theme, colour] of [['light', 'rgb(111, 66, 193)'], ['dark', 'rgb(210, 168, 255)']]) {
      await page.evaluate((theme) => (globalThis as WithStore).__zembraStore.getState().updateSettings({ theme }), theme)
      await expect.poll(keyColour, { message: theme }).toBe(colour)
    }
    expect(await copied(page)).toBe(pretty)
    // Its end.
    await page.$eval('.line-window', (el) => (el.scrollTop = el.scrollHeight))
    await expect.poll(async () => (await shownLines()).slice(-3)).toEqual(['    }', '  ]', '}'])
    expect(await page.$$eval('.line-window-number', (ns) => ns[ns.length - 1].textContent)).toBe(String(lineCount))
    // Find counts over the whole text, marks the current match and brings it into sight.
    await page.keyboard.press('Control+f')
    const input = page.locator('.find-bar input')
    const count = () => page.locator('.find-count').textContent()
    await input.fill('"item 12345"')
    await expect.poll(count).toBe('1 of 1')
    await expect.poll(() => page.locator('.line-window .cm-search-current').textContent()).toBe('"item 12345"')
    await input.fill('"id"')
    await expect.poll(count).toBe('1 of 10000+')
    await input.press('Enter')
    await expect.poll(count).toBe('2 of 10000+')
    await page.click('button[title="Regular expression"]')
    await input.fill('item 7999\\d"$')
    await expect.poll(count).toBe('No results')
    await page.click('button[title="Regular expression"]')
    await input.fill('item 7999')
    await expect.poll(count).toBe('1 of 11')
    await input.press('Shift+Enter')
    await expect.poll(count).toBe('11 of 11')
    await expect.poll(() => page.locator('.line-window .cm-search-current').textContent()).toBe('item 7999')
    // A filter's text over it stays in the line window: shown from its first line and searched
    // by the find bar; a text of one line and a filter's message too. (The find bar is closed
    // first: its matches in the new text would bring the current one into sight.)
    await input.press('Escape')
    await page.fill('.json-filter input', '$..name')
    await expect.poll(async () => (await shownLines()).slice(0, 2)).toEqual(['[', '  "item 0",'])
    await page.keyboard.press('Control+f')
    await expect.poll(count).toMatch(/ of 11$/)
    await expect.poll(() => page.locator('.line-window .cm-search-current').textContent()).toBe('item 7999')
    await input.press('Escape')
    await page.fill('.json-filter input', '$.items[-1].name')
    await expect.poll(shownLines).toEqual(['"item 79999"'])
    expect(await copied(page)).toBe('"item 79999"')
    await page.fill('.json-filter input', '$.items[')
    await expect.poll(async () => (await shownLines())[0]).toMatch(/^\/\/ ./)
    expect(await page.locator('.response-editor .cm-content').count()).toBe(0)
  })

  it('draws a line of megabytes in part, says how much is left out, and draws the part the find bar is at', async () => {
    const { page } = await start()
    await show(page, '/one-line-form')
    expect(oneLineForm.length).toBeGreaterThan(4 * 1024 * 1024)
    await page.waitForSelector('.response-editor[aria-busy="false"] .line-window[data-lines="1"]')
    const drawn = () => page.locator('.line-window-line .line-window-text').textContent()
    const more = (oneLineForm.length - 10_000).toLocaleString('en-US')
    await expect.poll(drawn).toBe(oneLineForm.slice(0, 10_000) + ` \u2026 ${more} more characters on this line`)
    expect(await copied(page)).toBe(oneLineForm)
    await page.keyboard.press('Control+f')
    await page.locator('.find-bar input').fill('field399999=')
    await expect.poll(() => page.locator('.find-count').textContent()).toBe('1 of 1')
    await expect.poll(() => page.locator('.line-window .cm-search-current').textContent()).toBe('field399999=')
    const at = oneLineForm.indexOf('field399999=')
    const from = Math.min(oneLineForm.length - 10_000, at - 5_000)
    expect(await drawn()).toBe(`${from.toLocaleString('en-US')} characters before \u2026 ` + oneLineForm.slice(from, from + 10_000))
  })

  it('draws lines of thousands of characters whole, in sight and where it is scrolled to while they are drawn', async () => {
    const { page } = await start()
    await show(page, '/long-lines')
    const pretty = JSON.stringify(JSON.parse(longLines), null, 2).split('\n')
    expect(pretty.join('\n').length).toBeGreaterThan(4 * 1024 * 1024)
    expect([4, 8, 12].map((n) => pretty[n - 1].length)).toEqual([256, 257, 10_000])
    await page.waitForSelector('.response-editor[aria-busy="false"] .line-window')
    // Each line in the page by its number, and whether it is the whole line of the text.
    const wrong = () =>
      page.$$eval('.line-window-line', (ls) => ls.map((l) => [Number(l.querySelector('.line-window-number')?.textContent), l.querySelector('.line-window-text')?.textContent ?? ''] as const)).then((ls) =>
        ls.length === 0 ? ['no lines'] : ls.filter(([n, text]) => text !== pretty[n - 1]).map(([n, text]) => `line ${n}: ${text.length} of ${pretty[n - 1]?.length}`),
      )
    await page.waitForSelector('.line-window-line')
    // Scrolled as soon as its first lines show: the lines there come whole too.
    await page.$eval('.line-window', (el) => (el.scrollTop = el.scrollHeight / 2))
    await expect.poll(wrong).toEqual([])
    const middle = await page.$$eval('.line-window-number', (ns) => Number(ns[0].textContent))
    expect(middle).toBeGreaterThan(2000)
    await page.$eval('.line-window', (el) => (el.scrollTop = 0))
    await expect.poll(wrong).toEqual([])
    expect(await page.$$eval('.line-window-number', (ns) => ns[0].textContent)).toBe('1')
    expect(await page.locator('.line-window-line').count()).toBeGreaterThan(10)
  })

  it('finds and steps through matches in the body and in the headers', async () => {
    const { page } = await start()
    await show(page, '/json')
    await page.click('.response .status-pill')
    await page.keyboard.press('Control+f')
    const input = page.locator('.find-bar input')
    await expect.poll(() => input.evaluate((el) => el === document.activeElement)).toBe(true)
    const count = () => page.locator('.find-count').textContent()
    await input.fill('"name"')
    await expect.poll(count).toBe('1 of 3')
    expect(await page.locator('.cm-search-current').count()).toBe(1)
    await input.press('Enter')
    await expect.poll(count).toBe('2 of 3')
    await input.press('Shift+Enter')
    await input.press('Shift+Enter')
    await expect.poll(count).toBe('3 of 3')
    // Options and an invalid expression.
    await page.click('button[title="Regular expression"]')
    await input.fill('(')
    await expect.poll(count).toBe('Invalid pattern')
    await input.fill('a*')
    await expect.poll(count).toBe('1 of 7')
    await input.fill('nothing here')
    await expect.poll(count).toBe('No results')
    expect(await page.locator('button[title="Next (Enter)"]').isDisabled()).toBe(true)
    // Other tabs mark what they show; the count starts again at the first.
    await input.fill('cookie')
    await page.click('.response .subtabs button:has-text("Headers")')
    await expect.poll(count).toBe('1 of 2')
    expect(await page.locator('mark.search-hit.current').count()).toBe(1)
    // Escape closes the bar and goes no further.
    await input.press('Escape')
    expect(await page.locator('.find-bar').count()).toBe(0)
  })

  it('saves a body to the chosen file as its bytes', async () => {
    const { bridge, page } = await start()
    const dir = mkdtempSync(join(tmpdir(), 'zembra-save-'))
    try {
      await show(page, '/png')
      await bridge.answerDialogs({ save: [join(dir, 'logo.png')] })
      await page.click('button[title="Save body to file"]')
      await page.waitForSelector('.toast:has-text("Saved response")')
      expect(readFileSync(join(dir, 'logo.png')).equals(png)).toBe(true)
      const call = bridge.messages.find((m) => m.type === 'shell-call' && m.name === 'save_dialog')
      expect((call?.args as { defaultPath: string }).defaultPath).toBe('response.png')
    } finally {
      rmSync(dir, { recursive: true, force: true })
    }
  })

  it('runs nothing of an HTML or SVG body: no script, handler or link reaches the page, a server or the bridge', async () => {
    const { page } = await start()
    await show(page, '/html')
    const frame = page.frameLocator('iframe[title="HTML preview"]')
    await frame.locator('#shown').waitFor()
    // The page's policy, which the frame inherits, blocks inline script as well; the frame is
    // sandboxed all the same (an opaque origin, and the empty sandbox list of the kinds test).
    const preview = await (await page.$('iframe[title="HTML preview"]'))!.contentFrame()
    expect(await preview!.evaluate(() => window.origin)).toBe('null')
    await frame.locator('#js').click()
    await frame.locator('#submit').click()
    await show(page, '/svg')
    await page.waitForSelector('img[alt="Response"]')
    await page.waitForFunction(() => (document.querySelector('img[alt="Response"]') as HTMLImageElement).complete)
    // The SVG as its own text: shown, never run.
    await page.click('.response .seg button:has-text("Raw")')
    await page.waitForSelector('.response-editor .cm-content')
    // Time for anything that would run to have run.
    await new Promise((ok) => setTimeout(ok, 1000))
    expect(await page.evaluate(() => (globalThis as WithStore).__pwned)).toBeUndefined()
    expect(pwned).toEqual([])
    for (const tag of ['script', 'onload', 'onerror', 'link', 'svgload', 'svgscript']) expect(existsSync(`/tmp/pwned-${tag}`), tag).toBe(false)
  })
})
