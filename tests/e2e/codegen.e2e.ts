import { execFile } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { generateCode } from '../../ui/interchange/codegen'
import { newBody, newRequest, newRow } from '../../ui/model/factories'
import { prepareRequest } from '../../ui/send/prepare'
import type { AppStore } from '../../ui/store/state'
import { codegenOptionsOf } from '../../ui/views/codegen/codegen-rules'
import { bridgePerTest } from './bridge-per-test'
import { browserMissing } from './harness'

type WithStore = typeof globalThis & { __zembraStore: { getState(): AppStore } }

// A loopback server that records what each request carried; it closes when the file ends.
const seen: Array<{ method: string; url: string; headers: http.IncomingHttpHeaders; body: string }> = []
const server = http.createServer((req, res) => {
  let body = ''
  req.on('data', (c) => (body += c))
  req.on('end', () => {
    seen.push({ method: req.method ?? '', url: req.url ?? '', headers: req.headers, body })
    res.end('ok')
  })
})
let origin = ''
const scratch = mkdtempSync(join(tmpdir(), 'zembra-codegen-e2e-'))
beforeAll(async () => {
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
})
afterAll(() => {
  server.close()
  rmSync(scratch, { recursive: true, force: true })
})

/** The code the dialog's editor shows. */
const shownCode = (page: Page) =>
  page.evaluate(() => [...document.querySelectorAll('.codegen-editor .cm-line')].map((l) => l.textContent).join('\n'))

/** What the generator gives for the active tab, prepared as a send would be, with the page's
 * own workspace and settings. */
async function expected(page: Page, targetId: string): Promise<string> {
  const s = await page.evaluate(() => {
    const st = (globalThis as WithStore).__zembraStore.getState()
    const tab = st.tabs.find((t) => t.id === st.activeTabId)!
    return JSON.parse(JSON.stringify({ tab, workspace: st.workspace, settings: st.settings, version: st.appInfo?.version ?? '' }))
  })
  const prepared = await prepareRequest(s.tab.draft, s.workspace, s.settings, s.tab.requestId, s.tab.collectionId, s.version)
  if (!prepared.ok) throw new Error(prepared.error)
  return generateCode(targetId, prepared.request, codegenOptionsOf(s.settings))
}

describe.skipIf(browserMissing())('the generate-code dialog', () => {
  const bridges = bridgePerTest()

  it('shows what the generator gives, and the copied cURL command sends what it shows', async () => {
    const bridge = await bridges.start()
    const main = await bridge.open('main', (page) =>
      page.addInitScript(() => {
        // The copy lands here, where the test reads it (a headless page has no clipboard).
        Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (t: string) => void ((globalThis as any).__copied = t) } })
      }),
    )
    await main.waitForSelector('.tab.active')
    const draft = newRequest({
      name: 'Post it / v2',
      method: 'PUT',
      url: `${origin}/items/{{id}}?q=a%20b`,
      headers: [newRow('X-Note', "it's {{id}}"), newRow('Content-Type', 'application/json')],
      body: { ...newBody(), mode: 'json', raw: '{"say": "it\'s $HOME"}' },
    })
    await main.evaluate((d) => {
      const s = (globalThis as WithStore).__zembraStore.getState()
      s.setGlobals([{ id: 'g1', key: 'id', value: '42', enabled: true }])
      s.newTab(d)
    }, draft)
    await main.evaluate(() => (globalThis as any).__zembraShell.emit('menu', 'code'))
    const dialog = main.locator('.modal.codegen-modal')
    await dialog.waitFor()
    expect(await dialog.locator('.modal-header h2').textContent()).toBe('Generate code')
    await expect.poll(() => shownCode(main)).toContain('curl --request PUT')
    const curl = await expected(main, 'curl')
    expect(await shownCode(main)).toBe(curl)

    await dialog.getByRole('button', { name: 'Copy' }).click()
    await expect.poll(() => main.evaluate(() => (globalThis as any).__copied)).toBe(curl)
    // Run without blocking: the server that answers lives in this process.
    await promisify(execFile)('bash', ['-c', curl + ' --silent --show-error --output /dev/null'], { timeout: 20000 })
    expect(seen).toHaveLength(1)
    expect(seen[0]).toMatchObject({ method: 'PUT', url: '/items/42?q=a%20b', body: '{"say": "it\'s $HOME"}' })
    expect(seen[0].headers['x-note']).toBe("it's 42")
    expect(seen[0].headers['content-type']).toBe('application/json')

    // Options are kept in the settings, and the code follows them.
    await dialog.getByRole('checkbox', { name: 'Long flags' }).uncheck()
    await dialog.locator('.codegen-opts select').nth(1).selectOption({ label: 'Windows cmd' })
    await expect.poll(() => shownCode(main)).toMatch(/^curl -X PUT \^/)
    expect(await shownCode(main)).toBe(await expected(main, 'curl'))
    const settings = () => JSON.parse(bridge.readStore('settings') ?? '{}')
    await expect.poll(() => [settings().codegenLongFlags, settings().codegenContinuation]).toEqual([false, '^'])

    // Another target: the list filters, choosing stores it, and saving proposes the name.
    await dialog.getByPlaceholder('Find a language').fill('py')
    expect(await dialog.locator('.codegen-lang').allTextContents()).toEqual(['Python'])
    await dialog.locator('.codegen-item', { hasText: 'Requests' }).click()
    await expect.poll(() => shownCode(main)).toContain('import requests')
    expect(await shownCode(main)).toBe(await expected(main, 'python'))
    await expect.poll(() => settings().codegenLanguage).toBe('python')
    await dialog.getByPlaceholder('Find a language').fill('zzz')
    expect(await dialog.locator('.codegen-groups').innerText()).toBe('No match')

    const out = join(scratch, 'snippet.py')
    await bridge.answerDialogs({ save: [out] })
    await dialog.getByRole('button', { name: 'Save to file' }).click()
    await expect.poll(() => { try { return readFileSync(out, 'utf8') } catch { return '' } }).toBe((await expected(main, 'python')) + '\n')
    const saves = bridge.messages.filter((m) => m.type === 'shell-call' && m.name === 'save_dialog')
    expect((saves.at(-1)?.args as { defaultPath: string }).defaultPath).toBe('Post_it_v2.py')
  })
})
