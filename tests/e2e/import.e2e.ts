import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { afterAll, describe, expect, it } from 'vitest'
import type { Workspace } from '../../ui/model/records'
import type { AppStore } from '../../ui/store/state'
import { bridgePerTest } from './bridge-per-test'
import { Bridge, browserMissing, holdAsset } from './harness'
import { sampleInsomniaData, writeInsomniaData } from './insomnia-data'
import { watchLateness } from './page-lateness'

type WithStore = typeof globalThis & { __zembraStore: { getState(): AppStore } }

const fixtures = join(__dirname, 'fixtures/postman')
const scratch = mkdtempSync(join(tmpdir(), 'zembra-import-e2e-'))
afterAll(() => rmSync(scratch, { recursive: true, force: true }))

const stored = (bridge: Bridge): Workspace => JSON.parse(bridge.readStore('workspace') ?? '{"collections":[]}')
const toasts = (page: Page) => page.evaluate(() => (globalThis as WithStore).__zembraStore.getState().toasts.map((t) => t.text))

async function openMain(bridge: Bridge): Promise<Page> {
  const main = await bridge.open('main')
  await main.waitForSelector('.tab.active')
  await expect.poll(() => bridge.readStore('workspace')).not.toBeNull()
  return main
}

/** Runs an action id the way the native menu does. */
const menu = (page: Page, id: string) => page.evaluate((id) => (globalThis as any).__zembraShell.emit('menu', id), id)

