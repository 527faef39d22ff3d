// "Find MCP servers" in the real page over the real bridge: servers configured for Cursor in
// the home folder, the MCP reference server (@modelcontextprotocol/server-everything, MIT)
// listening on loopback, and a registry on loopback in the public registry's answer format.
// Adding writes an entry and opens it; nothing connects.
import { spawn, type ChildProcess } from 'node:child_process'
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs'
import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import type { Browser, Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Collection, Request, Variable } from '../../ui/model/records'
import type { McpClient } from '../../ui/mcp/client'
import type { AppStore } from '../../ui/store/state'
import { Bridge, browserMissing, launchBrowser } from './harness'

type Globals = typeof globalThis & { __zembraStore: { getState(): AppStore }; __zembraMcp: McpClient }

const loopbackEverything = fileURLToPath(new URL('../native/mcp/servers/loopback-everything.mjs', import.meta.url))

/** A home with a Cursor configuration of two servers and an empty workspace. */
function seededHome(): string {
  const home = mkdtempSync(join(tmpdir(), 'zembra-e2e-'))
  mkdirSync(join(home, '.cursor'))
  writeFileSync(
    join(home, '.cursor', 'mcp.json'),
    JSON.stringify({
      mcpServers: {
        files: { command: 'npx', args: ['-y', 'my pkg'], env: { GITHUB_TOKEN: '{TOKEN}', AUTHOR: 'me', PATH: '/bin' } },
        remote: { url: 'https://mcp.example/{tenant}/mcp', headers: { Authorization: 'Bearer {API_KEY}', 'X-Team': 'blue' } },
      },
    }),
  )
  return home
}

// Registry pages: the first names a next page; the page after "boom" fails.
const registryServer = (name: string, pkg: string) => ({
  server: {
    name: `io.example/${name}`,
    title: name,
    version: '1.0.0',
    description: `The ${name} server`,
    repository: { url: `https://example.invalid/${name}` },
    packages: [{ registryType: 'npm', identifier: pkg, version: '1.0.0', transport: { type: 'stdio' }, environmentVariables: [{ name: 'API_KEY' }] }],
  },
})
function startRegistry(): Promise<Server> {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1')
    const cursor = url.searchParams.get('cursor')
    if (cursor === 'boom') {
      res.writeHead(503).end()
      return
    }
    const page =
      cursor === 'p2'
        ? { servers: [registryServer('weather', '@example/weather')], metadata: { nextCursor: 'boom' } }
        : { servers: [registryServer('notes', '@example/notes')], metadata: { nextCursor: 'p2' } }
    res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(page))
  })
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)))
}

