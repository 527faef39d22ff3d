import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import type { Environment, Workspace } from '../../ui/model/records'
import type { AppStore } from '../../ui/store/state'
import { bridgePerTest } from './bridge-per-test'
import { Bridge, browserMissing } from './harness'

// The page exposes its store under the test bridge only; the tests set up data through it and
// do everything else through the views.
type WithStore = typeof globalThis & { __zembraStore: { getState(): AppStore } }

const stored = (bridge: Bridge): Workspace => JSON.parse(bridge.readStore('workspace') ?? '{"environments":[],"collections":[]}')
const globalEnv = (bridge: Bridge, name: string): Environment | undefined => stored(bridge).environments.find((e) => e.name === name)
/** The name of the active global environment in workspace.json; null when none is active. */
const activeName = (bridge: Bridge) => {
  const ws = stored(bridge)
  return ws.environments.find((e) => e.id === ws.activeEnvironmentId)?.name ?? null
}
const names = (envs: Environment[] | undefined) => (envs ?? []).map((e) => e.name)

async function openMain(bridge: Bridge): Promise<Page> {
  const main = await bridge.open('main')
  // The first start opens the sample's first request, so the menu knows its collection.
  await main.waitForSelector('.tab.active')
  await expect.poll(() => bridge.readStore('workspace')).not.toBeNull()
  return main
}

const menuEntry = (main: Page, label: string) => main.locator('.env-menu button', { hasText: label })

async function choose(main: Page, label: string) {
  await main.click('.env-button')
  await menuEntry(main, label).click()
  await main.waitForSelector('.env-menu', { state: 'detached' })
}

/** The confirmation dialogs the bridge was asked to show, in order. */
const confirmations = (bridge: Bridge) =>
  bridge.messages.filter((m) => m.type === 'shell-call' && m.name === 'message_dialog').map((m) => m.args as { title: string; message: string; okLabel: string })