describe.skipIf(browserMissing())('the Import dialog and the workspace export', () => {
  const bridges = bridgePerTest()

  it('a pasted cURL command opens a tab with its request and adds no collection', async () => {
    const bridge = await bridges.start()
    const main = await openMain(bridge)
    const before = stored(bridge).collections.length
    await main.keyboard.press('Control+o')
    const dialog = main.locator('.modal.import-modal')
    // The frame shows while the dialog's code loads; its tabs come with the code.
    await dialog.locator('[role="tab"]').first().waitFor()
    expect(await dialog.locator('.modal-header h2').textContent()).toBe('Import')
    expect(await dialog.locator('[role="tab"]').allTextContents()).toEqual(['Paste', 'From file', 'From Postman', 'From Insomnia'])
    const text = dialog.getByLabel('Text to import')
    expect(await text.evaluate((e) => e === document.activeElement)).toBe(true)

    // Something that is not an import shows why; clearing the text hides it again.
    await text.fill('hello')
    await expect.poll(() => dialog.locator('.banner.error').textContent()).toMatch(/^Unrecognized format/)
    await text.fill('')
    await dialog.locator('.banner.error').waitFor({ state: 'detached' })
    expect(await dialog.getByRole('button', { name: 'Import', exact: true }).isDisabled()).toBe(true)

    // What the command does that its request cannot hold is listed under it.
    await text.fill(`curl -H @headers.txt --data-urlencode 'note@notes.txt' --digest http://127.0.0.1:9/in`)
    await expect
      .poll(() => dialog.locator('.banner.ok').innerText())
      .toBe(
        [
          'cURL',
          'POST http://127.0.0.1:9/in (opens in a new tab)',
          'Warning: -H @headers.txt: curl reads headers from this file, which is not imported',
          "Warning: --data-urlencode note@notes.txt: the file's content is not imported; the field note is left empty",
          'Warning: Not imported, though curl acts on them: --digest',
        ].join('\n'),
      )
    await text.fill(`curl -X POST 'http://127.0.0.1:9/orders?x=1' -H 'X-Trace: 7' -d '{"n":1}'`)
    await expect.poll(() => dialog.locator('.banner.ok').innerText()).toBe('cURL\nPOST http://127.0.0.1:9/orders?x=1 (opens in a new tab)')
    // The result is kept on the file tab, and Import applies it from there.
    await dialog.getByRole('tab', { name: 'From file' }).click()
    expect(await dialog.locator('.banner.ok').count()).toBe(1)
    await dialog.getByRole('button', { name: 'Import', exact: true }).click()
    await dialog.waitFor({ state: 'detached' })

    const tab = await main.evaluate(() => {
      const s = (globalThis as WithStore).__zembraStore.getState()
      const t = s.tabs.find((x) => x.id === s.activeTabId)!
      return { method: t.draft.method, url: t.draft.url, requestId: t.requestId, headers: t.draft.headers.map((h) => [h.key, h.value]) }
    })
    expect(tab).toMatchObject({ method: 'POST', url: 'http://127.0.0.1:9/orders?x=1', requestId: null })
    expect(tab.headers).toContainEqual(['X-Trace', '7'])
    expect(await toasts(main)).toContain('Imported 1 request from cURL')
    expect(stored(bridge).collections.length).toBe(before)
  })

  it('a click on the sidebar\'s Import and a command typed at once, while the dialog\'s code is on its way: every key lands in the dialog', async () => {
    const bridge = await bridges.start()
    const main = await openMain(bridge)
    const { asked: codeAsked, release: letCodeGo } = holdAsset(main, '**/assets/ImportDialog-*.js')
    await main.locator('button[aria-label="Import"]').first().click()
    await codeAsked
    const command = "curl http://127.0.0.1:9/from-import -H 'X-Typed: Yes'"
    await main.keyboard.type(command)
    // The dialog's code has not come yet: the keys came before its field.
    expect(await main.locator('.modal.import-modal').count()).toBe(0)
    letCodeGo()
    const text = main.locator('.modal.import-modal').getByLabel('Text to import')
    await expect.poll(() => text.inputValue()).toBe(command)
    expect(await text.evaluate((e) => e === document.activeElement)).toBe(true)
  })

  it('keys typed at once after a click on Import act in the dialog\'s field as typed there: moves, selections, Enter, a paste', async () => {
    const bridge = await bridges.start()
    const main = await openMain(bridge)
    await main.context().grantPermissions(['clipboard-read', 'clipboard-write'])
    // The dialog's code waits each time until the keys are typed (routed requests skip the
    // cache, so every load of the page asks again).
    let asked = () => {}
    let letCodeGo = () => {}
    await main.route('**/assets/ImportDialog-*.js', async (route) => {
      asked()
      await new Promise<void>((go) => (letCodeGo = go))
      await route.continue()
    })
    type Key = string | { type: string }
    const rows: Array<[string, Key[], string, [number, number]]> = [
      ['Home and End', [{ type: 'bc' }, 'Home', { type: 'a' }, 'End', { type: 'd' }], 'abcd', [4, 4]],
      ['arrows, and a word at a time with Ctrl',
        [{ type: 'one two' }, 'ArrowLeft', 'ArrowLeft', { type: 'X' }, 'Control+ArrowLeft', { type: 'Y' }, 'Control+ArrowRight', 'ArrowRight', { type: 'Z' }],
        'one YtXwoZ', [10, 10]],
      ['Shift extends the selection, typing and Delete replace it',
        [{ type: 'abcdef' }, 'Shift+ArrowLeft', 'Shift+ArrowLeft', { type: 'X' }, 'Shift+Home', 'Delete', { type: 'Y' }], 'Y', [1, 1]],
      ['Ctrl+A selects all', [{ type: 'old text' }, 'Control+a', { type: 'new' }], 'new', [3, 3]],
      ['Enter breaks the line, up and down keep the column',
        [{ type: 'abc' }, 'Enter', { type: 'de' }, 'ArrowUp', { type: 'X' }, 'ArrowDown', { type: 'Y' }], 'abXc\ndeY', [8, 8]],
      ['Ctrl+Backspace takes the word before the caret', [{ type: 'one two' }, 'Control+Backspace', { type: 'six' }], 'one six', [7, 7]],
      ['Ctrl+V pastes what the clipboard held', [{ type: 'x' }, 'Control+a', 'Control+v', { type: ' -I' }],
        'curl http://127.0.0.1:9/pasted -I', [33, 33]],
    ]
    for (const [what, keys, text, selection] of rows) {
      await main.reload()
      await main.waitForSelector('.tab.active')
      await main.evaluate(() => navigator.clipboard.writeText('curl http://127.0.0.1:9/pasted'))
      const codeAsked = new Promise<void>((ask) => (asked = ask))
      await main.locator('button[aria-label="Import"]').first().click()
      await codeAsked
      for (const key of keys) {
        if (typeof key === 'string') await main.keyboard.press(key)
        else await main.keyboard.type(key.type)
      }
      expect(await main.locator('.modal.import-modal').count(), what).toBe(0)
      letCodeGo()
      const area = main.locator('.modal.import-modal').getByLabel('Text to import')
      await expect.poll(() => area.inputValue(), { message: what }).toBe(text)
      expect(await area.evaluate((e: HTMLTextAreaElement) => [e.selectionStart, e.selectionEnd, e === document.activeElement]), what)
        .toEqual([...selection, true])
      expect(await toasts(main), what).toEqual([])
    }

    // A key that cannot be given to the field is named, never lost without a word.
    await main.reload()
    await main.waitForSelector('.tab.active')
    const codeAsked = new Promise<void>((ask) => (asked = ask))
    await main.locator('button[aria-label="Import"]').first().click()
    await codeAsked
    await main.keyboard.type('ab')
    await main.keyboard.press('Control+c')
    letCodeGo()
    const area = main.locator('.modal.import-modal').getByLabel('Text to import')
    await expect.poll(() => area.inputValue()).toBe('ab')
    await expect.poll(() => toasts(main)).toEqual(['The key Ctrl+C, typed while the field was opening, did not reach it. Check the field, then try again.'])
  })

  it('a cURL command pasted into the URL bar reports what its request cannot hold', async () => {
    const bridge = await bridges.start()
    const main = await openMain(bridge)
    const paste = (text: string) =>
      main.evaluate((text) => {
        const data = new DataTransfer()
        data.setData('text/plain', text)
        document.querySelector('.url-bar .url-editor .cm-content')!.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
      }, text)
    // The field's editor comes on first use.
    await main.click('.url-bar .url-editor')
    await main.waitForSelector('.url-bar .url-editor .cm-content')
    await paste(`curl -d @- -H 'Accept:' http://127.0.0.1:9/in`)
    const shown = () => main.locator('.toast').allInnerTexts()
    await expect.poll(shown).toContain('Imported cURL command')
    expect(await shown()).toEqual(
      expect.arrayContaining([
        'Warning: -d @-: curl reads the data from its standard input, which is not imported',
        'Warning: -H "Accept:" removes a header curl would send; the request sends its own',
      ]),
    )
    expect(await main.locator('.toast.error').count()).toBe(2)
    const url = await main.evaluate(() => {
      const s = (globalThis as WithStore).__zembraStore.getState()
      return s.tabs.find((t) => t.id === s.activeTabId)!.draft.url
    })
    expect(url).toBe('http://127.0.0.1:9/in')
  })

  it('imports a Postman collection file without running its scripts, and exports the workspace', async () => {
    const bridge = await bridges.start()
    const main = await openMain(bridge)
    await menu(main, 'import')
    const dialog = main.locator('.modal.import-modal')
    await dialog.getByRole('tab', { name: 'From file' }).click()

    // A file that cannot be read shows the read error although the text is empty.
    await bridge.answerDialogs({ open: [join(scratch, 'missing.json')] })
    await dialog.getByRole('button', { name: 'Choose file…' }).click()
    await expect.poll(() => dialog.locator('.banner.error').textContent()).toContain('missing.json')

    await bridge.answerDialogs({ open: [join(fixtures, 'sample-collection.json')] })
    await dialog.getByRole('button', { name: 'Choose file…' }).click()
    await expect.poll(() => dialog.locator('.banner.ok').innerText()).toBe(
      'Postman collection\nCollection “Sample Postman Collection” — 3 requests',
    )
    await dialog.getByRole('button', { name: 'Import', exact: true }).click()
    await dialog.waitFor({ state: 'detached' })
    await expect.poll(() => stored(bridge).collections.map((c) => c.name)).toContain('Sample Postman Collection')
    expect(await toasts(main)).toContain('Imported 1 collection from Postman collection')
    // The test script came along as text and did not run: no console entry, no send.
    const imported = stored(bridge).collections.find((c) => c.name === 'Sample Postman Collection')!
    expect(JSON.stringify(imported)).toContain("tests['response code is 200']")
    expect(await main.evaluate(() => (globalThis as WithStore).__zembraStore.getState().console.length)).toBe(0)

    const out = join(scratch, 'exported.json')
    await bridge.answerDialogs({ save: [out] })
    await menu(main, 'export')
    await expect.poll(() => toasts(main)).toContain('Workspace exported')
    const saves = bridge.messages.filter((m) => m.type === 'shell-call' && m.name === 'save_dialog')
    expect((saves.at(-1)?.args as { defaultPath?: string } | undefined)?.defaultPath).toBe('zembra-workspace.json')
    const doc = JSON.parse(readFileSync(out, 'utf8'))
    expect(doc.zembra).toBe(1)
    expect(doc.collections.map((c: { name: string }) => c.name)).toEqual(stored(bridge).collections.map((c) => c.name))
    expect(doc.globals).toEqual(stored(bridge).globals)
  })

  it('reads files saved as UTF-16 with a byte order mark, in either byte order, and refuses other encodings', async () => {
    // The public files re-saved as a Windows editor saves "Unicode": the mark, then UTF-16.
    const utf16 = (name: string, order: 'le' | 'be') => {
      const le = Buffer.from(readFileSync(join(fixtures, name), 'utf8'), 'utf16le')
      const path = join(scratch, `${order}-${name}`)
      writeFileSync(path, order === 'le' ? Buffer.concat([Buffer.from([0xff, 0xfe]), le]) : Buffer.concat([Buffer.from([0xfe, 0xff]), Buffer.from(le).swap16()]))
      return path
    }
    const latin1 = join(scratch, 'latin1.json')
    writeFileSync(latin1, Buffer.from('{"name": "Café", "values": []}', 'latin1'))

    const bridge = await bridges.start()
    const main = await openMain(bridge)
    const cases = [
      [utf16('sample-collection.json', 'le'), 'Postman collection\nCollection “Sample Postman Collection” — 3 requests', 'Imported 1 collection from Postman collection'],
      [utf16('test-env.postman_environment.json', 'be'), 'Postman environment\nEnvironment “test-env” — 1 variables', 'Imported 1 environment from Postman environment'],
    ]
    for (const [path, summary, toast] of cases) {
      await menu(main, 'import')
      const dialog = main.locator('.modal.import-modal')
      await dialog.getByRole('tab', { name: 'From file' }).click()
      await bridge.answerDialogs({ open: [latin1] })
      await dialog.getByRole('button', { name: 'Choose file…' }).click()
      await expect.poll(() => dialog.locator('.banner.error').textContent()).toBe(`Could not read ${latin1}: the file is neither UTF-8 nor UTF-16 with a byte order mark`)
      await bridge.answerDialogs({ open: [path] })
      await dialog.getByRole('button', { name: 'Choose file…' }).click()
      await expect.poll(() => dialog.locator('.banner.ok').innerText()).toBe(summary)
      await dialog.getByRole('button', { name: 'Import', exact: true }).click()
      await dialog.waitFor({ state: 'detached' })
      expect(await toasts(main)).toContain(toast)
    }
    await expect.poll(() => stored(bridge).collections.map((c) => c.name)).toContain('Sample Postman Collection')
    await expect.poll(() => stored(bridge).environments.map((e) => [e.name, e.variables.map((v) => [v.key, v.value])])).toContainEqual(['test-env', [['foo', 'bar']]])
  })

  it('a file of 100,000 requests is read, shown and imported with the page answering; a 1 MB name is drawn cut', async () => {
    const big = join(scratch, 'hundred-thousand.postman_collection.json')
    const longName = 'N'.repeat(1 << 20)
    const folders = Array.from({ length: 100 }, (_, f) => ({
      name: f === 0 ? longName : `folder ${f}`,
      item: Array.from({ length: 1000 }, (_, r) => ({
        name: f === 0 && r === 0 ? longName : `request ${f}.${r}`,
        request: { method: 'GET', url: `http://127.0.0.1:9/${f}/${r}`, header: [{ key: 'X-Row', value: String(r) }] },
      })),
    }))
    writeFileSync(big, JSON.stringify({ info: { name: 'Hundred thousand', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' }, item: folders }))

    const bridge = await bridges.start()
    const main = await openMain(bridge)
    const worst = await watchLateness(main)
    await menu(main, 'import')
    const dialog = main.locator('.modal.import-modal')
    await dialog.getByRole('tab', { name: 'From file' }).click()
    await bridge.answerDialogs({ open: [big] })
    await dialog.getByRole('button', { name: 'Choose file…' }).click()
    const progress = dialog.getByRole('status').filter({ hasText: `Reading ${big}…` })
    await progress.waitFor({ timeout: 60_000 })
    expect(await progress.getByRole('button', { name: 'Cancel' }).isVisible()).toBe(true)
    await expect.poll(() => dialog.locator('.banner.ok').innerText(), { timeout: 180_000 }).toBe('Postman collection\nCollection “Hundred thousand” — 100000 requests')
    // Reading, detecting and handing over the import left the page answering; the bound allows
    // for the test bridge's transport, which parses the file's whole answer on the page.
    expect(await worst()).toBeLessThan(15_000)
    // Every notice shown from here on, so that a busy machine cannot hide one past its 3 s.
    await main.evaluate(() => {
      const store = (globalThis as WithStore).__zembraStore as unknown as { subscribe(f: (s: { toasts: Array<{ text: string }> }) => void): void }
      const seen: string[] = []
      Object.assign(globalThis, { __seenToasts: seen })
      store.subscribe((s) => s.toasts.forEach((t) => seen.includes(t.text) || seen.push(t.text)))
    })
    // Applying the import and its store write, which starts at once, leave the page answering:
    // the write's text is made and compressed a slice at a time, not in the click.
    const applying = await watchLateness(main)
    await dialog.getByRole('button', { name: 'Import', exact: true }).click()
    await dialog.waitFor({ state: 'detached' })
    await expect
      .poll(() => main.evaluate(() => (globalThis as unknown as { __seenToasts: string[] }).__seenToasts), { timeout: 60_000 })
      .toContain('Imported 1 collection from Postman collection')
    await expect.poll(() => bridge.readStore('workspace')?.includes('"Hundred thousand"') ?? false, { timeout: 120_000 }).toBe(true)
    expect(await applying()).toBeLessThan(5_000)
    await main.locator('.tree .name', { hasText: 'Hundred thousand' }).waitFor()

    // The long names are kept whole in the workspace and drawn cut: in the tree, in the tab and
    // in the window's title.
    const longest = () => main.evaluate(() => Math.max(...[...document.querySelectorAll('body *')].map((e) => (e.childElementCount === 0 ? (e.textContent ?? '').length : 0))))
    const folder = main.locator('.tree .name', { hasText: 'NNNN' })
    if ((await folder.count()) === 0) await main.locator('.tree .name', { hasText: 'Hundred thousand' }).click()
    expect(await folder.first().textContent()).toBe(`${'N'.repeat(300)}…`)
    await main.evaluate(() => {
      const s = (globalThis as WithStore).__zembraStore.getState()
      const c = s.workspace.collections.find((x) => x.name === 'Hundred thousand')!
      s.openRequest((c.items[0] as { items: Array<{ id: string }> }).items[0].id)
    })
    await main.locator('.tab.active .tab-name', { hasText: 'NNNN' }).waitFor()
    expect(await main.locator('.tab.active .tab-name').textContent()).toBe(`${'N'.repeat(300)}…`)
    expect(await longest()).toBeLessThan(10_000)
    const kept = await main.evaluate(() => {
      const c = (globalThis as WithStore).__zembraStore.getState().workspace.collections.find((x) => x.name === 'Hundred thousand')!
      const folder = c.items[0] as { name: string; items: Array<{ name: string }> }
      return [folder.name.length, folder.items[0].name.length]
    })
    expect(kept).toEqual([1 << 20, 1 << 20])
  }, 300_000)

  it('lists the Insomnia app\'s workspaces and a second import updates the first', async () => {
    const config = join(scratch, 'config')
    sampleInsomniaData(join(config, 'Insomnia'), 'http://127.0.0.1:9')
    const bridge = await bridges.start({ env: { XDG_CONFIG_HOME: config } })
    const main = await openMain(bridge)
    for (const round of [1, 2]) {
      await menu(main, 'import-insomnia')
      const dialog = main.locator('.modal.import-modal')
      await dialog.locator('.insomnia-import').waitFor()
      expect(await dialog.locator('[role="tab"][aria-selected="true"]').textContent()).toBe('From Insomnia')
      const row = dialog.locator('.import-item', { hasText: 'Shop' })
      expect(await row.innerText()).toContain('Team APIs · 2 requests')
      expect(await row.locator('.tag').count()).toBe(round === 1 ? 0 : 1)
      expect(await dialog.locator('.import-foot .hint').innerText()).toBe(`Read-only, from ${join(config, 'Insomnia')}`)
      await dialog.getByRole('button', { name: 'Import', exact: true }).click()
      await dialog.waitFor({ state: 'detached' })
      expect((await toasts(main)).at(-1)).toBe(round === 1 ? 'From Insomnia: 1 collection added' : 'From Insomnia: 1 collection updated')
    }
    // The store is written a moment after the change (debounced).
    const shopsStored = () => stored(bridge).collections.filter((c) => c.name === 'Shop')
    await expect.poll(() => JSON.stringify(shopsStored())).toContain('List orders')
    const shops = shopsStored()
    expect(shops).toHaveLength(1)
    expect(shops[0].importedFrom?.id).toBe('wrk_shop')
    expect(JSON.stringify(shops[0])).toContain('List orders')
    expect(JSON.stringify(shops[0])).not.toContain('Gone')
  })

  it('says what an Insomnia workspace holds that the import does not bring in', async () => {
    const config = join(scratch, 'config-losses')
    const request = (id: string, name: string, authentication: object) =>
      ({ _id: id, type: 'Request', parentId: 'wrk_sec', name, method: 'GET', url: 'http://127.0.0.1:9/', headers: [], body: {}, authentication, created: 1, modified: 1 })
    writeInsomniaData(join(config, 'Insomnia'), {
      Workspace: [{ _id: 'wrk_sec', type: 'Workspace', name: 'Secured', parentId: null, scope: 'collection', created: 1, modified: 1 }],
      Request: [
        request('req_me', 'Me', { type: 'bearer', token: "{% response 'body', 'req_login', 'b64::JC50b2tlbg==::46b', 'never', 60 %}" }),
        request('req_old', 'Legacy', { type: 'ntlm', username: 'u', password: 'p' }),
      ],
    })
    const bridge = await bridges.start({ env: { XDG_CONFIG_HOME: config } })
    const main = await openMain(bridge)
    await menu(main, 'import-insomnia')
    const dialog = main.locator('.modal.import-modal')
    await dialog.locator('.import-item', { hasText: 'Secured' }).locator('input').check()
    await dialog.getByRole('button', { name: 'Import', exact: true }).click()
    await dialog.waitFor({ state: 'detached' })
    await expect.poll(() => toasts(main)).toContain('From Insomnia: 1 collection added')
    expect(await toasts(main)).toEqual(
      expect.arrayContaining([
        'Warning: Secured: Authentication not imported (ntlm): Legacy',
        'Warning: Secured: Template tags kept as written, not run (response): Me',
      ]),
    )
  })
})

