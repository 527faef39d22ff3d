import http from 'node:http'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { Bridge, browserMissing, connect, launchBrowser, nextMessage } from './harness'

// Calls into the page's own shell layer.
const shellCall = (page: Page, cmd: string, args: Record<string, unknown> = {}) =>
  page.evaluate(
    async ({ cmd, args }) => {
      const shell = (globalThis as any).__zembraShell
      try {
        return { ok: await shell.invoke(cmd, args) }
      } catch (e) {
        return { err: (e as Error).message, kind: (e as { kind?: string }).kind }
      }
    },
    { cmd, args },
  )

describe.skipIf(browserMissing())('the real UI over the test bridge', () => {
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

  it('boots "main" and reaches the real command handler', async () => {
    const main = await bridge.open('main')
    await main.waitForSelector('.app')

    const info = (await shellCall(main, 'app_info')) as { ok: Record<string, string> }
    expect(Object.keys(info.ok)).toEqual(['name', 'version', 'build', 'commitDate', 'target', 'shellVersion', 'copyright', 'dataDir', 'notices'])
    expect(info.ok.name).toBe('Zembra')
    expect(info.ok.dataDir).toBe(`${bridge.home}/data/com.kestrov.zembra`)

    expect(await shellCall(main, 'store_read', { name: 'Settings' })).toEqual({ err: 'Unknown store: Settings', kind: 'failed' })
    // A built-in this window may not call is refused, and says so by its kind.
    expect(await shellCall(main, 'plugin:window|minimize', { label: 'main' })).toEqual({
      err: 'Command window|minimize is not allowed for window "main"',
      kind: 'refused',
    })
    expect(await shellCall(main, 'store_write', { name: 'settings', contents: '{"zoom":1.1}' })).toEqual({ ok: null })
    expect(bridge.readStore('settings')).toBe('{"zoom":1.1}')
  })

  it('delivers events through native code and opens the console page', async () => {
    const main = await bridge.open('main')
    await main.evaluate(() => {
      const shell = (globalThis as any).__zembraShell
      ;(globalThis as any).__got = []
      // The console page greets the main window by itself too (without a payload): kept apart.
      shell.listen('console-hello', (e: { payload: unknown }) => e.payload !== null && (globalThis as any).__got.push(e.payload))
    })
    await main.evaluate(() =>
      (globalThis as any).__zembraShell.windows.create({
        label: 'console', title: 'Zembra Console', width: 960, height: 620, minWidth: 560, minHeight: 280,
      }),
    )
    const opened = await bridge.waitFor((m) => m.type === 'open-window')
    expect(opened).toMatchObject({ label: 'console', width: 960, height: 620, minWidth: 560, minHeight: 280 })

    const console_ = await bridge.open('console')
    expect(await console_.evaluate(() => (globalThis as any).__zembraShell.windowLabel())).toBe('console')
    await console_.evaluate(() => (globalThis as any).__zembraShell.emit('console-hello', { n: 1 }))
    await main.waitForFunction(() => (globalThis as any).__got.length === 1)
    expect(await main.evaluate(() => (globalThis as any).__got)).toEqual([{ n: 1 }])
    expect(await shellCall(main, 'plugin:window|get_all_windows')).toEqual({ ok: ['console', 'main'] })
  })

  it('refuses a connection without the token, from a foreign origin or for a foreign host', async () => {
    const origin = bridge.origin
    const noToken = await connect(bridge.port, { origin })
    noToken.send(JSON.stringify({ type: 'hello', token: '0'.repeat(64), label: 'main' }))
    await expect(nextMessage(noToken)).rejects.toThrow('closed with 1008')

    await expect(connect(bridge.port, { origin: 'http://evil.test' })).rejects.toThrow('refused with 403')
    await expect(connect(bridge.port, {})).rejects.toThrow('refused with 403')

    const status = await new Promise<number>((ok, fail) => {
      http
        .get({ host: '127.0.0.1', port: bridge.port, path: '/', headers: { Host: `evil.test:${bridge.port}` } }, (res) => {
          res.resume()
          ok(res.statusCode ?? 0)
        })
        .on('error', fail)
    })
    expect(status).toBe(403)
  })
})
