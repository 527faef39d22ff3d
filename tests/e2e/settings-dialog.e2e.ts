// The Settings dialog over the real bridge: every control writes settings.json on disk; the
// proxy password goes to a keyring of the test's own and a real proxy that asks for it.
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync, writeFileSync, mkdirSync, mkdtempSync } from 'node:fs'
import http from 'node:http'
import net from 'node:net'
import type { AddressInfo } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Locator, Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { AppStore } from '../../ui/store/state'
import { bridgePerTest } from './bridge-per-test'
import { Bridge, browserMissing } from './harness'

type WithStore = typeof globalThis & { __zembraStore: { getState(): AppStore } }
type WithShell = typeof globalThis & { __zembraShell: { invoke(cmd: string): Promise<unknown> } }

const settingsOf = (bridge: Bridge): Record<string, unknown> => JSON.parse(bridge.readStore('settings') ?? '{}')

async function openMain(bridge: Bridge): Promise<Page> {
  const main = await bridge.open('main')
  await main.waitForSelector('.app')
  return main
}

// The window drops a shortcut repeated within 250 ms of its last run (a held key's repeats), and
// a test can close the dialog and ask for it again sooner than that: the key is pressed again
// until the dialog shows.
async function openSettings(main: Page): Promise<Locator> {
  const dialog = main.getByRole('dialog', { name: 'Settings' })
  await expect
    .poll(async () => {
      if (!(await dialog.isVisible())) await main.keyboard.press('Control+Comma')
      return dialog.isVisible()
    })
    .toBe(true)
  return dialog
}

const section = (dialog: Locator, label: string) => dialog.locator('.settings-nav').getByRole('button', { name: label, exact: true }).click()

type Step =
  | { toggle: string; to: boolean }
  | { number: string; text: string }
  | { select: string; option: string }
  | { text: string; fill: string }

interface Row {
  section: string
  step: Step
  key: string
  stored: unknown
}

async function perform(dialog: Locator, step: Step): Promise<void> {
  if ('toggle' in step) return dialog.getByLabel(step.toggle, { exact: true }).setChecked(step.to, { force: true })
  if ('number' in step) {
    const input = dialog.getByLabel(step.number, { exact: true })
    await input.fill(step.text)
    return input.press('Enter')
  }
  if ('select' in step) {
    await dialog.getByLabel(step.select, { exact: true }).selectOption({ label: step.option })
    return
  }
  const input = dialog.getByLabel(step.text, { exact: true })
  await input.fill(step.fill)
  await input.blur()
}

