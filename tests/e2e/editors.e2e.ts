// The URL field and the code editor in Chromium, on a small page of their own (editor-page/)
// built with Vite the way the application is, and served from memory: nothing reaches the network.
import { fileURLToPath } from 'node:url'
import type { Browser, Page } from 'playwright-core'
import type { RollupOutput } from 'rollup'
import { build } from 'vite'
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { browserMissing, launchBrowser } from './harness'

const pageRoot = fileURLToPath(new URL('./editor-page/', import.meta.url))
const origin = 'http://editor-page.test'

async function buildPage(): Promise<Map<string, string | Uint8Array>> {
  const result = await build({
    configFile: false,
    root: pageRoot,
    logLevel: 'warn',
    esbuild: { jsx: 'automatic' },
    build: { write: false, target: 'es2022', minify: false, modulePreload: { polyfill: false } },
  })
  const output = (Array.isArray(result) ? result[0] : result) as RollupOutput
  return new Map(output.output.map((o) => [o.fileName, o.type === 'chunk' ? o.code : o.source]))
}

type EditorPage = { url: string; curls: string[]; submits: number; modEnters: number; setTheme: (id: string) => void }
const state = (page: Page) => page.evaluate(() => {
  const p = (window as unknown as { editorPage: EditorPage }).editorPage
  return { url: p.url, curls: [...p.curls], submits: p.submits, modEnters: p.modEnters }
})

/** Pastes `text` as plain text into the element, as the clipboard would. */
const paste = (page: Page, selector: string, text: string) =>
  page.evaluate(
    ([selector, text]) => {
      const data = new DataTransfer()
      data.setData('text/plain', text)
      document.querySelector(selector)!.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
    },
    [selector, text] as const,
  )

const url = '.url-editor .cm-content'

