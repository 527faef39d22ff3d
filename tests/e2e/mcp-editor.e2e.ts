// The MCP editor in the real page over the real bridge, against the MCP reference server
// (@modelcontextprotocol/server-everything, MIT) started over standard streams: connect, the
// lists (loading until they come), tools, prompts, resources and templates run from their
// forms (with all that was typed, on a slowed page), the tab shown again as it was left, the
// message log, the console, a stale connection, the send shortcut, closing the tab, and secret
// variables masked in what Connect shows it will start.
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import type { Browser, Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { newCollection, newMcpEntry, newRow } from '../../ui/model/factories'
import { shellQuote } from '../../ui/model/shell-words'
import type { AppStore } from '../../ui/store/state'
import type { McpClient } from '../../ui/mcp/client'
import { Bridge, browserMissing, launchBrowser } from './harness'

type Globals = typeof globalThis & { __zembraStore: { getState(): AppStore }; __zembraMcp: McpClient }

const everything = fileURLToPath(new URL('../../node_modules/@modelcontextprotocol/server-everything/dist/index.js', import.meta.url))

/** A home whose workspace holds the collection "Servers" (variable who=world) with the stdio
 * entry "Everything". */
function seededHome(): string {
  const home = mkdtempSync(join(tmpdir(), 'zembra-e2e-'))
  const dataDir = Bridge.dataDirOf(home)
  mkdirSync(dataDir, { recursive: true, mode: 0o700 })
  const entry = newMcpEntry(
    { id: 'everything', name: 'Everything' },
    { transport: 'stdio', command: `node ${shellQuote(everything)} stdio`, env: [newRow('GREETING', 'hello')] },
  )
  const collection = { ...newCollection('Servers'), id: 'servers', variables: [newRow('who', 'world')], items: [entry] }
  const write = (name: string, value: unknown) => writeFileSync(join(dataDir, `${name}.json`), JSON.stringify(value), { mode: 0o600 })
  write('workspace', { version: 1, collections: [collection], environments: [], globals: [], activeEnvironmentId: null })
  write('session', { tabs: [], activeTabId: null, expanded: { servers: true }, sidebarView: 'collections' })
  return home
}

/** Starts noting the buttons the pointer is seen to come over; answers the function that waits
 * until it has come over the button reading `text`, and checks the title it is under there.
 * The window reads a tooltip again only when it looks again at what is under the pointer, which
 * is when the page hears of it. */
async function watchPointer(page: Page): Promise<(text: string, title: string) => Promise<void>> {
  await page.evaluate(() => {
    const over: string[] = []
    Object.assign(globalThis, { __over: over })
    document.addEventListener('mouseover', (e) => over.push((e.target as Element).closest('button')?.innerText.trim() ?? ''))
  })
  return async (text, title) => {
    await expect.poll(() => page.evaluate(() => (globalThis as typeof globalThis & { __over: string[] }).__over)).toContain(text)
    const under = await page.evaluate((text) => {
      const button = [...document.querySelectorAll('button')].find((b) => b.innerText.trim() === text)!
      const r = button.getBoundingClientRect()
      return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.closest('[title]')?.getAttribute('title')
    }, text)
    expect(under).toBe(title)
  }
}

const item = (page: Page, name: string) => page.locator('.mcp-item', { has: page.locator('.mcp-item-title .mono', { hasText: new RegExp(`^${name}$`) }) })
const result = (page: Page) => page.locator('.mcp-right .mcp-result').first()

describe.skipIf(browserMissing())('the MCP editor against the reference server', () => {
  let browser: Browser
  let bridge: Bridge
  let page: Page
  // While set, the page's requests for the list named by `heldList` wait here until it is called.
  let releaseToolList: (() => void) | null = null
  let heldList = 'tools/list'

  beforeAll(async () => {
    browser = await launchBrowser()
    bridge = await Bridge.start(browser, { home: seededHome() })
    page = await bridge.open('main', (p) =>
      p.routeWebSocket(/\/bridge$/, (ws) => {
        const server = ws.connectToServer()
        server.onMessage((m) => ws.send(m))
        ws.onMessage((m) => {
          const call = JSON.parse(String(m)) as { cmd?: string; args?: { method?: string } }
          if (releaseToolList && call.cmd === 'mcp_request' && call.args?.method === heldList) {
            const before = releaseToolList
            releaseToolList = () => {
              before()
              server.send(m)
            }
          } else server.send(m)
        })
      }),
    )
    await page.waitForSelector('.app')
    await page.evaluate(() => (globalThis as Globals).__zembraStore.getState().openRequest('everything'))
  })
  afterAll(async () => {
    await bridge?.stop()
    await browser?.close()
  })

  const tabId = () => page.evaluate(() => (globalThis as Globals).__zembraStore.getState().activeTabId!)

  it('shows the whole command before connecting, then connects and lists what the server offers', async () => {
    await page.waitForSelector('.mcp-editor')
    expect(await page.textContent('.mcp-status')).toBe('Not connected. Configure the server, then Connect.')
    expect(await page.textContent('.mcp-command-line code')).toBe(`node ${shellQuote(everything)} stdio`)
    expect(await page.locator('.mcp-command-env code').allTextContents()).toEqual(['GREETING=hello'])
    releaseToolList = () => {}
    const seenOver = await watchPointer(page)
    const connect = page.locator('.mcp-bar .send')
    expect(await connect.getAttribute('title')).toBe('Connect (Ctrl+Enter)')
    await connect.click()
    await page.waitForSelector('.mcp-status.connected', { timeout: 20000 })
    // Until the server has answered for its tools, the pane does not say it has none, nor the
    // status line that it has 0.
    await page.locator('.mcp-list p.muted', { hasText: 'Loading tools…' }).waitFor()
    expect(await page.textContent('.mcp-status')).toMatch(/Connected to .+ · protocol \S+ · loading tools, prompts and resources…Refresh lists$/)
    // Under the pointer left where the click was, the button is drawn anew with its new title,
    // so the window shows that title's tooltip, not Connect's.
    await seenOver('Disconnect', 'Disconnect (Ctrl+Enter)')
    const release = releaseToolList
    releaseToolList = null
    release()
    await item(page, 'echo').waitFor()
    const status = await page.textContent('.mcp-status')
    expect(status).toMatch(/Connected to .+ · protocol \S+ · \d+ tools · \d+ prompts · \d+ resources/)
    expect(await page.isVisible('.mcp-command-line')).toBe(false)
    expect(await page.isVisible('.mcp-command-env')).toBe(false)
    expect(await page.evaluate(() => (globalThis as Globals).__zembraStore.getState().toasts.map((t) => t.text))).toEqual([])
    // The left pane went from the settings to the tools.
    await item(page, 'echo').waitFor()
    expect(await page.textContent('.mcp-right')).toContain('Pick something to run')
  })

  it('runs a tool from its form, with variables resolved and the result shown', async () => {
    await item(page, 'echo').click()
    expect(await page.textContent('.run-missing')).toBe('Required: message')
    await page.fill('input[aria-label="message"]', 'hi {{who}}')
    await page.click('text=Run tool')
    await page.waitForSelector('.mcp-result[data-status="Success"]')
    expect(await result(page).locator('.console-body').first().textContent()).toBe('Echo: hi world')
    // JSON that is not an object is marked and never taken: the form keeps its value.
    await page.click('text=Edit as JSON')
    expect(await page.inputValue('textarea[aria-label="Arguments as JSON"]')).toBe('{\n  "message": "hi {{who}}"\n}')
    await page.fill('textarea[aria-label="Arguments as JSON"]', '[1]')
    await page.waitForSelector('.schema-json.tall.bad')
    await page.click('text=Edit as form')
    expect(await page.inputValue('input[aria-label="message"]')).toBe('hi {{who}}')

    await item(page, 'get-sum').click()
    await page.fill('input[aria-label="a"]', '2')
    await page.fill('input[aria-label="b"]', '3.5')
    await page.click('text=Run tool')
    await page.waitForSelector('.mcp-result[data-status="Success"]')
    expect(await result(page).textContent()).toContain('5.5')
    // Back on echo, its form and its last result are still there.
    await item(page, 'echo').click()
    expect(await page.inputValue('input[aria-label="message"]')).toBe('hi {{who}}')
    expect(await result(page).textContent()).toContain('Echo: hi world')
  })

  it('runs with all that was typed when Run is clicked at once on a slowed page, and leaves the caret in the field', async () => {
    await item(page, 'echo').click()
    const field = page.locator('input[aria-label="message"]')
    await field.fill('')
    await field.focus()
    const text = 'round1 alpha bravo charlie delta echo foxtrot golf hotel india juliett kilo lima'
    const cdp = await page.context().newCDPSession(page)
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 20 })
    try {
      await page.keyboard.type(text)
      await page.click('text=Run tool')
    } finally {
      await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 })
      await cdp.detach()
    }
    await expect.poll(() => result(page).locator('.console-body').first().textContent(), { timeout: 20000 }).toBe(`Echo: ${text}`)
    expect(await field.inputValue()).toBe(text)
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('message')
  })

  it('opens a resource link of a tool result as a resource, which reads itself', async () => {
    await item(page, 'get-resource-links').click()
    await page.fill('input[aria-label="count"]', '2')
    await page.click('text=Run tool')
    await page.click('.mcp-link >> text=Text Resource 2')
    await page.waitForSelector('.mcp-contents')
    expect(await page.textContent('.run-panel')).toContain('demo://resource/dynamic/text/2')
    expect(await page.textContent('.mcp-contents')).toContain('Resource 2:')
  })

  it('gets a prompt: a missing required argument is still sent, the press says it is missing, and the server refuses it', async () => {
    await page.click('.mcp-left [role=tab] >> text=Prompts')
    await item(page, 'args-prompt').click()
    expect(await page.locator('.run-missing[role="alert"]').count()).toBe(0)
    await page.click('text=Get prompt')
    expect(await page.textContent('.run-missing.said[role="alert"]')).toBe('Required: city')
    await page.waitForSelector('.mcp-result[data-status="Error"] .error-text')
    await page.fill('input[aria-label="city"]', 'Oslo')
    await page.click('text=Get prompt')
    await page.waitForSelector('.mcp-result[data-status="Success"]')
    expect(await result(page).textContent()).toContain("What's weather in Oslo?")
  })

  it('shows the tab as it was left when it is shown again after another tab', async () => {
    const shown = () =>
      page.evaluate(() => ({
        left: document.querySelector('.mcp-left [role=tab][aria-selected="true"]')?.textContent,
        picked: document.querySelector('.mcp-item.selected .mcp-item-title')?.textContent,
        city: (document.querySelector('input[aria-label="city"]') as HTMLInputElement | null)?.value,
        result: document.querySelector('.mcp-right .mcp-result')?.textContent,
      }))
    const before = await shown()
    expect(before).toMatchObject({ left: 'Prompts4', picked: 'args-prompt', city: 'Oslo' })
    expect(before.result).toContain("What's weather in Oslo?")
    const id = await tabId()
    await page.evaluate(() => (globalThis as Globals).__zembraStore.getState().newTab())
    await page.waitForSelector('.request-editor')
    await page.locator('.tab', { hasText: 'Everything' }).click()
    await page.waitForSelector('.mcp-editor')
    expect(await shown()).toEqual(before)
    const scratch = await page.evaluate((id) => (globalThis as Globals).__zembraStore.getState().tabs.find((t) => t.id !== id)!.id, id)
    await page.evaluate((scratch) => (globalThis as Globals).__zembraStore.getState().closeTab(scratch), scratch)
  })

  it('reads a resource template with its variable expanded into the URI', async () => {
    await page.click('.mcp-left [role=tab] >> text=Resources')
    await page.click('.mcp-item >> text=Dynamic Text Resource')
    await page.fill('input[aria-label="resourceId"]', '3')
    expect(await page.textContent('.template-uri')).toBe('→ demo://resource/dynamic/text/3')
    await page.click('text=Read resource')
    await page.waitForSelector('.mcp-contents')
    expect(await page.textContent('.mcp-contents')).toContain('Resource 3:')
    expect(await page.isVisible('.template-read')).toBe(false)
    // A form changed since the read still shows that read, under the URI it read.
    await page.fill('input[aria-label="resourceId"]', '4')
    expect(await page.textContent('.template-read')).toBe('Read: demo://resource/dynamic/text/3')
    expect(await page.textContent('.mcp-contents')).toContain('Resource 3:')
  })

  it('while the lists load again after a reconnect, a picked template is loading, not gone', async () => {
    await page.click('.mcp-bar .send')
    await page.waitForSelector('.mcp-status.closed')
    heldList = 'resources/templates/list'
    releaseToolList = () => {}
    try {
      await page.click('.mcp-bar .send')
      await page.waitForSelector('.mcp-status.connected', { timeout: 20000 })
      expect(await page.textContent('.run-panel')).toContain('Loading resources…')
      expect(await page.textContent('.run-panel')).not.toContain('no longer offered')
      expect(await page.textContent('.mcp-status')).toContain('loading tools, prompts and resources…')
    } finally {
      const release = releaseToolList
      releaseToolList = null
      heldList = 'tools/list'
      release?.()
    }
    await expect.poll(() => page.textContent('.mcp-status')).toMatch(/· \d+ tools · \d+ prompts · \d+ resources/)
    expect(await page.textContent('.run-panel h3')).toBe('Dynamic Text Resource')
    expect(await page.textContent('.run-panel')).not.toContain('Loading resources…')
  })

  it('logs the traffic and mirrors each exchange into the console', async () => {
    await page.click('.mcp-right [role=tab] >> text=Messages')
    expect(await page.locator('.mcp-msg').count()).toBeGreaterThan(10)
    await page.fill('input[placeholder="Filter messages"]', 'args-prompt')
    expect(await page.locator('.mcp-msg').count()).toBeGreaterThanOrEqual(4)
    await page.fill('input[placeholder="Filter messages"]', '')
    const names = await page.evaluate(() => (globalThis as Globals).__zembraStore.getState().console.map((e) => `${e.name} ${e.state}`))
    expect(names).toContain('Everything · connect done')
    expect(names).toContain('Everything · tools/call echo done')
    expect(names).toContain('Everything · prompts/get args-prompt error')
  })

  it('offers a reconnect when the settings change, and not once they are back', async () => {
    const id = await tabId()
    const setGreeting = (value: string) =>
      page.evaluate(([id, value]) => {
        const s = (globalThis as Globals).__zembraStore.getState()
        s.updateDraft(id, (d) => ({ ...d, mcp: { ...d.mcp!, env: d.mcp!.env.map((r) => ({ ...r, value })) } }))
      }, [id, value] as const)
    await setGreeting('changed')
    await page.waitForSelector('.mcp-stale')
    await setGreeting('hello')
    await page.waitForSelector('.mcp-stale', { state: 'detached' })
  })

  it('says a session the user disconnected is not connected, with no error', async () => {
    await page.click('.mcp-bar .send[title="Disconnect (Ctrl+Enter)"]')
    await page.waitForSelector('.mcp-status.closed')
    expect(await page.textContent('.mcp-status')).toBe('Not connected. Configure the server, then Connect.')
    // The end is still in the message log.
    const id = await tabId()
    const last = await page.evaluate((id) => (globalThis as Globals).__zembraMcp.sessions.getState().byTab[id]?.log.filter((t) => t.dir === 'closed').at(-1)?.message, id)
    expect(last).toBe('Disconnected')
    await page.click('.mcp-bar .send[title="Connect (Ctrl+Enter)"]')
    await page.waitForSelector('.mcp-status.connected', { timeout: 20000 })
  })

  it('disconnects with the send shortcut, and ends the session when the tab closes', async () => {
    expect(await page.getAttribute('.mcp-bar .send', 'title')).toBe('Disconnect (Ctrl+Enter)')
    await page.keyboard.press('Control+Enter')
    await page.waitForSelector('.mcp-status.closed')
    expect(await page.textContent('.mcp-status')).toBe('Not connected. Configure the server, then Connect.')
    // The action runner drops a repeat of one action within 250 ms.
    await page.waitForTimeout(300)
    // The tab closes while its tools are still being listed: the list that comes afterwards, for
    // a session that has ended, makes it no new session and no notice.
    releaseToolList = () => {}
    await page.keyboard.press('Control+Enter')
    await page.waitForSelector('.mcp-status.connected', { timeout: 20000 })
    const id = await tabId()
    const gone = (id: string) => !((globalThis as Globals).__zembraMcp.sessions.getState().byTab as Record<string, unknown>)[id]
    await page.evaluate((id) => (globalThis as Globals).__zembraStore.getState().closeTab(id), id)
    await page.waitForFunction(gone, id)
    const release = releaseToolList
    releaseToolList = null
    release()
    // The connect's console entry ends once every list has answered.
    await page.waitForFunction(() => (globalThis as Globals).__zembraStore.getState().console.every((e) => !e.name.endsWith(' · connect') || e.state !== 'running'))
    expect(await page.evaluate(gone, id)).toBe(true)
    expect(await page.evaluate(() => (globalThis as Globals).__zembraStore.getState().toasts.map((t) => t.text))).not.toContainEqual(expect.stringMatching(/^Could not list/))
    // Opened again, the entry starts without a session.
    await page.evaluate(() => (globalThis as Globals).__zembraStore.getState().openRequest('everything'))
    await page.waitForSelector('.mcp-status.closed')
  })

  it('shows a secret variable masked in the command and its environment, and the server still gets its value', async () => {
    const secret = 'sk-live-7Qp2xZ'
    await page.evaluate(
      ([id, secret]) => {
        const s = (globalThis as Globals).__zembraStore.getState()
        s.setGlobals([{ id: 'g-token', key: 'token', value: secret, enabled: true, secret: true }])
        s.updateDraft(id, (d) => ({
          ...d,
          mcp: {
            ...d.mcp!,
            // The server reads only its first argument.
            command: `${d.mcp!.command} --token {{token}}`,
            env: [...d.mcp!.env, { id: 'r-token', key: 'API_TOKEN', value: 'Bearer {{token}}', enabled: true }],
          },
        }))
      },
      [await tabId(), secret] as const,
    )
    await expect
      .poll(() => page.textContent('.mcp-command-line code'))
      .toBe(`node ${shellQuote(everything)} stdio --token ••••••`)
    expect(await page.locator('.mcp-command-env code').allTextContents()).toEqual(['GREETING=hello', 'API_TOKEN=Bearer ••••••'])
    expect(await page.textContent('.mcp-conn-panel')).not.toContain(secret)

    await page.click('.mcp-bar .send')
    await page.waitForSelector('.mcp-status.connected', { timeout: 20000 })
    await item(page, 'get-env').click()
    await page.click('text=Run tool')
    await page.waitForSelector('.mcp-result[data-status="Success"]')
    expect(await result(page).textContent()).toContain(`"API_TOKEN": "Bearer ${secret}"`)
  })

  it('masks a short secret only where it is referenced, and a secret as the shell hands it to the command', async () => {
    // The command is shown only while not connected.
    if (await page.isVisible('.mcp-status.connected')) {
      await page.click('.mcp-bar .send')
      await page.waitForSelector('.mcp-status.closed')
    }
    const server = `node ${shellQuote(everything)} stdio`
    await page.evaluate(
      ([id, server]) => {
        const s = (globalThis as Globals).__zembraStore.getState()
        s.setGlobals([
          { id: 'g-pin', key: 'pin', value: '7', enabled: true, secret: true },
          { id: 'g-tok', key: 'tok', value: 'Qz7Kp9say"hi"', enabled: true, secret: true },
        ])
        s.updateDraft(id, (d) => ({
          ...d,
          // Unquoted, the shell gives the command Qz7Kp9sayhi for either token.
          mcp: { ...d.mcp!, command: `${server} --port 8087 --pin {{pin}} --token {{tok}} --typed Qz7Kp9say"hi"`, env: [] },
        }))
      },
      [await tabId(), server] as const,
    )
    await expect
      .poll(() => page.textContent('.mcp-command-line code'))
      .toBe(`${server} --port 8087 --pin •••••• --token •••••• --typed ••••••`)
    expect(await page.textContent('.mcp-conn-panel')).not.toContain('Qz7Kp9')
  })
})
