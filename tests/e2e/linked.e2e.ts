import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import type { Collection, Workspace } from '../../ui/model/records'
import type { AppStore } from '../../ui/store/state'
import { bridgePerTest } from './bridge-per-test'
import { Bridge, browserMissing } from './harness'
import { fakeGithub, fakePostman, gitSha } from './linked-fakes'

type WithStore = typeof globalThis & { __zembraStore: { getState(): AppStore } }

const stored = (bridge: Bridge): Workspace => JSON.parse(bridge.readStore('workspace') ?? '{"collections":[]}')
const lastToast = (page: Page) => page.evaluate(() => (globalThis as WithStore).__zembraStore.getState().toasts.at(-1)?.text)
const menu = (page: Page, id: string) => page.evaluate((id) => (globalThis as any).__zembraShell.emit('menu', id), id)
const state = (page: Page) => page.evaluate(() => JSON.stringify((globalThis as WithStore).__zembraStore.getState()))

/** Opens the main window, keeping every bridge frame and console line the page sends or gets. */
async function openWatched(bridge: Bridge) {
  const frames: string[] = []
  const consoleLines: string[] = []
  const main = await bridge.open('main', async (page) => {
    page.on('websocket', (ws) => {
      ws.on('framesent', (f) => frames.push(String(f.payload)))
      ws.on('framereceived', (f) => frames.push(String(f.payload)))
    })
    page.on('console', (m) => consoleLines.push(m.text()))
  })
  await main.waitForSelector('.tab.active')
  await expect.poll(() => bridge.readStore('workspace')).not.toBeNull()
  return { main, frames, consoleLines }
}

/** The commands of the invocations whose frame holds `secret`. */
const commandsCarrying = (frames: string[], secret: string) =>
  frames.filter((f) => f.includes(secret)).map((f) => {
    const m = JSON.parse(f) as { type: string; cmd?: string; args?: { path?: string } }
    return m.type === 'invoke' ? `${m.cmd} ${m.args?.path ?? ''}`.trim() : m.type
  })

