// Secrets that leave a request over the real bridge: a shared exchange whose server echoes the
// request's secrets back shows none of them, and the history file keeps no OAuth 2.0 token.
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { AppStore } from '../../ui/store/state'
import { bridgePerTest } from './bridge-per-test'
import { browserMissing, type Bridge } from './harness'

type WithStore = typeof globalThis & { __zembraStore: { getState(): AppStore } }

const apiKey = 'sk-live-123456'
const bearer = 'tok-live-abcdef'

describe.skipIf(browserMissing())('secrets in what leaves a request', () => {
  const bridges = bridgePerTest()
  let server: http.Server
  let base = ''

  beforeAll(async () => {
    // Echoes what it was sent, as public echo services do; the token endpoint hands out a token.
    server = http.createServer((req, res) => {
      if (req.url === '/token') {
        res.setHeader('Content-Type', 'application/json')
        res.end(JSON.stringify({ access_token: `fresh-${Date.now()}`, expires_in: 3600 }))
        return
      }
      res.setHeader('Content-Type', 'application/json')
      res.setHeader('Access-Control-Allow-Credentials', 'true')
      res.end(JSON.stringify({ url: req.url, headers: req.headers }))
    })
    await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
  })
  afterAll(() => {
    server?.closeAllConnections()
    server?.close()
  })

  async function start(): Promise<{ bridge: Bridge; page: Page }> {
    const bridge = await bridges.start()
    const page = await bridge.open('main', async (p) => {
      await p.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: bridge.origin })
    })
    await page.waitForFunction(() => (globalThis as WithStore).__zembraStore?.getState().loaded)
    return { bridge, page }
  }

  it('Export formatted masks the secret variable and the token in the echoed body, not a harmless header', async () => {
    const { page } = await start()
    await page.evaluate(
      async ([url, apiKey, bearer]) => {
        const s = (globalThis as WithStore).__zembraStore.getState()
        s.setGlobals([{ id: 'g1', key: 'apiKey', value: apiKey, enabled: true, secret: true }])
        s.newTab()
        const tabId = (globalThis as WithStore).__zembraStore.getState().activeTabId!
        s.updateDraft(tabId, (d) => ({
          ...d,
          method: 'GET',
          url,
          headers: [{ id: 'h1', key: 'X-Trace', value: 'k={{apiKey}}', enabled: true }],
          auth: { ...d.auth, type: 'bearer', token: bearer, prefix: 'Bearer' },
        }))
        await s.send(tabId)
      },
      [`${base}/anything?note={{apiKey}}`, apiKey, bearer] as const,
    )
    await page.waitForSelector('.response .status-pill')
    await page.evaluate(() => navigator.clipboard.writeText(''))
    await page.getByTitle(/^Export formatted/).click()
    const read = () => page.evaluate(() => navigator.clipboard.readText())
    await expect.poll(read, { timeout: 10_000 }).toContain('### Response')
    const shared = await read()
    // The echo holds both secrets, so unmasked they would stand in the body.
    expect(shared).toContain('"x-trace": "k=••••••••"')
    expect(shared).toContain('"authorization": "Bearer ••••••••"')
    expect(shared).not.toContain(apiKey)
    expect(shared).not.toContain(bearer)
    expect(shared).toContain('access-control-allow-credentials: true')
  })

  it('history.json keeps the request without its OAuth 2.0 tokens, and the reopened request fetches one again', async () => {
    const { bridge, page } = await start()
    const reopened = await page.evaluate(
      async ([url, tokenUrl]) => {
        const store = (globalThis as WithStore).__zembraStore
        const s = store.getState()
        s.newTab()
        const tabId = store.getState().activeTabId!
        const oauth2 = { grant: 'client_credentials', tokenUrl, clientId: 'app', accessToken: 'at-live-777', refreshToken: 'rt-live-888', expiresAt: Date.now() + 3_600_000 }
        s.updateDraft(tabId, (d) => ({ ...d, method: 'GET', url, auth: { ...d.auth, type: 'oauth2', oauth2 } }))
        await s.send(tabId)
        store.getState().openHistory(store.getState().history[0].id)
        const again = store.getState().activeTabId!
        await store.getState().send(again)
        const r = store.getState().responses[again]
        return { body: r.response?.bodyText ?? r.error, token: store.getState().tabs.find((t) => t.id === again)!.draft.auth.oauth2?.accessToken }
      },
      [`${base}/anything`, `${base}/token`] as const,
    )
    expect(reopened.token).toMatch(/^fresh-/)
    expect(JSON.parse(reopened.body!).headers.authorization).toBe(`Bearer ${reopened.token}`)
    await expect.poll(() => bridge.readStore('history') ?? '', { timeout: 10_000 }).toMatch(/"at":.*"at":/s)
    const history = bridge.readStore('history')!
    for (const token of ['at-live-777', 'rt-live-888', reopened.token!]) expect(history).not.toContain(token)
  })
})
