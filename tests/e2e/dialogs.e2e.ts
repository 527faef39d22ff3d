import http from 'node:http'
import type { AddressInfo } from 'node:net'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Collection, Folder, Item, Workspace } from '../../ui/model/records'
import type { AppStore } from '../../ui/store/state'
import { bridgePerTest } from './bridge-per-test'
import { Bridge, browserMissing, holdAsset } from './harness'

// The page exposes its store under the test bridge only; the tests set up data through it and
// do everything else through the views.
type WithStore = typeof globalThis & { __zembraStore: { getState(): AppStore } }

const stored = (bridge: Bridge): Workspace => JSON.parse(bridge.readStore('workspace') ?? '{"collections":[]}')
const sample = (bridge: Bridge): Collection | undefined => stored(bridge).collections[0]
const folderNamed = (items: Item[] | undefined, name: string) => items?.find((i): i is Folder => i.kind === 'folder' && i.name === name)

async function openMain(bridge: Bridge): Promise<Page> {
  const main = await bridge.open('main')
  await main.waitForSelector('.tab.active')
  await expect.poll(() => bridge.readStore('workspace')).not.toBeNull()
  return main
}

describe.skipIf(browserMissing())('collection and folder settings, and saving a request', () => {
  const bridges = bridgePerTest()

  it('edits in a collection\'s settings and its environments land in workspace.json', async () => {
    const bridge = await bridges.start()
    const main = await openMain(bridge)

    await main.click('.env-button')
    await main.locator('.env-menu button', { hasText: 'Manage Sample API environments…' }).click()
    const dialog = main.locator('.modal.container-modal')
    // The frame shows while the dialog's code loads; its sections come with the code.
    await dialog.locator('.subtabs').waitFor()
    expect(await dialog.locator('.modal-header h2').textContent()).toBe('Collection: Sample API')
    expect(await dialog.locator('.subtabs [role="tab"]').allTextContents()).toEqual([
      'General', 'Auth', 'Headers', 'Scripts', 'Variables1', 'Environments',
    ])
    expect(await dialog.locator('[role="tab"][aria-selected="true"]').textContent()).toBe('Environments')

    // A new collection environment is selected, not made active.
    await dialog.getByRole('button', { name: 'New', exact: true }).click()
    await dialog.locator('.env-name').fill('Local')
    await expect.poll(() => sample(bridge)?.environments?.map((e) => e.name)).toEqual(['Local'])
    expect(sample(bridge)?.activeEnvironmentId ?? null).toBeNull()
    await dialog.getByRole('button', { name: 'Use', exact: true }).click()
    const local = sample(bridge)!.environments![0].id
    await expect.poll(() => sample(bridge)?.activeEnvironmentId).toBe(local)
    expect(await main.textContent('.env-button .env-label')).toBe('Local + Development')
    expect(await dialog.locator('.chip.active').textContent()).toBe('Localactive')

    // Deleting the active one leaves none active and no chip selected.
    await bridge.answerDialogs({ message: [true] })
    await dialog.getByRole('button', { name: 'Delete', exact: true }).click()
    await dialog.locator('.chip').waitFor({ state: 'detached' })
    await expect.poll(() => sample(bridge)?.environments).toEqual([])
    expect(sample(bridge)?.activeEnvironmentId).toBeNull()

    await dialog.getByRole('tab', { name: 'General' }).click()
    expect(await dialog.locator('.field-block .muted').textContent()).toBe('5 requests')
    await dialog.getByLabel('Name').fill('Renamed API')
    await dialog.getByLabel('Description').fill('Local copy for the tests.')
    await expect.poll(() => [sample(bridge)?.name, sample(bridge)?.description]).toEqual(['Renamed API', 'Local copy for the tests.'])
    expect(await dialog.locator('.modal-header h2').textContent()).toBe('Collection: Renamed API')

    // A folder has four sections.
    await main.evaluate(() => {
      const s = (globalThis as WithStore).__zembraStore.getState()
      const folder = s.workspace.collections[0].items.find((i) => i.kind === 'folder')!
      s.openModal({ kind: 'container', id: folder.id, section: 'general' })
    })
    await dialog.locator('.modal-header h2', { hasText: 'Folder: Status codes' }).waitFor()
    expect(await dialog.locator('.subtabs [role="tab"]').allTextContents()).toEqual(['General', 'Auth', 'Headers', 'Scripts'])
    await dialog.getByLabel('Name').fill('Codes')
    await expect.poll(() => folderNamed(sample(bridge)?.items, 'Codes')?.items.length).toBe(2)
  })

  it('the save dialog saves a draft into the chosen folder, and Enter with a blank name uses the draft\'s name', async () => {
    const bridge = await bridges.start()
    const main = await openMain(bridge)
    const newScratchTabAndSave = (name: string) =>
      main.evaluate((name) => {
        const store = (globalThis as WithStore).__zembraStore
        store.getState().newTab()
        const tabId = store.getState().activeTabId!
        store.getState().updateDraft(tabId, (d) => ({ ...d, name, url: 'http://127.0.0.1:9/nothing' }))
        return store.getState().saveTab(tabId)
      }, name)

    expect(await newScratchTabAndSave('Scratch one')).toBe(false)
    const dialog = main.getByRole('dialog', { name: 'Save request' })
    await dialog.waitFor()
    const name = dialog.getByLabel('Name')
    expect(await name.inputValue()).toBe('Scratch one')
    expect(await dialog.locator('.save-target').allTextContents()).toEqual(['Sample API', 'Status codes'])
    // Nothing ties a new scratch tab to a collection: the first container is proposed.
    expect(await dialog.locator('.save-target.active').textContent()).toBe('Sample API')
    await name.fill('Saved into the folder')
    await dialog.locator('.save-target', { hasText: 'Status codes' }).click()
    await dialog.getByRole('button', { name: 'Save', exact: true }).click()
    await dialog.waitFor({ state: 'detached' })
    await expect.poll(() => folderNamed(sample(bridge)?.items, 'Status codes')?.items.map((i) => i.name)).toEqual([
      '404 Not Found', 'Redirect chain', 'Saved into the folder',
    ])
    expect(await main.locator('.tab.active.scratch').count()).toBe(0)

    expect(await newScratchTabAndSave('Draft name')).toBe(false)
    await dialog.waitFor()
    await name.fill('   ')
    expect(await dialog.getByRole('button', { name: 'Save', exact: true }).isDisabled()).toBe(true)
    await name.press('Enter')
    await dialog.waitFor({ state: 'detached' })
    await expect.poll(() => sample(bridge)?.items.at(-1)?.name).toBe('Draft name')
  })

  it('the save dialog by the keyboard: focus shows on every control, Enter on a destination saves there, and closing gives the focus back', async () => {
    const bridge = await bridges.start()
    const main = await openMain(bridge)
    await main.evaluate(() => {
      const store = (globalThis as WithStore).__zembraStore
      store.getState().newTab()
      store.getState().updateDraft(store.getState().activeTabId!, (d) => ({ ...d, name: 'Typed by keys', url: 'http://127.0.0.1:9/nothing' }))
    })
    // The new tab's URL field takes the caret once its editor is made; on a busy machine that
    // can come late, so it is waited for before the focus is moved on.
    await expect.poll(() => main.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('URL')
    const send = main.locator('.request-editor .btn.send')
    await send.focus()
    // What the focused element is, and whether its focus shows against its own background.
    const focusLook = () =>
      main.evaluate(() => {
        const el = document.activeElement as HTMLElement
        const cs = getComputedStyle(el)
        return {
          text: el.textContent?.trim() ?? '',
          ring: el.matches(':focus-visible') && cs.outlineStyle === 'solid' && cs.outlineWidth === '2px' && cs.outlineColor !== cs.backgroundColor,
        }
      })

    const dialog = main.getByRole('dialog', { name: 'Save request' })
    await main.keyboard.press('Control+s')
    await dialog.getByLabel('Name').waitFor()
    await expect.poll(() => main.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Name')
    await main.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
    expect(await main.evaluate(() => document.activeElement?.classList.contains('send'))).toBe(true)

    await main.keyboard.press('Control+s')
    await expect.poll(() => main.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Name')
    // The proposed destination (filled with the accent), the other one, then the footer's buttons.
    await main.keyboard.press('Tab')
    expect(await focusLook()).toEqual({ text: 'Sample API', ring: true })
    expect(await dialog.locator('.save-target.active').textContent()).toBe('Sample API')
    await main.keyboard.press('Tab')
    expect(await focusLook()).toEqual({ text: 'Status codes', ring: true })
    for (const text of ['New collection', 'Cancel', 'Save']) {
      await main.keyboard.press('Tab')
      expect(await focusLook()).toEqual({ text, ring: true })
    }
    await main.keyboard.press('Shift+Tab')
    await main.keyboard.press('Shift+Tab')
    await main.keyboard.press('Shift+Tab')
    expect((await focusLook()).text).toBe('Status codes')
    await main.keyboard.press('Enter')
    await dialog.waitFor({ state: 'detached' })
    await expect.poll(() => folderNamed(sample(bridge)?.items, 'Status codes')?.items.map((i) => i.name)).toEqual(['404 Not Found', 'Redirect chain', 'Typed by keys'])
    expect(await main.locator('.tab.active.scratch').count()).toBe(0)
    expect(await main.evaluate(() => document.activeElement?.classList.contains('send'))).toBe(true)
  })

  it('the save dialog opens with the proposed name selected: a name typed at once replaces it', async () => {
    const bridge = await bridges.start()
    const main = await openMain(bridge)
    await main.evaluate(() => {
      const s = (globalThis as WithStore).__zembraStore.getState()
      s.newTab()
      void s.saveTab((globalThis as WithStore).__zembraStore.getState().activeTabId!)
    })
    const dialog = main.getByRole('dialog', { name: 'Save request' })
    const name = dialog.getByLabel('Name')
    await expect.poll(() => main.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Name')
    expect(await name.inputValue()).toBe('New Request')
    await main.keyboard.type('kb saved')
    await main.keyboard.press('Enter')
    await dialog.waitFor({ state: 'detached' })
    await expect.poll(() => sample(bridge)?.items.at(-1)?.name).toBe('kb saved')
  })

  it('Ctrl+S and a name typed with no gap, while the dialog\'s code is still on its way: every key goes to the name field', async () => {
    const bridge = await bridges.start()
    const main = await openMain(bridge)
    // The dialog's code is held back until the keys are typed: they all come before its field.
    const { asked: codeAsked, release: letCodeGo } = holdAsset(main, '**/assets/SaveDialog-*.js')
    await main.evaluate(() => (globalThis as WithStore).__zembraStore.getState().newTab())
    await expect.poll(() => main.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('URL')
    await main.keyboard.press('Control+s')
    await codeAsked
    await main.keyboard.type('typed at once')
    await main.keyboard.press('Backspace')
    letCodeGo()
    const name = main.getByRole('dialog', { name: 'Save request' }).getByLabel('Name')
    await expect.poll(() => name.inputValue()).toBe('typed at onc')
    expect(await main.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Name')
    const draftUrl = () => main.evaluate(() => {
      const s = (globalThis as WithStore).__zembraStore.getState()
      return s.tabs.find((t) => t.id === s.activeTabId)!.draft.url
    })
    expect(await draftUrl()).toBe('')
    // Keys typed once the dialog is there go to it as ever; Enter saves.
    await main.keyboard.type('e')
    await main.keyboard.press('Enter')
    await expect.poll(() => sample(bridge)?.items.at(-1)?.name).toBe('typed at once')
    expect(await draftUrl()).toBe('')
  })

  it('in an empty workspace the save dialog makes a collection to save into', async () => {
    const bridge = await bridges.start()
    const main = await openMain(bridge)
    await main.evaluate(() => {
      const s = (globalThis as WithStore).__zembraStore.getState()
      s.setCollections([])
      s.openModal({ kind: 'save', tabId: s.activeTabId })
    })
    const dialog = main.getByRole('dialog', { name: 'Save request' })
    await dialog.getByText('Create a collection to save into.').waitFor()
    expect(await dialog.getByRole('button', { name: 'Save', exact: true }).isDisabled()).toBe(true)
    await dialog.getByRole('button', { name: 'New collection' }).click()
    expect(await dialog.locator('.save-target.active').textContent()).toBe('New Collection')
    await dialog.getByRole('button', { name: 'Save', exact: true }).click()
    await dialog.waitFor({ state: 'detached' })
    await expect.poll(() => stored(bridge).collections.map((c) => [c.name, c.items.map((i) => i.name)])).toEqual([
      ['New Collection', ['Get with query']],
    ])
  })
})

describe.skipIf(browserMissing())('the cookies dialog over the real jar', () => {
  const bridges = bridgePerTest()
  let server: http.Server
  let port = 0

  beforeAll(async () => {
    server = http.createServer((_req, res) => {
      res.setHeader('Set-Cookie', [
        'hostonly=h1; Path=/; Max-Age=3600',
        'wide=w1; Domain=zembra.localhost; Path=/; Max-Age=7200',
        'deep=p1; Path=/deep; Max-Age=3600',
        'visit=session-example; Path=/',
      ])
      res.end('set')
    })
    await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
    port = (server.address() as AddressInfo).port
  })
  afterAll(() => {
    server?.close()
  })

  it('lists what a send stored, filters it, and deletes one and then all, on disk too', async () => {
    const bridge = await bridges.start()
    const main = await openMain(bridge)
    const status = await main.evaluate(async (url) => {
      const store = (globalThis as WithStore).__zembraStore
      const tabId = store.getState().activeTabId!
      store.getState().updateDraft(tabId, (d) => ({ ...d, method: 'GET', url, params: [] }))
      await store.getState().send(tabId)
      return store.getState().responses[tabId]
    }, `http://app.zembra.localhost:${port}/set`)
    expect(status).toMatchObject({ status: 'done', response: { status: 200 } })
    const onDisk = () => (JSON.parse(bridge.readStore('cookies') ?? '[]') as Array<{ name?: string; raw_cookie?: string }>).map((c) => JSON.stringify(c))
    await expect.poll(() => onDisk().length).toBe(3)

    await main.click('button[title="Cookies"]')
    const dialog = main.getByRole('dialog', { name: 'Cookies' })
    await dialog.locator('.cookies-table tbody tr').first().waitFor()
    const rows = async () =>
      (await dialog.locator('.cookies-table tbody tr').evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll('td')].slice(0, 5).map((td) => td.textContent))))
        .map((cells) => cells.map((c, i) => (i === 4 && c !== 'Session' ? 'date' : c)))
        .sort((a, b) => String(a[1]).localeCompare(String(b[1])))
    expect(await rows()).toEqual([
      ['app.zembra.localhost', 'deep', 'p1', '/deep', 'date'],
      ['app.zembra.localhost', 'hostonly', 'h1', '/', 'date'],
      ['app.zembra.localhost', 'visit', 'session-example', '/', 'Session'],
      ['zembra.localhost', 'wide', 'w1', '/', 'date'],
    ])

    // The filter reads domain, name and value.
    const filter = dialog.getByPlaceholder('Filter by domain, name or value')
    await filter.fill('EXAMPLE')
    expect((await rows()).map((r) => r[1])).toEqual(['visit'])
    await filter.fill('app.zembra')
    expect((await rows()).map((r) => r[1])).toEqual(['deep', 'hostonly', 'visit'])
    await filter.fill('')

    await dialog.getByRole('button', { name: 'Delete wide' }).click()
    await expect.poll(async () => (await rows()).map((r) => r[1])).toEqual(['deep', 'hostonly', 'visit'])
    await expect.poll(() => onDisk().some((c) => c.includes('wide'))).toBe(false)
    expect(onDisk()).toHaveLength(2)

    const deleteAll = dialog.getByRole('button', { name: 'Delete all' })
    await bridge.answerDialogs({ message: [false] })
    await deleteAll.click()
    await bridge.waitFor((m) => m.type === 'shell-call' && m.name === 'message_dialog')
    expect((await rows()).length).toBe(3)
    await bridge.answerDialogs({ message: [true] })
    await deleteAll.click()
    await dialog.getByText('No cookies stored').waitFor()
    expect(await deleteAll.isDisabled()).toBe(true)
    await expect.poll(() => onDisk()).toEqual([])
    const asked = bridge.messages.filter((m) => m.type === 'shell-call' && m.name === 'message_dialog').map((m) => m.args)
    expect(asked).toEqual([
      expect.objectContaining({ title: 'Clear cookies', message: 'Delete all cookies?', okLabel: 'Delete all', cancelLabel: 'Cancel', kind: 'warning' }),
      expect.objectContaining({ title: 'Clear cookies', message: 'Delete all cookies?' }),
    ])
  })
})