describe.skipIf(browserMissing())('finding MCP servers', () => {
  let browser: Browser
  let bridge: Bridge
  let page: Page
  let registry: Server
  let everything: ChildProcess
  let everythingPort = 0

  beforeAll(async () => {
    registry = await startRegistry()
    process.env.ZEMBRA_MCP_REGISTRY_API = `http://127.0.0.1:${(registry.address() as AddressInfo).port}`
    everything = spawn(process.execPath, [loopbackEverything, 'streamableHttp'], { stdio: ['pipe', 'pipe', 'ignore'] })
    everythingPort = await new Promise<number>((ok) =>
      createInterface({ input: everything.stdout! }).on('line', (l) => {
        const m = /^LISTENING (\d+)/.exec(l)
        if (m) ok(Number(m[1]))
      }),
    )
    browser = await launchBrowser()
    bridge = await Bridge.start(browser, { home: seededHome() })
    delete process.env.ZEMBRA_MCP_REGISTRY_API
    page = await bridge.open('main')
    await page.waitForSelector('.app')
    await page.evaluate(() => (globalThis as Globals).__zembraStore.getState().openModal({ kind: 'mcp-finder' }))
  })
  afterAll(async () => {
    await bridge?.stop()
    await browser?.close()
    everything?.stdin?.end()
    await new Promise((ok) => registry?.close(ok))
  })

  const state = () =>
    page.evaluate(() => {
      const s = (globalThis as Globals).__zembraStore.getState()
      const tab = s.tabs.find((t) => t.id === s.activeTabId)
      return { collections: s.workspace.collections, tab, sessions: (globalThis as Globals).__zembraMcp.sessions.getState().byTab }
    })
  const row = (name: string) => page.locator('.finder-row', { has: page.locator('.finder-title b', { hasText: new RegExp(`^${name}$`) }) })
  const entries = (c: Collection) => c.items as Request[]
  // A first start also holds the sample collection.
  const added = (cs: Collection[]) => cs.filter((c) => c.name === 'MCP Servers')

  it('lists the servers configured for Cursor and adds one without connecting it', async () => {
    await row('files').waitFor()
    expect(await row('files').locator('.finder-target').textContent()).toBe("npx -y 'my pkg'")
    expect(await row('files').textContent()).toMatch(/env: (\w+, ){2}\w+/)
    await row('files').locator('button', { hasText: 'Add' }).click()
    await row('files').locator('button:disabled', { hasText: 'Added' }).waitFor()

    const { collections, tab, sessions } = await state()
    expect(added(collections).map((c) => c.description)).toEqual(['MCP servers added with Find MCP Servers.'])
    const [entry] = entries(added(collections)[0])
    expect(tab?.draft.id).toBe(entry.id)
    expect(entry.mcp).toMatchObject({ transport: 'stdio', command: "npx -y 'my pkg'" })
    expect(entry.description).toMatch(/^Found in Cursor \(.*\.cursor\/mcp\.json\)\.$/)
    const env = entry.mcp!.env.map((r: Variable) => [r.key, r.value, !!r.secret])
    expect(env.sort()).toEqual([
      ['AUTHOR', 'me', true],
      ['GITHUB_TOKEN', '{{TOKEN}}', true],
      ['PATH', '/bin', false],
    ])
    // Nothing started: no session, and the editor shows what Connect would run, with the
    // environment it would run in (secret values masked).
    expect(sessions[tab!.id]?.status ?? 'closed').toBe('closed')
    expect(await page.textContent('.mcp-command-line code')).toBe("npx -y 'my pkg'")
    expect((await page.locator('.mcp-command-env code').allTextContents()).sort()).toEqual(['AUTHOR=••••••', 'GITHUB_TOKEN=••••••', 'PATH=/bin'])
  })

  it('adds the next server into the same collection, its credential header masked', async () => {
    await row('remote').locator('button', { hasText: 'Add' }).click()
    await row('remote').locator('button:disabled', { hasText: 'Added' }).waitFor()
    const { collections } = await state()
    expect(added(collections)).toHaveLength(1)
    const remote = entries(added(collections)[0])[1]
    expect(remote.url).toBe('https://mcp.example/{{tenant}}/mcp')
    expect(remote.headers.map((r: Variable) => [r.key, r.value, !!r.secret])).toEqual([
      ['Authorization', 'Bearer {{API_KEY}}', true],
      ['X-Team', 'blue', false],
    ])
  })

  it('finds the reference server running on a port it is told', async () => {
    await page.click('.finder-modal [role=tab] >> text=Running locally')
    await page.fill('input[aria-label="More ports"]', `${everythingPort}, abc`)
    await page.click('.finder-bar button:has-text("Scan")')
    const found = page.locator('.finder-row', { hasText: `localhost:${everythingPort}` }).first()
    // The scan knocks on every common port first; a loaded machine makes that slow.
    await found.waitFor({ timeout: 90000 })
    expect(await found.locator('.tag').first().textContent()).toBe('HTTP')
  }, 120000)

  it('searches the registry, loads more, and shows only the error when a page fails', async () => {
    await page.click('.finder-modal [role=tab] >> text=MCP Registry')
    await row('notes').waitFor()
    expect(await row('notes').locator('.finder-target').textContent()).toBe('npx -y @example/notes@1.0.0')
    await page.click('text=Load more')
    await row('weather').waitFor()
    expect(await page.locator('.finder-row').count()).toBe(2)
    await page.click('text=Load more')
    await page.waitForSelector('.finder-body .banner.error')
    expect(await page.textContent('.finder-body .banner.error')).toContain('503')
    expect(await page.locator('.finder-row').count()).toBe(0)
  })

  it('forgets what was added once closed: reopened, the same server can be added again', async () => {
    await page.click('.finder-modal button:has-text("Done")')
    await page.waitForSelector('.finder-modal', { state: 'detached' })
    await page.evaluate(() => (globalThis as Globals).__zembraStore.getState().openModal({ kind: 'mcp-finder' }))
    await row('files').locator('button', { hasText: 'Add' }).click()
    const { collections } = await state()
    expect(entries(added(collections)[0]).map((e) => e.name)).toEqual(['files', 'remote', 'files'])
  })
})