describe.skipIf(browserMissing())('environment views', () => {
  const bridges = bridgePerTest()

  it('environments are chosen, made, renamed, coloured and deleted, and each change reaches workspace.json', async () => {
    const bridge = await bridges.start()
    const main = await openMain(bridge)
    expect(await main.textContent('.env-button .env-label')).toBe('Development')
    expect(await main.getAttribute('.env-button', 'title')).toBe('Global: Development')

    // The menu lists the tab's collection first, then the global environments.
    await main.click('.env-button')
    expect(await main.locator('.env-menu .env-group').allTextContents()).toEqual(['Sample API', 'Global'])
    expect(await main.locator('.env-menu [aria-checked="true"] .label').allTextContents()).toEqual(['Base only', 'Development'])
    await menuEntry(main, 'Production').click()
    expect(await main.textContent('.env-button .env-label')).toBe('Production')
    await expect.poll(() => activeName(bridge)).toBe('Production')

    // Escape closes the menu without choosing.
    await main.click('.env-button')
    await main.keyboard.press('Escape')
    await main.waitForSelector('.env-menu', { state: 'detached' })

    await choose(main, 'New global environment…')
    const dialog = main.locator('.modal.env-modal')
    await dialog.waitFor()
    expect(await dialog.locator('.env-name').inputValue()).toBe('New Environment')
    await expect.poll(() => activeName(bridge)).toBe('New Environment')

    await dialog.locator('.env-name').fill('Staging')
    await dialog.locator('.swatch').nth(3).click()
    await expect.poll(() => globalEnv(bridge, 'Staging')?.color).toBe('#ef4444')
    expect(await dialog.locator('.env-item.active').textContent()).toBe('Stagingactive')
    expect(await main.textContent('.env-button .env-label')).toBe('Staging')

    await dialog.getByRole('button', { name: 'Deactivate' }).click()
    await expect.poll(() => activeName(bridge)).toBeNull()
    await dialog.getByRole('button', { name: 'Use this environment' }).click()
    await expect.poll(() => activeName(bridge)).toBe('Staging')

    // Declining the question keeps it; confirming deletes it, shows the globals and leaves no
    // global environment active.
    await bridge.answerDialogs({ message: [false] })
    await dialog.getByRole('button', { name: 'Delete', exact: true }).click()
    await expect.poll(() => confirmations(bridge).length).toBe(1)
    expect(confirmations(bridge)[0]).toMatchObject({ title: 'Delete environment', message: 'Delete environment "Staging"?', okLabel: 'Delete' })
    expect(await dialog.locator('.env-name').inputValue()).toBe('Staging')

    await bridge.answerDialogs({ message: [true] })
    await dialog.getByRole('button', { name: 'Delete', exact: true }).click()
    await dialog.locator('.env-head h3', { hasText: 'Globals' }).waitFor()
    await expect.poll(() => names(stored(bridge).environments)).toEqual(['Development', 'Production'])
    expect(stored(bridge).activeEnvironmentId).toBeNull()
    expect((await dialog.locator('.env-list .env-item').allTextContents()).map((t) => t.trim())).toEqual(['Globals', 'Development', 'Production'])
    expect(await main.textContent('.env-button .env-label')).toBe('No environment')

    // " New environment" in the dialog adds one and selects it without making it active.
    await dialog.getByRole('button', { name: 'New environment' }).click()
    expect(await dialog.locator('.env-name').inputValue()).toBe('New Environment')
    await expect.poll(() => names(stored(bridge).environments)).toEqual(['Development', 'Production', 'New Environment'])
    expect(stored(bridge).activeEnvironmentId).toBeNull()

    await main.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
  })

  it('variables move between scopes with a clash kept, and environments are copied and moved to a collection', async () => {
    const bridge = await bridges.start()
    const main = await openMain(bridge)
    await main.evaluate(() => {
      const s = (globalThis as WithStore).__zembraStore.getState()
      s.setGlobals([
        { id: 'g-token', key: 'token', value: 'global-token', enabled: true, secret: true },
        { id: 'g-user', key: 'user', value: 'ann', enabled: true },
        { id: 'g-host', key: 'host', value: '127.0.0.1', enabled: true },
      ])
    })

    await choose(main, 'Manage global environments…')
    const dialog = main.locator('.modal.env-modal')
    // With an active environment the dialog opens on it.
    expect(await dialog.locator('.env-name').inputValue()).toBe('Development')
    await dialog.locator('.env-item', { hasText: 'Globals' }).click()
    await dialog.locator('button[title="Move or copy to…"]').nth(1).click()

    const transfer = main.getByRole('dialog', { name: 'Move variables' })
    await transfer.waitFor()
    const run = transfer.locator('.modal-footer .btn.primary')
    expect(await run.textContent()).toBe('Move 1')
    expect(await transfer.locator('.vt-item').allTextContents()).toEqual(['token••••••', 'userann', 'host127.0.0.1'])
    await transfer.getByRole('button', { name: 'All', exact: true }).click()
    expect(await run.textContent()).toBe('Move 3')
    await transfer.locator('.vt-to select').selectOption({ label: 'Development' })
    expect(await transfer.locator('.vt-clash > span').textContent()).toBe('token already exists there.')
    await transfer.getByLabel('Keep the existing values').check()
    await run.click()
    await transfer.waitFor({ state: 'detached' })

    await expect.poll(() => main.locator('.toast').last().textContent()).toBe('Moved 2 variables to Development; kept existing token')
    await expect.poll(() => stored(bridge).globals.map((v) => v.key)).toEqual(['token'])
    const dev = globalEnv(bridge, 'Development')!
    expect(dev.variables.map((v) => [v.key, v.value])).toEqual([['token', 'qat-mirel-907'], ['user', 'ann'], ['host', '127.0.0.1']])

    // Copying an environment into a collection keeps its name and gives new variable ids.
    await dialog.locator('.env-item', { hasText: 'Development' }).click()
    await dialog.locator('select[title^="Copy this environment"]').selectOption({ label: 'Collection: Sample API' })
    await expect.poll(() => main.locator('.toast').last().textContent()).toBe('Copied “Development” to “Sample API”')
    await expect.poll(() => names(stored(bridge).collections[0].environments)).toEqual(['Development'])
    const copy = stored(bridge).collections[0].environments![0]
    expect(copy.variables.map((v) => v.key)).toEqual(['token', 'user', 'host'])
    expect(copy.variables.map((v) => v.id)).not.toContain(dev.variables[1].id)

    // Moving one returns the dialog to the globals, and it is no longer listed.
    await dialog.locator('.env-item', { hasText: 'Production' }).click()
    const move = dialog.locator('select[title^="Move this environment"]')
    // A global environment is moved only to collections.
    expect(await move.locator('option').allTextContents()).toEqual(['Move to…', 'Collection: Sample API'])
    await move.selectOption({ label: 'Collection: Sample API' })
    await dialog.locator('.env-head h3', { hasText: 'Globals' }).waitFor()
    expect((await dialog.locator('.env-list .env-item').allTextContents()).map((t) => t.trim())).toEqual(['Globals', 'Developmentactive'])
    await expect.poll(() => names(stored(bridge).collections[0].environments)).toEqual(['Development', 'Production'])
    expect(names(stored(bridge).environments)).toEqual(['Development'])
  })
})