describe.skipIf(browserMissing())('linked services', () => {
  const bridges = bridgePerTest()

  it('saves to GitHub only what changed, follows a rename, and loads back keeping local secrets', async () => {
    const token = 'github_pat_e2eTOKEN0123456789'
    const gh = await fakeGithub(token)
    try {
      const bridge = await bridges.start({ keyring: true, env: { ZEMBRA_GITHUB_API: gh.origin } })
      const { main, frames, consoleLines } = await openWatched(bridge)
      // A secret variable, an OAuth 2.0 token and a script that must not run on loading.
      const id = await main.evaluate(() => {
        const s = (globalThis as WithStore).__zembraStore.getState()
        const c = s.workspace.collections[0]
        s.updateContainer(c.id, {
          variables: [...c.variables, { id: 'v-secret', key: 'apiKey', value: 'local-secret', enabled: true, secret: true }],
          auth: { ...c.auth, type: 'oauth2', oauth2: { accessToken: 'oauth-access-e2e', refreshToken: 'oauth-refresh-e2e', tokenType: 'Bearer' } },
          scripts: { pre: "pm.globals.set('ranOnLoad', 'yes')" },
        })
        return c.id
      })

      await menu(main, 'github')
      const dialog = main.locator('.modal.github-modal')
      await dialog.getByText('Save collections to a GitHub repository').waitFor()
      await dialog.getByLabel('GitHub access token').fill(token)
      await dialog.getByRole('button', { name: 'Connect' }).click()
      await dialog.getByText('Connected as').waitFor()
      expect(await dialog.locator('.import-account').innerText()).toMatch(/^Connected as octo · Octo Cat\s+Token github_pat_…6789 saved in keychain\s+Forget token$/)
      // The repository field starts from the account; a missing one offers to be created.
      expect(await dialog.getByLabel('Repository').inputValue()).toBe('octo/zembra-collections')
      await expect.poll(() => dialog.locator('.github-repo-state').innerText()).toContain('doesn’t exist')
      await dialog.getByLabel('Repository').fill('https://github.com/octo/shelf.git')
      await expect.poll(() => dialog.locator('.github-repo-state').innerText()).toBe('Private octo/shelf')

      const save = async (toast: string) => {
        if (!(await dialog.isVisible())) await menu(main, 'github')
        await expect.poll(() => dialog.locator('.github-repo-state').innerText()).toBe('Private octo/shelf')
        await dialog.getByRole('button', { name: 'Save to GitHub' }).click()
        await dialog.waitFor({ state: 'detached' })
        expect(await lastToast(main)).toBe(toast)
      }
      await save('GitHub octo/shelf: 1 saved')
      const [[path, content]] = [...gh.files]
      expect(path).toBe(`zembra/Sample-API.${id}.zembra.json`)
      const text = content.toString('utf8')
      expect(text).not.toMatch(/local-secret|oauth-access-e2e|oauth-refresh-e2e|exportedAt/)
      expect(JSON.parse(text).collections[0].variables.find((v: { key: string }) => v.key === 'apiKey').value).toBe('')

      const puts = () => gh.seen.filter((r) => r.method === 'PUT').length
      await save('GitHub octo/shelf: 1 unchanged')
      expect(puts()).toBe(1)

      await main.evaluate((id) => (globalThis as WithStore).__zembraStore.getState().renameNode(id, 'Shop API'), id)
      await save('GitHub octo/shelf: 1 saved, 1 renamed')
      expect([...gh.files.keys()]).toEqual([`zembra/Shop-API.${id}.zembra.json`])
      expect(gitSha(gh.files.get(`zembra/Shop-API.${id}.zembra.json`)!)).toMatch(/^[0-9a-f]{40}$/)

      // Loading over a changed local copy asks first, restores the saved version and keeps the
      // secret this computer holds.
      await main.evaluate((id) => (globalThis as WithStore).__zembraStore.getState().renameNode(id, 'Changed here'), id)
      await bridge.answerDialogs({ message: [true] })
      await menu(main, 'github')
      await expect.poll(() => dialog.locator('.github-repo-state').innerText()).toBe('Private octo/shelf')
      await dialog.getByRole('button', { name: 'Load from GitHub' }).click()
      await dialog.waitFor({ state: 'detached' })
      expect(await lastToast(main)).toMatch(/^From GitHub octo\/shelf: 1 collection updated \(\d+ requests\)$/)
      const confirm = bridge.messages.filter((m) => m.type === 'shell-call' && m.name === 'message_dialog').at(-1)
      expect((confirm?.args as { message: string }).message).toBe(
        'Loading replaces “Shop API” on this computer with the version saved in octo/shelf. Changes made here since then are lost.',
      )
      let loaded = stored(bridge).collections.find((c) => c.id === id) as Collection
      await expect.poll(() => (stored(bridge).collections.find((c) => c.id === id) as Collection).name).toBe('Shop API')
      loaded = stored(bridge).collections.find((c) => c.id === id) as Collection
      expect(loaded.variables.find((v) => v.key === 'apiKey')?.value).toBe('local-secret')

      // Into a workspace without it: added, with the empty value the file holds.
      await main.evaluate(() => (globalThis as WithStore).__zembraStore.getState().setCollections([]))
      await menu(main, 'github')
      await expect.poll(() => dialog.locator('.github-repo-state').innerText()).toBe('Private octo/shelf')
      await dialog.getByRole('button', { name: 'Load from GitHub' }).click()
      await dialog.waitFor({ state: 'detached' })
      expect(await lastToast(main)).toMatch(/^From GitHub octo\/shelf: 1 collection added/)
      await expect.poll(() => stored(bridge).collections.map((c) => c.name)).toEqual(['Shop API'])
      expect(stored(bridge).collections[0].variables.find((v) => v.key === 'apiKey')?.value).toBe('')

      // Nothing imported ran, and the token went over the bridge only to check it and save it.
      expect(stored(bridge).globals.some((g) => g.key === 'ranOnLoad')).toBe(false)
      expect(commandsCarrying(frames, token)).toEqual(['github_request /user', 'github_token_save'])
      expect(await state(main)).not.toContain(token)
      expect(consoleLines.join('\n')).not.toContain(token)
    } finally {
      await gh.close()
    }
  })

  it('imports from a Postman account, lists what failed, and updates on a second import', async () => {
    const key = 'PMAK-e2eKEY-0123456789abcdef'
    const pm = await fakePostman(key)
    try {
      const bridge = await bridges.start({ keyring: true, env: { ZEMBRA_POSTMAN_API: pm.origin } })
      const { main, frames, consoleLines } = await openWatched(bridge)
      await menu(main, 'import-postman')
      const dialog = main.locator('.modal.import-modal')
      const keyField = dialog.getByLabel('Postman API key')
      await keyField.waitFor()

      await keyField.fill('PMAK-wrong')
      await keyField.press('Enter')
      await expect.poll(() => dialog.locator('.banner.error').textContent()).toBe(
        'Checking the API key: Postman didn’t accept that API key. Check it, or create a new one in Postman under Settings → API keys.',
      )
      await keyField.fill(key)
      await dialog.getByRole('button', { name: 'Connect' }).click()
      await dialog.getByText('Connected as').waitFor()
      expect(await dialog.locator('.import-account').innerText()).toMatch(/^Connected as Pat Man · pat@example.invalid\s+Key PMAK-…cdef saved in keychain/)
      await dialog.getByText('Sample Postman Collection').waitFor()
      expect(await dialog.locator('.import-select option').allTextContents()).toEqual(['Team (team)'])

      await dialog.getByRole('button', { name: 'Import', exact: true }).click()
      await expect.poll(() => dialog.locator('.banner.error').textContent()).toBe(
        [
          "Some items couldn't be imported:",
          'Gone: Postman couldn’t find that item. It may have been deleted or moved.',
          'Private: The API key can’t read this: Forbidden scope',
          'Globals: Postman’s rate limit was reached. Try again in 20 seconds.',
        ].join('\n'),
      )
      expect(await lastToast(main)).toBe('From Postman: 1 collection added, 1 environment added (3 requests)')
      // What was fetched is merged; the dialog stays open for another try.
      pm.state.globalsOk = true
      await dialog.locator('.import-item', { hasText: 'Gone' }).locator('input').uncheck()
      await dialog.locator('.import-item', { hasText: 'Private' }).locator('input').uncheck()
      expect(await dialog.locator('.import-item', { hasText: 'Sample Postman Collection' }).locator('.tag').textContent()).toBe('updates existing')
      await dialog.getByRole('button', { name: 'Import', exact: true }).click()
      await dialog.waitFor({ state: 'detached' })
      expect(await lastToast(main)).toBe('From Postman: 1 collection updated, 1 environment updated, 1 global (3 requests)')

      await expect.poll(() => stored(bridge).globals.find((g) => g.key === 'region')?.value).toBe('eu')
      const ws = stored(bridge)
      expect(ws.collections.filter((c) => c.name === 'Sample Postman Collection')).toHaveLength(1)
      expect(ws.collections.find((c) => c.name === 'Sample Postman Collection')?.importedFrom?.id).toBe('12-c-1')
      expect(ws.environments.find((e) => e.name === 'test-env')?.variables.map((v) => [v.key, v.value])).toEqual([['foo', 'bar']])
      // The collection's test script came as text and did not run.
      expect(await main.evaluate(() => (globalThis as WithStore).__zembraStore.getState().console.length)).toBe(0)

      expect(commandsCarrying(frames, key)).toEqual(['postman_get /me', 'postman_key_save'])
      expect(await state(main)).not.toContain(key)
      expect(consoleLines.join('\n')).not.toContain(key)
      expect(pm.seen.every((r) => r.method === 'GET')).toBe(true)
    } finally {
      await pm.close()
    }
  })
})