describe.skipIf(browserMissing())('editors in the browser', () => {
  let browser: Browser
  let files: Map<string, string | Uint8Array>
  let page: Page

  // Building the page takes seconds, many more on a loaded machine; the bound only proves that
  // nothing hangs.
  beforeAll(async () => {
    ;[browser, files] = await Promise.all([launchBrowser(), buildPage()])
  }, 240_000)
  afterAll(async () => {
    await browser?.close()
  })
  /** A fresh page; the URL field's editor code (or the module named `held`) is served once
   * `release` resolves, and `editorAsked` resolves when the page asks for it. `search` "?autofocus" has the field ask for the caret, as
   * a new tab's does. */
  const openPage = async (release: Promise<void> = Promise.resolve(), search = '', held = 'UrlEditorView') => {
    const opened = await browser.newPage()
    let asked!: () => void
    const editorAsked = new Promise<void>((resolve) => (asked = resolve))
    await opened.route('**/*', async (route) => {
      const path = new URL(route.request().url()).pathname.slice(1) || 'index.html'
      const body = route.request().url().startsWith(origin) ? files.get(path) : undefined
      if (body === undefined) return route.abort()
      if (path.includes(held)) {
        asked()
        await release
      }
      const contentType = path.endsWith('.html') ? 'text/html' : path.endsWith('.js') ? 'text/javascript' : path.endsWith('.css') ? 'text/css' : 'application/octet-stream'
      return route.fulfill({ body: typeof body === 'string' ? body : Buffer.from(body), contentType })
    })
    await opened.goto(origin + '/' + search)
    await opened.waitForSelector('.url-preview')
    return { page: opened, editorAsked }
  }

  beforeEach(async () => {
    ;({ page } = await openPage())
    // Pointing at the field brings its editor.
    await page.hover('.url-preview')
    await page.waitForSelector(url)
    return () => page.close()
  })

  it('draws the URL with its marks until the field is used, takes keys and pastes at the pressed place meanwhile, and hands the caret to the editor', async () => {
    let release!: () => void
    const { page, editorAsked } = await openPage(new Promise<void>((resolve) => (release = resolve)))
    try {
      // Nothing asked for the editor yet, and the text reads as the editor would draw it.
      const marks = () => page.locator('.url-preview .cm-var').evaluateAll((els) => els.map((e) => [e.className, e.textContent, e.getAttribute('title')]))
      expect(await page.textContent('.url-preview')).toBe('https://api.test/{{baseUrl}}')
      expect(await marks()).toEqual([['cm-var cm-var-ok', '{{baseUrl}}', 'baseUrl = v1']])
      expect(await page.getAttribute('.url-preview input', 'aria-label')).toBe('URL')
      await page.waitForTimeout(300)
      expect(await Promise.race([editorAsked.then(() => true), Promise.resolve(false)])).toBe(false)

      // Pressed just after "https://", then keys and a paste while the editor's code is held back.
      const at = await page.evaluate(() => {
        const text = document.querySelector('.url-preview .url-marks')!.firstChild!
        const range = document.createRange()
        range.setStart(text, 8)
        range.setEnd(text, 9)
        const box = range.getBoundingClientRect()
        return { x: box.left + 1, y: box.top + box.height / 2 }
      })
      await page.mouse.click(at.x, at.y)
      await editorAsked
      await page.keyboard.type('xy')
      await page.keyboard.press('Backspace')
      await paste(page, '.url-preview input', 'ab\n/{{nope}}')
      await page.keyboard.press('ArrowLeft')
      await page.keyboard.press('Delete')
      expect(await state(page)).toMatchObject({ url: 'https://xab /{{nope}api.test/{{baseUrl}}', submits: 0 })
      await page.keyboard.press('End')
      await page.keyboard.type('/{{nope}}')
      expect(await marks()).toEqual([
        ['cm-var cm-var-ok', '{{baseUrl}}', 'baseUrl = v1'],
        ['cm-var cm-var-missing', '{{nope}}', 'Undefined variable: nope'],
      ])
      await page.keyboard.press('Enter')
      const edited = 'https://xab /{{nope}api.test/{{baseUrl}}/{{nope}}'
      expect(await state(page)).toMatchObject({ url: edited, submits: 1 })
      // A URL of a mebibyte: the field draws only the start that can be in view; End still
      // reaches the end of the whole text.
      const long = 'https://long.test/' + 'a'.repeat(1 << 20)
      await page.evaluate((u) => (window as unknown as { editorPage: { setUrl: (u: string) => void } }).editorPage.setUrl(u), long)
      // Set from outside an event, the text is drawn in a render of its own, after this call.
      await expect.poll(async () => (await page.textContent('.url-preview'))!.length).toBe(4096)
      await page.keyboard.press('End')
      await page.keyboard.type('/z')
      expect((await state(page)).url).toBe(long + '/z')
      await page.evaluate((u) => (window as unknown as { editorPage: { setUrl: (u: string) => void } }).editorPage.setUrl(u), edited)
      await page.keyboard.press('Home')
      await page.keyboard.press('ArrowRight')

      release()
      await page.waitForSelector(url)
      // The editor has the focus and the caret where the keys left it.
      await page.keyboard.type('Z')
      await expect.poll(async () => (await state(page)).url).toBe('hZ' + edited.slice(1))
    } finally {
      await page.close()
    }
  })

  it('gives the editor the focus of a field focused from the keyboard, with the caret where the field had it', async () => {
    let release!: () => void
    const { page, editorAsked } = await openPage(new Promise<void>((resolve) => (release = resolve)))
    try {
      await page.focus('.url-preview input')
      await editorAsked
      await page.keyboard.press('Home')
      await page.keyboard.type('q')
      expect((await state(page)).url).toBe('qhttps://api.test/{{baseUrl}}')
      release()
      await page.waitForSelector(url)
      expect(await page.evaluate(() => document.activeElement?.closest('.url-editor .cm-editor') !== null)).toBe(true)
      await page.keyboard.type('r')
      await expect.poll(async () => (await state(page)).url).toBe('qrhttps://api.test/{{baseUrl}}')
    } finally {
      await page.close()
    }
  })

  it('keeps a select-all and every key typed while the editor takes over, in order', async () => {
    let release!: () => void
    const { page, editorAsked } = await openPage(new Promise<void>((resolve) => (release = resolve)))
    try {
      await page.click('.url-preview input')
      await editorAsked
      // The shortcut the field before the editor used to drop, then a whole new URL, the
      // editor's code arriving part way through it; the keys go on without waiting for it.
      await page.keyboard.press('Control+a')
      const typed = 'http://127.0.0.1:8080/next-alpha-bravo-charlie-delta-echo-foxtrot'
      for (const [i, key] of [...typed].entries()) {
        if (i === 5) release()
        await page.keyboard.type(key)
      }
      await page.waitForSelector(url)
      await expect.poll(async () => (await state(page)).url).toBe(typed)
      expect(await page.textContent(url)).toBe(typed)
      expect(await page.evaluate(() => document.activeElement?.closest('.url-editor .cm-editor') !== null)).toBe(true)
      // Nothing but the editor is left in the field's place, its caret where the keys left it.
      expect(await page.locator('.url-preview').count()).toBe(0)
      await page.keyboard.press('Shift+Home')
      await page.keyboard.type('z')
      await expect.poll(async () => (await state(page)).url).toBe('z')
    } finally {
      await page.close()
    }
  })

  it('hands the editor a selection made in the field, whichever way it was made', async () => {
    let release!: () => void
    const { page, editorAsked } = await openPage(new Promise<void>((resolve) => (release = resolve)))
    try {
      await page.click('.url-preview input')
      await editorAsked
      await page.keyboard.press('End')
      // "{{baseUrl}}" selected from its end backwards: the editor extends it from its head.
      for (let i = 0; i < 11; i++) await page.keyboard.press('Shift+ArrowLeft')
      release()
      await page.waitForSelector(url)
      await page.keyboard.press('Shift+ArrowLeft')
      await page.keyboard.type('X')
      await expect.poll(async () => (await state(page)).url).toBe('https://api.testX')
    } finally {
      await page.close()
    }
  })

  it('has the code editor take over the text, selection and focus of the field shown while its code loads', async () => {
    let release!: () => void
    const { page, editorAsked } = await openPage(new Promise<void>((resolve) => (release = resolve)), '', 'CodeEditorView')
    try {
      await editorAsked
      const field = page.locator('textarea.code-stand-in').first()
      await field.click()
      await page.keyboard.press('Control+a')
      // No brackets or quotes: the editor closes those itself.
      const typed = 'typed while the editor came: 12345, alpha bravo charlie'
      for (const [i, key] of [...typed].entries()) {
        if (i === 5) release()
        await page.keyboard.type(key)
      }
      const content = page.locator('.code-editor .cm-content').first()
      await content.waitFor()
      await expect.poll(() => content.textContent()).toBe(typed)
      expect(await page.evaluate(() => document.activeElement?.closest('.code-editor .cm-editor') !== null)).toBe(true)
      expect(await page.locator('textarea.code-stand-in').count()).toBe(0)
      // The caret is where the keys left it: at the end.
      await page.keyboard.type('!')
      await expect.poll(() => content.textContent()).toBe(typed + '!')
    } finally {
      await page.close()
    }
  })

  it('flattens a multi-line paste and hands a pasted cURL command to onCurl, field unchanged', async () => {
    await page.click(url)
    await page.keyboard.press('Control+a')
    await paste(page, url, 'https://a.test/x  \n   ?q=1\r\n#top')
    await expect.poll(async () => (await state(page)).url).toBe('https://a.test/x ?q=1 #top')
    expect(await page.locator('.url-editor .cm-line').count()).toBe(1)

    const curl = "curl -X POST https://b.test/y \\\n  -H 'Accept: text/plain'"
    await paste(page, url, curl)
    const after = await state(page)
    expect(after.curls).toEqual([curl])
    expect(after.url).toBe('https://a.test/x ?q=1 #top')
    expect(await page.textContent(url)).toBe('https://a.test/x ?q=1 #top')
  })

  it('reports every typed key in order, and shows a URL set from outside without reporting it back', async () => {
    await page.click(url)
    await page.keyboard.press('End')
    // Keys as fast as the browser takes them: none may be lost or undone by the value coming back.
    await page.keyboard.type('/items?q=abc')
    await expect.poll(async () => (await state(page)).url).toBe('https://api.test/{{baseUrl}}/items?q=abc')
    const changes = await page.evaluate(() => (window as unknown as { editorPage: { changes: string[] } }).editorPage.changes)
    expect(changes).toHaveLength('/items?q=abc'.length)
    expect(changes.at(-1)).toBe('https://api.test/{{baseUrl}}/items?q=abc')

    await page.evaluate(() => (window as unknown as { editorPage: { setUrl: (u: string) => void } }).editorPage.setUrl('https://b.test/z'))
    await expect.poll(() => page.textContent(url)).toBe('https://b.test/z')
    const after = await page.evaluate(() => (window as unknown as { editorPage: { changes: string[] } }).editorPage.changes.length)
    expect(after).toBe(changes.length)
    // Typing goes on from the new text.
    await page.click(url)
    await page.keyboard.press('End')
    await page.keyboard.type('/1')
    await expect.poll(async () => (await state(page)).url).toBe('https://b.test/z/1')

    // Back to the text the field was created with: the field is not drawn again for its own
    // keys, so this value is the one its editor component was last given.
    await page.evaluate(() => (window as unknown as { editorPage: { setUrl: (u: string) => void } }).editorPage.setUrl('https://api.test/{{baseUrl}}'))
    await expect.poll(() => page.textContent(url)).toBe('https://api.test/{{baseUrl}}')
  })

  it('keeps the caret in view while a long URL is typed, at either end of the line', async () => {
    // Where the caret is against the field's visible width, and how far the line is scrolled.
    const caret = () =>
      page.evaluate(() => {
        const scroller = document.querySelector('.url-editor .cm-scroller') as HTMLElement
        const box = scroller.getBoundingClientRect()
        const rect = window.getSelection()!.getRangeAt(0).getClientRects()[0] ?? window.getSelection()!.getRangeAt(0).getBoundingClientRect()
        return { inView: rect.left >= box.left - 1 && rect.right <= box.left + scroller.clientWidth + 1, scrolled: scroller.scrollLeft }
      })
    await page.click(url)
    await page.keyboard.press('End')
    await page.keyboard.type('/' + 'segment/'.repeat(40))
    expect(await caret()).toMatchObject({ inView: true })
    expect((await caret()).scrolled).toBeGreaterThan(0)
    await page.keyboard.press('Home')
    await expect.poll(caret).toEqual({ inView: true, scrolled: 0 })
    await page.keyboard.press('End')
    await page.keyboard.type('x')
    expect(await caret()).toMatchObject({ inView: true })
    expect((await state(page)).url).toMatch(/segment\/x$/)
  })

  it('completes a variable without doubling the closing braces, masks secrets, and submits on Enter', async () => {
    await page.click(url)
    await page.keyboard.press('End')
    await page.keyboard.type('/{{tok')
    // Typed braces are closed by the editor, so the text already reads "{{tok}}".
    expect((await state(page)).url).toBe('https://api.test/{{baseUrl}}/{{tok}}')
    const list = page.locator('.cm-tooltip-autocomplete')
    await list.waitFor()
    // The field is laid out on its own (its box is contained), so the list lives outside it,
    // where the field's and the panes' edges cannot cut it off.
    expect(await list.evaluate((el) => el.closest('.url-editor, .pane') === null)).toBe(true)
    expect(await list.isVisible()).toBe(true)
    const detail = list.locator('li', { hasText: 'token' }).locator('.cm-completionDetail')
    expect(await detail.textContent()).toBe('••••••')
    expect(await list.textContent()).not.toContain('hunter2')
    // The list takes no key in the first moments after it opens.
    await page.waitForTimeout(200)
    await page.keyboard.press('Enter')
    await expect.poll(async () => (await state(page)).url).toBe('https://api.test/{{baseUrl}}/{{token}}')
    expect((await state(page)).submits).toBe(0)

    const marks = page.locator('.url-editor .cm-var')
    await expect.poll(() => marks.count()).toBe(2)
    expect(await marks.evaluateAll((els) => els.map((e) => [e.className, e.textContent, e.getAttribute('title')]))).toEqual([
      ['cm-var cm-var-ok', '{{baseUrl}}', 'baseUrl = v1'],
      ['cm-var cm-var-ok', '{{token}}', 'token = ••••••'],
    ])
    expect(await page.content()).not.toContain('hunter2')

    await page.keyboard.type('/{{ nope }}')
    expect(await page.getAttribute('.url-editor .cm-var-missing', 'title')).toBe('Undefined variable: nope')
    await page.keyboard.press('Escape')
    await page.keyboard.press('Enter')
    const done = await state(page)
    expect(done.submits).toBe(1)
    expect(done.url).not.toContain('\n')
  })

  it('leaves Ctrl+Enter to the window in both editors', async () => {
    const code = '.code-editor .cm-content'
    await page.waitForSelector(code)
    const lines = page.locator('.code-editor .cm-line')
    const before = await lines.count()
    await page.click(code)
    await page.keyboard.press('Control+Enter')
    await page.click(url)
    await page.keyboard.press('Control+Enter')
    expect(await lines.count()).toBe(before)
    expect(await state(page)).toMatchObject({ url: 'https://api.test/{{baseUrl}}', submits: 0, modEnters: 2 })
  })

  it('holds the code editor\'s cursor still while keys come and blinks it again once they pause; the URL field keeps the browser\'s caret', async () => {
    await page.waitForSelector('.code-editor .cm-line')
    // The code editor's drawn cursor: the animation its layer runs, and whether a cursor shows.
    const cursor = () =>
      page.evaluate(() => {
        const layer = document.querySelector<HTMLElement>('.code-editor .cm-editor .cm-cursorLayer')!
        return { animation: getComputedStyle(layer).animationName, shown: layer.querySelectorAll('.cm-cursor').length > 0 }
      })
    await page.locator('.code-editor >> nth=0').locator('.cm-line').nth(1).click()
    await expect.poll(cursor).toEqual({ animation: expect.stringMatching(/^cm-blink2?$/), shown: true })
    // The page's own times of each key and of each change of the layer's animation, so that a
    // slow machine's late keys do not count against the editor.
    await page.evaluate(() => {
      const log: Array<[string, number]> = []
      Object.assign(window, { cursorLog: log })
      const layer = document.querySelector<HTMLElement>('.code-editor .cm-editor .cm-cursorLayer')!
      window.addEventListener('keydown', () => log.push(['key', performance.now()]), true)
      new MutationObserver(() => log.push([getComputedStyle(layer).animationName === 'none' ? 'steady' : 'blinks', performance.now()])).observe(layer, {
        attributeFilter: ['class'],
      })
    })
    await page.keyboard.type('abc', { delay: 60 })
    for (let i = 0; i < 3; i++) {
      await page.waitForTimeout(150)
      await page.keyboard.press('ArrowLeft')
    }
    await expect.poll(cursor, { timeout: 5000 }).toEqual({ animation: expect.stringMatching(/^cm-blink2?$/), shown: true })
    const log = await page.evaluate(() => (window as unknown as { cursorLog: Array<[string, number]> }).cursorLog)
    const keys = log.filter(([what]) => what === 'key').map(([, at]) => at)
    expect(keys).toHaveLength(6)
    // Steady from the first key; blinking again only once the last key before it is half a
    // second old, so never between two keys that came closer together than that.
    expect(log.find(([what]) => what !== 'key')).toEqual(['steady', expect.any(Number)])
    for (const [what, at] of log) {
      if (what !== 'blinks') continue
      const lastKey = Math.max(...keys.filter((k) => k <= at))
      expect(at - lastKey).toBeGreaterThanOrEqual(490)
    }
    expect(log.at(-1)?.[0]).toBe('blinks')

    // The URL field draws no cursor of its own: the browser's caret shows, in the theme's colour.
    await page.click(url)
    await page.keyboard.type('x')
    expect(
      await page.evaluate(() => {
        const editor = document.querySelector('.url-editor .cm-editor')!
        return { layer: editor.querySelector('.cm-cursorLayer') !== null, caret: getComputedStyle(editor.querySelector('.cm-content')!).caretColor }
      }),
    ).toEqual({ layer: false, caret: expect.not.stringMatching(/^(transparent|rgba\(0, 0, 0, 0\))$/) })
  })

  it('marks the bracket next to the cursor and its pair over the text, while the editor has focus', async () => {
    const code = '.code-editor >> nth=0'
    await page.waitForSelector('.code-editor .cm-line span')
    // The marks' boxes, each with the text under its middle and its colour, and whether any
    // mark wraps the text itself.
    const marks = () =>
      page.evaluate(() => {
        const editor = document.querySelector('.code-editor .cm-editor')!
        const boxes = [...editor.querySelectorAll('.cm-bracketLayer .cm-matchingBracket, .cm-bracketLayer .cm-nonmatchingBracket')]
        return {
          boxes: boxes.map((box) => {
            const r = box.getBoundingClientRect()
            const at = document.caretRangeFromPoint(r.left + r.width / 2, r.top + r.height / 2)
            const text = at?.startContainer.textContent ?? ''
            // The caret lands on the nearer side of the character under the point.
            const under = text.slice(at!.startOffset - 1, at!.startOffset + 1)
            return { kind: box.className, under, coloured: getComputedStyle(box).backgroundColor !== 'rgba(0, 0, 0, 0)' }
          }),
          wrapped: editor.querySelectorAll('.cm-content .cm-matchingBracket, .cm-content .cm-nonmatchingBracket').length,
        }
      })
    const editor = page.locator(code)
    await editor.locator('.cm-line').nth(1).click()
    await page.keyboard.press('End')
    await expect.poll(marks).toEqual({
      boxes: [
        { kind: 'cm-matchingBracket', under: expect.stringContaining(']'), coloured: true },
        { kind: 'cm-matchingBracket', under: expect.stringContaining('['), coloured: true },
      ],
      wrapped: 0,
    })
    // A key typed next to the bracket takes the marks away; a closing bracket without its pair
    // is marked as such.
    await page.keyboard.type('x')
    await expect.poll(async () => (await marks()).boxes).toEqual([])
    await page.keyboard.type(']')
    await expect.poll(marks).toEqual({ boxes: [{ kind: 'cm-nonmatchingBracket', under: expect.stringContaining(']'), coloured: true }], wrapped: 0 })
    // Without focus the marks stay in place but show no colour.
    await page.click(url)
    await expect.poll(async () => (await marks()).boxes.map((b) => b.coloured)).toEqual([false])
  })

  it('gives a read-only editor a whole new text as a fresh state of its own configuration, from the top', async () => {
    type ReadPage = { readView: { scrollDOM: HTMLElement; state: { doc: { toString(): string } } } | null; reset: (t: string) => void; readText: string }
    const look = (cls: string) =>
      page.evaluate((cls) => {
        const editor = document.querySelector(`.${cls} .cm-editor`)!
        const content = editor.querySelector('.cm-content')!
        const property = [...editor.querySelectorAll('.cm-line span')].find((s) => s.textContent === '"a"')
        return {
          gutters: [...editor.querySelectorAll('.cm-gutter')].map((g) => g.className),
          editable: content.getAttribute('contenteditable'),
          readonly: content.getAttribute('aria-readonly'),
          extra: content.getAttribute('data-extra'),
          property: property ? getComputedStyle(property).color : null,
          background: getComputedStyle(editor).backgroundColor,
          height: editor.getBoundingClientRect().height,
          firstLine: editor.querySelector('.cm-line')?.textContent,
          lineNumber: editor.querySelector('.cm-lineNumbers .cm-gutterElement:not([style*="visibility"])')?.textContent,
        }
      }, cls)
    const reset = (text: string | null) =>
      page.evaluate((text) => {
        const p = (window as unknown as { editorPage: ReadPage }).editorPage
        p.reset(text ?? p.readText)
      }, text)
    await page.waitForFunction(() => (window as unknown as { editorPage: ReadPage }).editorPage.readView !== null)
    await page.waitForSelector('.read-made .cm-line span')
    // Scrolled down in a text of its own first: the new text shows from its first line.
    await reset(Array.from({ length: 500 }, (_, i) => `line ${i}`).join('\n'))
    const scrolled = await page.evaluate(() => {
      const view = (window as unknown as { editorPage: ReadPage }).editorPage.readView!
      view.scrollDOM.scrollTop = view.scrollDOM.scrollHeight
      return view.scrollDOM.scrollTop
    })
    expect(scrolled).toBeGreaterThan(1000)
    await reset(null)
    await expect.poll(() => look('read-reset')).toEqual(await look('read-made'))
    const held = await page.evaluate(() => {
      const p = (window as unknown as { editorPage: ReadPage }).editorPage
      return { same: p.readView!.state.doc.toString() === p.readText, top: p.readView!.scrollDOM.scrollTop }
    })
    expect(held).toEqual({ same: true, top: 0 })
    // The configuration is the current one: after a change of theme too.
    const before = await look('read-made')
    await page.evaluate(() => (window as unknown as { editorPage: EditorPage }).editorPage.setTheme('bundled:dracula'))
    await expect.poll(async () => (await look('read-made')).property).not.toBe(before.property)
    await reset(null)
    await expect.poll(() => look('read-reset')).toEqual(await look('read-made'))
  })

  it('switches the root tokens and the editors\' colours together with the theme setting', async () => {
    const look = () =>
      page.evaluate(() => {
        const root = document.documentElement
        const editor = document.querySelector('.code-editor .cm-editor')!
        const property = [...editor.querySelectorAll('.cm-line span')].find((s) => s.textContent === '"a"')
        return {
          bg: root.style.getPropertyValue('--bg'),
          scheme: root.dataset.theme,
          editor: getComputedStyle(editor).backgroundColor,
          property: property ? getComputedStyle(property).color : null,
        }
      })
    const setTheme = (id: string) => page.evaluate((id) => (window as unknown as { editorPage: EditorPage }).editorPage.setTheme(id), id)

    await page.emulateMedia({ colorScheme: 'light' })
    await expect.poll(look).toMatchObject({ bg: '', scheme: 'light', editor: 'rgb(255, 255, 255)' })
    await page.emulateMedia({ colorScheme: 'dark' })
    await expect.poll(look).toMatchObject({ bg: '', scheme: 'dark', editor: 'rgb(13, 17, 23)' })

    await setTheme('bundled:dracula')
    await expect.poll(look).toEqual({ bg: '#282a36', scheme: 'dark', editor: 'rgb(40, 42, 54)', property: 'rgb(139, 233, 253)' })
    await setTheme('bundled:github-light')
    await expect.poll(look).toMatchObject({ bg: '#ffffff', scheme: 'light', editor: 'rgb(255, 255, 255)', property: 'rgb(5, 80, 174)' })
    await setTheme('dark')
    await expect.poll(look).toMatchObject({ bg: '', scheme: 'dark', editor: 'rgb(13, 17, 23)' })
    expect(await page.evaluate(() => document.documentElement.getAttribute('style') ?? '')).not.toContain('--')
  })
})