// Every control, each to a value other than its default.
const rows: Row[] = [
  { section: 'General', step: { toggle: 'Auto-save requests', to: false }, key: 'autoSave', stored: false },
  { section: 'General', step: { toggle: 'Confirm closing unsaved tabs', to: false }, key: 'confirmCloseDirty', stored: false },
  { section: 'General', step: { toggle: 'Reopen tabs on launch', to: false }, key: 'restoreTabs', stored: false },
  { section: 'General', step: { toggle: 'Check for updates automatically', to: false }, key: 'autoUpdate', stored: false },
  { section: 'General', step: { select: 'Method for new requests', option: 'PATCH' }, key: 'defaultMethod', stored: 'PATCH' },
  { section: 'Appearance', step: { number: 'Interface text size', text: '25' }, key: 'uiFontSize', stored: 20 },
  { section: 'Appearance', step: { select: 'Window zoom', option: '150%' }, key: 'zoom', stored: 1.5 },
  { section: 'Appearance', step: { select: 'Layout', option: 'Stacked' }, key: 'layout', stored: 'vertical' },
  { section: 'Appearance', step: { toggle: 'Show sidebar', to: false }, key: 'showSidebar', stored: false },
  { section: 'Requests', step: { number: 'Timeout', text: '5000' }, key: 'timeoutMs', stored: 5000 },
  { section: 'Requests', step: { toggle: 'Follow redirects', to: false }, key: 'followRedirects', stored: false },
  { section: 'Requests', step: { number: 'Maximum redirects', text: '500' }, key: 'maxRedirects', stored: 100 },
  { section: 'Requests', step: { toggle: 'Verify TLS certificates', to: false }, key: 'verifyTls', stored: false },
  { section: 'Requests', step: { select: 'HTTP version', option: 'HTTP/1.1 only' }, key: 'httpVersion', stored: 'http1' },
  { section: 'Requests', step: { toggle: 'Send and store cookies', to: false }, key: 'useCookies', stored: false },
  { section: 'Requests', step: { toggle: 'Set Content-Type from body type', to: false }, key: 'autoContentType', stored: false },
  { section: 'Requests', step: { text: 'User-Agent', fill: 'Probe/{version}' }, key: 'userAgent', stored: 'Probe/{version}' },
  { section: 'Requests', step: { toggle: 'Send User-Agent', to: false }, key: 'sendUserAgent', stored: false },
  { section: 'Proxy', step: { toggle: 'Use a proxy', to: true }, key: 'proxyEnabled', stored: true },
  { section: 'Proxy', step: { text: 'Proxy URL', fill: 'http://127.0.0.1:3128' }, key: 'proxyUrl', stored: 'http://127.0.0.1:3128' },
  { section: 'Proxy', step: { text: 'Bypass proxy for', fill: 'example.com,10.0.0.0/8' }, key: 'noProxy', stored: 'example.com,10.0.0.0/8' },
  { section: 'Response', step: { number: 'Maximum body size', text: '3000' }, key: 'maxBodyMb', stored: 2048 },
  { section: 'Response', step: { toggle: 'Pretty-print JSON', to: false }, key: 'prettyPrint', stored: false },
  { section: 'Response', step: { toggle: 'Preview HTML responses', to: false }, key: 'previewHtml', stored: false },
  { section: 'Response', step: { toggle: 'Mask secrets in Export formatted', to: false }, key: 'exportMaskSecrets', stored: false },
  { section: 'Editor', step: { number: 'Editor text size', text: '16' }, key: 'editorFontSize', stored: 16 },
  { section: 'Editor', step: { toggle: 'Wrap long lines', to: false }, key: 'wrapLines', stored: false },
  { section: 'Editor', step: { toggle: 'Line numbers', to: false }, key: 'lineNumbers', stored: false },
  { section: 'Editor', step: { select: 'Indent width', option: '4 spaces' }, key: 'indent', stored: 4 },
  { section: 'History & Code', step: { toggle: 'Keep request history', to: false }, key: 'saveHistory', stored: false },
  { section: 'History & Code', step: { number: 'History size', text: '' }, key: 'historyLimit', stored: 1 },
  { section: 'History & Code', step: { toggle: 'Load GraphQL schemas automatically', to: false }, key: 'graphqlAutoFetch', stored: false },
  { section: 'History & Code', step: { select: 'Default code language', option: 'Python — Requests' }, key: 'codegenLanguage', stored: 'python' },
  { section: 'Console', step: { toggle: 'Separate window', to: true }, key: 'consoleDetached', stored: true },
  { section: 'Console', step: { toggle: 'Open console on errors', to: true }, key: 'consoleOpenOnError', stored: true },
  { section: 'Console', step: { toggle: 'Keep response bodies', to: false }, key: 'consoleCaptureBodies', stored: false },
  { section: 'Console', step: { toggle: 'Log download progress', to: false }, key: 'consoleShowProgress', stored: false },
  { section: 'Console', step: { number: 'Requests to keep', text: '5' }, key: 'consoleLimit', stored: 10 },
  { section: 'Console', step: { toggle: 'Show console', to: true }, key: 'showConsole', stored: true },
]

