import { readFileSync } from 'node:fs'
import http from 'node:http'
import { join } from 'node:path'
import type { AddressInfo } from 'node:net'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { Bridge, browserMissing, launchBrowser } from './harness'

// Collects this page's "request-trace" events.
const followTraces = (page: Page) =>
  page.evaluate(() => {
    const g = globalThis as any
    g.__traces = []
    g.__zembraShell.listen('request-trace', (e: { payload: unknown }) => g.__traces.push(e.payload))
  })
const traces = (page: Page) => page.evaluate(() => (globalThis as any).__traces as Array<{ id: string; kind: string }>)

describe.skipIf(browserMissing())('sending from the page', () => {
  let browser: Browser
  let bridge: Bridge
  let server: http.Server
  let base = ''

  beforeAll(async () => {
    server = http.createServer((req, res) => {
      let body = ''
      req.on('data', (c) => (body += c))
      req.on('end', () => {
        res.setHeader('Content-Type', 'application/json')
        res.setHeader('Set-Cookie', 'seen=1; Path=/; Max-Age=3600')
        res.end(JSON.stringify({ method: req.method, url: req.url, body, cookie: req.headers.cookie ?? null }))
      })
    })
    await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
    browser = await launchBrowser()
    bridge = await Bridge.start(browser)
  })
  afterAll(async () => {
    await bridge?.stop()
    await browser?.close()
    server?.close()
  })

  it('receives the response and its traces, and a second window sees the same traces', async () => {
    const main = await bridge.open('main')
    const other = await bridge.open('console')
    await followTraces(main)
    await followTraces(other)
    const req = {
      id: 'send-1',
      method: 'post',
      url: `${base}/echo?x=1`,
      headers: [['X-Test', 'yes']],
      body: { type: 'text', content: 'hello' },
      options: { timeoutMs: 10000, followRedirects: true, maxRedirects: 5, verifyTls: true, proxy: null, noProxy: null,
        useCookies: true, maxBodyBytes: 0, httpVersion: 'auto', userAgent: null },
    }
    const reply = await main.evaluate((req) => (globalThis as any).__zembraShell.invoke('send_request', { req }), req)
    expect(reply.status).toBe(200)
    expect(reply.statusText).toBe('OK')
    expect(JSON.parse(reply.bodyText)).toEqual({ method: 'POST', url: '/echo?x=1', body: 'hello', cookie: null })

    const kinds = (list: Array<{ id: string; kind: string }>) => list.filter((t) => t.id === 'send-1').map((t) => t.kind)
    await expect.poll(async () => kinds(await traces(other)).at(-1)).toBe('complete')
    expect(kinds(await traces(main))).toEqual(['prepare', 'send', 'response', 'complete'])
    expect(kinds(await traces(other))).toEqual(['prepare', 'send', 'response', 'complete'])

    // The cookie the server set is kept for the next send, and (being persistent) on disk.
    const again = await main.evaluate((req) => (globalThis as any).__zembraShell.invoke('send_request', { req }), { ...req, id: 'send-2' })
    expect(JSON.parse(again.bodyText).cookie).toBe('seen=1')
    expect(readFileSync(join(bridge.home, 'data', 'com.kestrov.zembra', 'cookies.json'), 'utf8')).toContain('seen')
  })

  it('cancelling an unknown send answers false', async () => {
    const main = await bridge.open('main')
    expect(await main.evaluate(() => (globalThis as any).__zembraShell.invoke('cancel_request', { id: 'nope' }))).toBe(false)
  })
})
