// MCP sessions through the real bridge: a server started over standard streams, driven from
// one page, with its traffic reaching every page.
import { fileURLToPath } from 'node:url'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { Bridge, browserMissing, launchBrowser } from './harness'

const fakeServer = fileURLToPath(new URL('../native/mcp/servers/fake-stdio.mjs', import.meta.url))

const shellCall = (page: Page, cmd: string, args: Record<string, unknown> = {}) =>
  page.evaluate(
    async ({ cmd, args }) => {
      try {
        return { ok: await (globalThis as any).__zembraShell.invoke(cmd, args) }
      } catch (e) {
        return { err: (e as Error).message }
      }
    },
    { cmd, args },
  )

/** Starts collecting the page's "mcp-traffic" events in `__traffic`. */
const collectTraffic = (page: Page) =>
  page.evaluate(() => {
    ;(globalThis as any).__traffic = []
    ;(globalThis as any).__zembraShell.listen('mcp-traffic', (e: { payload: unknown }) =>
      (globalThis as any).__traffic.push(e.payload),
    )
  })

type Traffic = { sessionId: string; t: number; dir: string; message: unknown }
const trafficOf = (page: Page) => page.evaluate(() => (globalThis as any).__traffic as Traffic[])

describe.skipIf(browserMissing())('MCP sessions over the test bridge', () => {
  let browser: Browser
  let bridge: Bridge

  beforeAll(async () => {
    browser = await launchBrowser()
    bridge = await Bridge.start(browser)
  })
  afterAll(async () => {
    await bridge?.stop()
    await browser?.close()
  })

  it('connects, asks and disconnects, and every page sees the traffic', async () => {
    const main = await bridge.open('main')
    const console_ = await bridge.open('console')
    await collectTraffic(main)
    await collectTraffic(console_)

    const config = {
      sessionId: 'tab-1', transport: 'stdio', url: null, headers: [], command: 'node', args: [fakeServer],
      env: [], cwd: null, verifyTls: true, proxy: null, timeoutMs: 0, clientVersion: '0.0.1',
    }
    const connected = (await shellCall(main, 'mcp_connect', { config })) as { ok: { serverInfo: { name: string } } }
    expect(connected.ok.serverInfo.name).toBe('fake-stdio')
    expect(await shellCall(main, 'mcp_request', { sessionId: 'tab-1', method: 'ask/roots', params: {} })).toEqual({
      ok: { answer: { id: 1000, jsonrpc: '2.0', result: { roots: [] } } },
    })
    expect(await shellCall(main, 'mcp_request', { sessionId: 'nope', method: 'x', params: {} })).toEqual({ err: 'Not connected' })
    expect(await shellCall(main, 'mcp_disconnect', { sessionId: 'tab-1' })).toEqual({ ok: null })

    for (const page of [main, console_]) {
      await page.waitForFunction(() => (globalThis as any).__traffic.some((t: Traffic) => t.dir === 'closed'))
      const traffic = await trafficOf(page)
      expect(Object.keys(traffic[0])).toEqual(['sessionId', 't', 'dir', 'message'])
      expect(traffic.every((t) => t.sessionId === 'tab-1' && typeof t.t === 'number')).toBe(true)
      expect(traffic[0]).toMatchObject({ dir: 'info', message: expect.stringMatching(/^Started node .*fake-stdio\.mjs \(pid \d+\)$/) })
      const methods = traffic.filter((t) => t.dir === 'out').map((t) => (t.message as { method?: string }).method)
      expect(methods).toEqual(['initialize', 'notifications/initialized', 'ask/roots', undefined])
      expect(traffic.at(-1)).toMatchObject({ dir: 'closed', message: 'Disconnected' })
    }
  })
})