describe.skipIf(browserMissing())('the Settings dialog', () => {
  const bridges = bridgePerTest()

  it('each control writes its setting to settings.json', async () => {
    const bridge = await bridges.start()
    const main = await openMain(bridge)
    const dialog = await openSettings(main)
    expect(await dialog.locator('.settings-nav button.active').textContent()).toBe('General')
    for (const row of rows) {
      await section(dialog, row.section)
      await perform(dialog, row.step)
      await expect.poll(() => settingsOf(bridge)[row.key], { timeout: 5000, message: `${row.section}: ${row.key}` }).toEqual(row.stored)
    }
    // The User-Agent field keeps its text while sending it is off.
    await section(dialog, 'Requests')
    const agent = dialog.getByLabel('User-Agent', { exact: true })
    expect(await agent.isDisabled()).toBe(true)
    expect(await agent.inputValue()).toBe('Probe/{version}')
    // "Separate window" with the console hidden only stored the choice; showing the console
    // afterwards is the toggle's job, and no console window was opened by the dialog.
    expect(bridge.messages.some((m) => m.type === 'open-window' && m.label === 'console')).toBe(false)

    // Default headers store the whole list.
    await section(dialog, 'Default Headers')
    await dialog.getByPlaceholder('Header').last().fill('X-Team')
    await expect.poll(() => JSON.stringify(settingsOf(bridge).defaultHeaders ?? [])).toContain('"X-Team"')

    // The shortcuts are listed with this system's keys.
    await section(dialog, 'Shortcuts')
    expect(await dialog.locator('.shortcuts-table tr').count()).toBe(17)
    expect(await dialog.locator('.shortcuts-table tr', { hasText: 'Toggle console' }).locator('kbd').textContent()).toBe('Ctrl+Alt+C')
    // Forty controls, each waited for on disk: more than the usual bound on a loaded machine.
  }, 300_000)

  it('opens at a given section, lists a zoom set elsewhere, and reset keeps themes and GitHub', async () => {
    const bridge = await bridges.start()
    const main = await openMain(bridge)
    await main.evaluate(() => {
      const s = (globalThis as WithStore).__zembraStore.getState()
      s.updateSettings({
        zoom: 1.33,
        uiFontSize: 15,
        customThemes: [{ id: 'vscode:kept', name: 'Kept', type: 'dark', vars: {}, editor: { background: '#000000', foreground: '#ffffff', gutterBackground: '#000000' }, tokens: {} }],
        github: { repo: 'ann/api', branch: 'main', dir: 'zembra', includeEnvironments: true, includeSecrets: false },
      })
      s.openModal({ kind: 'settings', section: 'appearance' })
    })
    const dialog = main.getByRole('dialog', { name: 'Settings' })
    await dialog.waitFor()
    expect(await dialog.locator('.settings-nav button.active').textContent()).toBe('Appearance')
    const zoom = dialog.getByLabel('Window zoom', { exact: true })
    expect(await zoom.evaluate((s: HTMLSelectElement) => s.selectedOptions[0].textContent)).toBe('133%')
    const labels = await zoom.locator('option').allTextContents()
    expect(labels.slice(labels.indexOf('125%'), labels.indexOf('125%') + 3)).toEqual(['125%', '133%', '150%'])
    await expect.poll(() => settingsOf(bridge).zoom).toBe(1.33)

    await section(dialog, 'Data')
    await bridge.answerDialogs({ message: [true] })
    await dialog.getByRole('button', { name: 'Reset to defaults' }).click()
    await expect.poll(() => settingsOf(bridge).uiFontSize, { timeout: 5000 }).toBe(13)
    const after = settingsOf(bridge)
    expect(after.zoom).toBe(1)
    expect(after.customThemes).toEqual([expect.objectContaining({ id: 'vscode:kept' })])
    expect(after.github).toMatchObject({ repo: 'ann/api', includeEnvironments: true })
  })
})

// A real proxy that asks for a password, on loopback.
const tinyproxy = '/usr/bin/tinyproxy'
const dbusRunSession = '/usr/bin/dbus-run-session'
const keyringDaemon = '/usr/bin/gnome-keyring-daemon'
const toolsMissing = (): boolean => {
  const missing = [tinyproxy, dbusRunSession, keyringDaemon].filter((p) => !existsSync(p))
  if (missing.length === 0) return false
  if (process.env.CI) throw new Error(`${missing.join(', ')} missing (run scripts/setup)`)
  return true
}

async function freePort(): Promise<number> {
  const server = net.createServer()
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
  const { port } = server.address() as AddressInfo
  await new Promise((ok) => server.close(ok))
  return port
}

describe.skipIf(browserMissing() || toolsMissing())('the proxy password', () => {
  const bridges = bridgePerTest()
  const keyring = [join(import.meta.dirname, 'with-keyring.sh')]
  let origin: http.Server
  let originPort = 0
  let proxy: ChildProcess | undefined
  let proxyPort = 0

  beforeAll(async () => {
    // Each answer closes its connection: tinyproxy relays a kept connection without asking
    // again, so a later send must come on a new one to be checked.
    origin = http.createServer((_req, res) => {
      res.setHeader('Connection', 'close')
      res.end('through the proxy')
    })
    await new Promise<void>((ok) => origin.listen(0, '127.0.0.1', ok))
    originPort = (origin.address() as AddressInfo).port
    proxyPort = await freePort()
    const dir = join(process.env.TMPDIR ?? '/tmp', `zembra-proxy-${process.pid}`)
    mkdirSync(dir, { recursive: true })
    const conf = join(dir, 'tinyproxy.conf')
    writeFileSync(conf, `Port ${proxyPort}\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nBasicAuth ann s3cr3tPw\n`)
    // Stops by itself after five minutes in any case.
    proxy = spawn('/usr/bin/timeout', ['300', tinyproxy, '-d', '-c', conf], { stdio: 'ignore' })
    const listening = () =>
      new Promise<boolean>((ok) => {
        const socket = net.connect(proxyPort, '127.0.0.1', () => {
          socket.end()
          ok(true)
        })
        socket.on('error', () => ok(false))
      })
    for (let tries = 0; tries < 100 && !(await listening()); tries++) await new Promise((ok) => setTimeout(ok, 100))
  })
  afterAll(() => {
    proxy?.kill()
    origin?.close()
  })

  const sendThroughProxy = (main: Page) =>
    main.evaluate(async (url) => {
      const store = (globalThis as WithStore).__zembraStore
      const tabId = store.getState().activeTabId!
      store.getState().updateDraft(tabId, (d) => ({ ...d, method: 'GET', url, params: [] }))
      await store.getState().send(tabId)
      const r = store.getState().responses[tabId] as { response?: { status: number; remoteAddr?: string } }
      return r.response ? `${r.response.status} from ${r.response.remoteAddr}` : 'no response'
    }, `http://127.0.0.1:${originPort}/`)

  it('a password typed into the proxy URL goes to the keyring, not settings.json, and sends still pass the proxy', async () => {
    const bridge = await bridges.start({ wrapper: keyring })
    const main = await openMain(bridge)
    await main.waitForSelector('.tab.active')
    const dialog = await openSettings(main)
    await section(dialog, 'Proxy')
    await dialog.getByLabel('Use a proxy', { exact: true }).setChecked(true, { force: true })
    // The origin is on loopback, which the default list sends around the proxy.
    await dialog.getByLabel('Bypass proxy for', { exact: true }).fill('')
    const url = dialog.getByLabel('Proxy URL', { exact: true })
    await url.fill(`http://ann:s3cr3tPw@127.0.0.1:${proxyPort}`)
    await url.press('Enter')
    await expect.poll(() => settingsOf(bridge).proxyUrl, { timeout: 5000 }).toBe(`http://ann@127.0.0.1:${proxyPort}`)
    expect(bridge.readStore('settings')).not.toContain('s3cr')
    await expect.poll(() => dialog.getByLabel('Proxy password', { exact: true }).getAttribute('placeholder')).toBe('••••••••')
    expect(await url.inputValue()).toBe(`http://ann@127.0.0.1:${proxyPort}`)
    await main.keyboard.press('Escape')
    expect(await sendThroughProxy(main)).toBe(`200 from 127.0.0.1:${proxyPort}`)

    // Without the stored password the proxy refuses.
    const again = await openSettings(main)
    await section(again, 'Proxy')
    await again.getByRole('button', { name: 'Remove' }).click()
    await expect.poll(() => again.getByLabel('Proxy password', { exact: true }).getAttribute('placeholder')).toBe('None')
    await main.keyboard.press('Escape')
    // The password is handed to the native side after Enter, without a sign in the page: the
    // sends are repeated until one goes with it.
    await expect
      .poll(() => sendThroughProxy(main), { timeout: 20000 })
      .toMatch(new RegExp(`^40[17] from 127\\.0\\.0\\.1:${proxyPort}$`))
  })

  it('without a Secret Service the password is kept for the session, says so, and sends pass the proxy', async () => {
    // A session bus that is not there: the credential store fails as on a desktop without one.
    const bridge = await bridges.start({ env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zembra-test-bus' } })
    const main = await openMain(bridge)
    await main.waitForSelector('.tab.active')
    const dialog = await openSettings(main)
    await section(dialog, 'Proxy')
    await dialog.getByLabel('Use a proxy', { exact: true }).setChecked(true, { force: true })
    await dialog.getByLabel('Bypass proxy for', { exact: true }).fill('')
    const url = dialog.getByLabel('Proxy URL', { exact: true })
    await url.fill(`http://ann:s3cr3tPw@127.0.0.1:${proxyPort}`)
    await url.press('Enter')
    // Out of the URL, into the password field, masked; the hint says it will not outlive a restart.
    await expect.poll(() => settingsOf(bridge).proxyUrl, { timeout: 5000 }).toBe(`http://ann@127.0.0.1:${proxyPort}`)
    expect(await url.inputValue()).toBe(`http://ann@127.0.0.1:${proxyPort}`)
    const password = dialog.getByLabel('Proxy password', { exact: true })
    await expect.poll(() => password.getAttribute('placeholder')).toBe('••••••••')
    expect(await password.inputValue()).toBe('')
    await expect.poll(() => dialog.locator('.field', { hasText: 'Proxy password' }).textContent()).toContain('will not be kept after Zembra restarts')
    await expect.poll(() => main.locator('.toasts').textContent()).toContain('kept for this session only')
    expect(bridge.readStore('settings')).not.toContain('s3cr')
    await main.keyboard.press('Escape')
    expect(await sendThroughProxy(main)).toBe(`200 from 127.0.0.1:${proxyPort}`)

    // Typed into the password field, it replaces the one kept; removing it needs no keyring.
    const again = await openSettings(main)
    await section(again, 'Proxy')
    await again.getByLabel('Proxy password', { exact: true }).fill('wrong')
    await again.getByLabel('Proxy password', { exact: true }).press('Enter')
    await main.keyboard.press('Escape')
    // The password is handed to the native side after Enter, without a sign in the page: the
    // sends are repeated until one goes with it.
    await expect
      .poll(() => sendThroughProxy(main), { timeout: 20000 })
      .toMatch(new RegExp(`^40[17] from 127\\.0\\.0\\.1:${proxyPort}$`))
    const third = await openSettings(main)
    await section(third, 'Proxy')
    await third.getByRole('button', { name: 'Remove' }).click()
    await expect.poll(() => third.getByLabel('Proxy password', { exact: true }).getAttribute('placeholder')).toBe('None')
  })

  // A desktop without a Secret Service: the credential store fails as it does there.
  const noSecretService = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zembra-test-bus' }

  // The data folder of a new home, holding the settings given.
  const homeWithSettings = (settings: Record<string, unknown>): string => {
    const home = mkdtempSync(join(tmpdir(), 'zembra-e2e-'))
    mkdirSync(Bridge.dataDirOf(home), { recursive: true })
    writeFileSync(join(Bridge.dataDirOf(home), 'settings.json'), JSON.stringify(settings))
    return home
  }

  const proxyPasswordHint = async (main: Page) => {
    const dialog = await openSettings(main)
    await section(dialog, 'Proxy')
    const field = dialog.locator('.field', { hasText: 'Proxy password' })
    await expect.poll(() => dialog.getByLabel('Proxy password', { exact: true }).getAttribute('placeholder')).toBe('••••••••')
    const text = await field.textContent()
    await main.keyboard.press('Escape')
    return text
  }

  it("without a keyring, a password in the settings file's proxy URL is said to be there, and stays there", async () => {
    const proxyUrl = `http://ann:s3cr3tPw@127.0.0.1:${proxyPort}`
    const bridge = await bridges.start({ home: homeWithSettings({ proxyEnabled: true, noProxy: '', proxyUrl }), env: noSecretService })
    const main = await openMain(bridge)
    await main.waitForSelector('.tab.active')
    // The start tried to move it to the keyring; without one, the session holds a copy as well.
    const status = () => main.evaluate(() => (globalThis as WithShell).__zembraShell.invoke('proxy_password_status'))
    await expect.poll(status, { timeout: 5000 }).toMatchObject({ sessionOnly: true })
    const hint = await proxyPasswordHint(main)
    expect(hint).toContain('Kept in the proxy URL, in the settings file')
    expect(hint).not.toContain('will not be kept after Zembra restarts')
    expect(settingsOf(bridge).proxyUrl).toBe(proxyUrl)
    expect(await sendThroughProxy(main)).toBe(`200 from 127.0.0.1:${proxyPort}`)
    await expect.poll(() => main.locator('.response').textContent()).toContain('through the proxy')
    expect(await main.locator('.response .banner.warn').count()).toBe(0)
  })

  it('with a user in the proxy URL and no password held, an answer the proxy refused for it says so', async () => {
    // As after a restart without a keyring: the URL kept the user, the password is gone.
    const proxyUrl = `http://ann@127.0.0.1:${proxyPort}`
    const bridge = await bridges.start({ home: homeWithSettings({ proxyEnabled: true, noProxy: '', proxyUrl }), env: noSecretService })
    const main = await openMain(bridge)
    await main.waitForSelector('.tab.active')
    const answer = await sendThroughProxy(main)
    expect([401, 407].map((status) => `${status} from 127.0.0.1:${proxyPort}`)).toContain(answer)
    await expect.poll(() => main.locator('.response .banner.warn').textContent()).toContain('Zembra holds no proxy password. Set it in Settings → Proxy.')

    // Once a password is held the notice goes with the next answer.
    const dialog = await openSettings(main)
    await section(dialog, 'Proxy')
    await dialog.getByLabel('Proxy password', { exact: true }).fill('s3cr3tPw')
    await dialog.getByLabel('Proxy password', { exact: true }).press('Enter')
    await expect.poll(() => dialog.getByLabel('Proxy password', { exact: true }).getAttribute('placeholder')).toBe('••••••••')
    await main.keyboard.press('Escape')
    expect(await sendThroughProxy(main)).toBe(`200 from 127.0.0.1:${proxyPort}`)
    await expect.poll(() => main.locator('.response').textContent()).toContain('through the proxy')
    expect(await main.locator('.response .banner.warn').count()).toBe(0)
  })

  it('with a user in the proxy URL and no password held, an answer from a bypassed host shows no notice', async () => {
    const proxyUrl = `http://ann@127.0.0.1:${proxyPort}`
    const bridge = await bridges.start({ home: homeWithSettings({ proxyEnabled: true, noProxy: 'localhost,127.0.0.1', proxyUrl }), env: noSecretService })
    const main = await openMain(bridge)
    await main.waitForSelector('.tab.active')
    // Straight from the origin: the proxy was bypassed for its loopback host.
    expect(await sendThroughProxy(main)).toBe(`200 from 127.0.0.1:${originPort}`)
    await main.locator('.response .response-body').waitFor()
    expect(await main.evaluate(() => {
      const store = (globalThis as WithStore).__zembraStore
      return (store.getState().responses[store.getState().activeTabId!] as { response?: { viaProxy: boolean } }).response?.viaProxy
    })).toBe(false)
    expect(await main.locator('.response .banner.warn').count()).toBe(0)
  })

  it('with a user in the proxy URL and no password held, a failed send shows the notice only when the proxy asked', async () => {
    const proxyUrl = `http://ann@127.0.0.1:${proxyPort}`
    const bridge = await bridges.start({ home: homeWithSettings({ proxyEnabled: true, noProxy: '', proxyUrl }), env: noSecretService })
    const main = await openMain(bridge)
    await main.waitForSelector('.tab.active')
    const refused = `http://127.0.0.1:${await freePort()}/`
    const closed = await freePort()
    const notice = main.locator('.response-failed .banner.warn', { hasText: 'Zembra holds no proxy password' })
    // [URL, Bypass proxy for, proxy URL, whether the exchange went to the proxy, the error's
    // start, whether the notice shows]
    for (const [url, noProxy, proxy, viaProxy, error, shown] of [
      [refused, 'localhost,127.0.0.1', proxyUrl, false, 'Could not connect: ', false],
      ['http://:8080/x', '', proxyUrl, false, 'Invalid URL', false],
      // The proxy's port is closed: it asked for nothing, and the error names it.
      [refused, '', `http://ann@127.0.0.1:${closed}`, true, `Could not reach the proxy 127.0.0.1:${closed}: `, false],
      // The proxy refuses the tunnel without the password.
      [`https://127.0.0.1:${originPort}/`, '', proxyUrl, true, 'Could not connect: ', true],
    ] as const) {
      await main.evaluate(([u, n, p]) => {
        const store = (globalThis as WithStore).__zembraStore
        store.getState().updateSettings({ noProxy: n, proxyUrl: p })
        store.getState().updateDraft(store.getState().activeTabId!, (d) => ({ ...d, method: 'GET', url: u, params: [] }))
      }, [url, noProxy, proxy] as const)
      type Shown = { sendId: string; status: string; viaProxy?: boolean } | undefined
      const shownSend = () =>
        main.evaluate(() => {
          const store = (globalThis as WithStore).__zembraStore
          return store.getState().responses[store.getState().activeTabId!] as Shown
        })
      const before = (await shownSend())?.sendId
      await main.click('.url-bar button.send')
      // This send's end, not the one before it.
      const ended = async () => {
        const r = await shownSend()
        return r?.sendId !== before && r?.status === 'error' ? (r.viaProxy ?? 'not yet') : 'sending'
      }
      await expect.poll(ended, { timeout: 20000 }).toBe(viaProxy)
      const text = (await main.locator('.response-failed .error-msg').textContent()) ?? ''
      expect(text.startsWith(error), text).toBe(true)
      if (shown) await expect.poll(() => notice.count(), { timeout: 5000 }).toBe(1)
      else {
        // The notice asks the native side whether a password is held before it shows: once an
        // answer to the same question asked after it has come, and two frames are drawn, it
        // would be there.
        await main.evaluate(async () => {
          await (globalThis as WithShell).__zembraShell.invoke('proxy_password_status')
          await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))
        })
        expect(await notice.count(), url).toBe(0)
      }
    }
  })

  it('settings of an older version with the password in the URL are moved once', async () => {
    const first = await bridges.start({ wrapper: keyring })
    const dataDir = first.dataDir
    await first.stop({ keepHome: true })
    mkdirSync(dataDir, { recursive: true })
    writeFileSync(join(dataDir, 'settings.json'), JSON.stringify({ proxyEnabled: true, noProxy: '', proxyUrl: `http://ann:s3cr3tPw@127.0.0.1:${proxyPort}` }))
    const bridge = await bridges.start({ home: first.home, wrapper: keyring })
    const main = await openMain(bridge)
    await main.waitForSelector('.tab.active')
    await expect.poll(() => settingsOf(bridge).proxyUrl, { timeout: 5000 }).toBe(`http://ann@127.0.0.1:${proxyPort}`)
    expect(bridge.readStore('settings')).not.toContain('s3cr')
    expect(await sendThroughProxy(main)).toBe(`200 from 127.0.0.1:${proxyPort}`)
  })
})
