// Secrets that leave a request over the real bridge: a shared exchange whose server echoes the
// request's secrets back shows none of them, however the echo writes its JSON (httpbin's echo
// too), short ones are masked only where they stand, and the history file keeps no OAuth 2.0
// token.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process'
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Auth, Body } from '../../ui/model/records'
import type { AppStore } from '../../ui/store/state'
import { bridgePerTest } from './bridge-per-test'
import { browserMissing, type Bridge } from './harness'

type WithStore = typeof globalThis & { __zembraStore: { getState(): AppStore } }

const apiKey = 'sk-live-123456'
const bearer = 'tok-live-abcdef'
const jarCookie = 'jr-Vn3Lp6'

const python = '/usr/bin/python3'

const hex4 = (unit: string) => `\\u${unit.charCodeAt(0).toString(16).padStart(4, '0')}`

/** How echo services write a JSON string: as JavaScript does, with "\/" for "/" (PHP), with
 * \u escapes of non-ASCII characters (Python), or with every character a \u escape. */
const jsonStrings: Record<string, (text: string) => string> = {
  plain: (text) => JSON.stringify(text),
  slashes: (text) => JSON.stringify(text).replace(/\//g, '\\/'),
  ascii: (text) => JSON.stringify(text).replace(/[^\x00-\x7f]/g, hex4),
  every: (text) => `"${text.split('').map(hex4).join('')}"`,
}

/** The value as JSON text whose strings (member names too) are written by `string`. */
function writeJson(value: unknown, string: (text: string) => string): string {
  if (typeof value === 'string') return string(value)
  if (Array.isArray(value)) return `[${value.map((v) => writeJson(v, string)).join(',')}]`
  if (value && typeof value === 'object')
    return `{${Object.entries(value)
      .filter(([, v]) => v !== undefined)
      .map(([k, v]) => `${string(k)}:${writeJson(v, string)}`)
      .join(',')}}`
  return JSON.stringify(value)
}

/** Whether httpbin is missing on a developer's machine (in CI a missing httpbin fails). */
function httpbinMissing(): boolean {
  if (spawnSync(python, ['-c', 'import httpbin.core'], { stdio: 'ignore' }).status === 0) return false
  if (process.env.CI) throw new Error('httpbin is not installed for /usr/bin/python3 (run scripts/setup)')
  return true
}

/** httpbin on a loopback port it picks itself; it stops by itself after five minutes in any case. */
function startHttpbin(): Promise<{ base: string; child: ChildProcess }> {
  const child = spawn('/usr/bin/timeout', ['-s', 'KILL', '300', python, '-m', 'httpbin.core', '--host', '127.0.0.1', '--port', '0'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  return new Promise((ok, fail) => {
    let log = ''
    const read = (chunk: Buffer) => {
      log += chunk.toString()
      const running = /Running on (http:\/\/127\.0\.0\.1:\d+)/.exec(log)
      if (running) ok({ base: running[1], child })
    }
    child.stdout!.on('data', read)
    child.stderr!.on('data', read)
    child.on('exit', (code) => fail(new Error(`httpbin ended (${code}) before it listened:\n${log}`)))
  })
}

/** A request a test sends: its auth and body fields laid over the new draft's. */
interface Sent {
  method: string
  url: string
  headers?: Array<[string, string]>
  auth?: Partial<Auth>
  body?: Partial<Body>
}

/** Sets the globals (each one secret), sends the requests in turn, each from a new tab, and
 * gives the text of the last one's response. */
function sendFromNewTabs(page: Page, secrets: Record<string, string>, requests: Sent[]): Promise<string> {
  return page.evaluate(
    async ([secrets, requests]) => {
      const store = (globalThis as WithStore).__zembraStore
      store.getState().setGlobals(Object.entries(secrets).map(([key, value]) => ({ id: `g-${key}`, key, value, enabled: true, secret: true })))
      let text = ''
      for (const r of requests) {
        store.getState().newTab()
        const tabId = store.getState().activeTabId!
        store.getState().updateDraft(tabId, (d) => ({
          ...d,
          method: r.method,
          url: r.url,
          headers: (r.headers ?? []).map(([key, value], i) => ({ id: `h${i}`, key, value, enabled: true })),
          auth: { ...d.auth, ...r.auth },
          body: { ...d.body, ...r.body },
        }))
        await store.getState().send(tabId)
        text = store.getState().responses[tabId].response?.bodyText ?? ''
      }
      return text
    },
    [secrets, requests] as const,
  )
}

/** What Export formatted puts on the clipboard for the response the page shows. */
async function sharedText(page: Page): Promise<string> {
  await page.waitForSelector('.response .status-pill')
  await page.evaluate(() => navigator.clipboard.writeText(''))
  await page.getByTitle(/^Export formatted/).click()
  const read = () => page.evaluate(() => navigator.clipboard.readText())
  await expect.poll(read, { timeout: 10_000 }).toContain('### Response')
  return read()
}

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
      if (req.url === '/login') {
        res.setHeader('Set-Cookie', `jar=${jarCookie}; Path=/`)
        res.end('ok')
        return
      }
      // /echo/{style}: the URL as it arrived, that URL encoded once more (as a "next" link is),
      // the headers and the raw body, in JSON written in that style.
      const style = /^\/echo\/(\w+)/.exec(req.url ?? '')?.[1]
      if (style && jsonStrings[style]) {
        const chunks: Buffer[] = []
        req.on('data', (c: Buffer) => chunks.push(c))
        req.on('end', () => {
          res.setHeader('Content-Type', 'application/json')
          const next = encodeURIComponent(`http://127.0.0.1${req.url}`)
          res.end(writeJson({ url: req.url, next, headers: req.headers, data: Buffer.concat(chunks).toString('utf8') }, jsonStrings[style]))
        })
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
    await sendFromNewTabs(page, { apiKey }, [
      {
        method: 'GET',
        url: `${base}/anything?note={{apiKey}}`,
        headers: [['X-Trace', 'k={{apiKey}}']],
        auth: { type: 'bearer', token: bearer, prefix: 'Bearer' },
      },
    ])
    const shared = await sharedText(page)
    // The echo holds both secrets, so unmasked they would stand in the body.
    expect(shared).toContain('"x-trace": "k=••••••••"')
    expect(shared).toContain('"authorization": "Bearer ••••••••"')
    expect(shared).not.toContain(apiKey)
    expect(shared).not.toContain(bearer)
    expect(shared).toContain('access-control-allow-credentials: true')
  })

  // Secret variables for the query and the body (a blank, "/", "+", non-ASCII letters; a quote
  // and a backslash, which the raw body carries unescaped), one for a header (ASCII, as Node
  // reads header bytes as Latin-1), a cookie of the request and one of the jar.
  const query = 'Qz7/Kp9 ä+ö'
  const raw = 'bK9"z\\w/ä'
  const header = 'hK9/zQ7"w\\v'
  const cookie = 'ck-Wm4Rt8'
  it.each(Object.keys(jsonStrings))('Export formatted shows no secret of an echo that writes its JSON %s', async (style) => {
    const { page } = await start()
    // The login puts a cookie into the jar, which the echo request then carries too.
    const answer = await sendFromNewTabs(page, { query, raw, header }, [
      { method: 'GET', url: `${base}/login` },
      {
        method: 'POST',
        url: `${base}/echo/${style}?note={{query}}&page=2`,
        headers: [
          ['X-Trace', '{{header}}'],
          ['Cookie', `sid=${cookie}`],
          ['X-Plain', 'visible'],
        ],
        body: { mode: 'json', raw: '{"note":"{{query}}","raw":"{{raw}}"}' },
      },
    ])
    const secrets = [query, raw, header, cookie, jarCookie]
    const inner = (text: string) => jsonStrings[style](text).slice(1, -1)
    // The spellings the echo writes: a header or cookie as it came, the query in the URL (once
    // and twice encoded), the body escaped in the "data" string.
    const spellings = (v: string) => [v, inner(v), inner(JSON.stringify(v).slice(1, -1)), inner(encodeURIComponent(v)), inner(encodeURIComponent(encodeURIComponent(v)))]
    for (const secret of secrets) expect(spellings(secret).some((sp) => answer.includes(sp)), secret).toBe(true)
    const shared = await sharedText(page)
    for (const secret of secrets) for (const spelling of spellings(secret)) expect(shared, spelling).not.toContain(spelling)
    // Nothing the shell of a spelling leaves: no plain start of a secret.
    for (const start of ['Qz7', 'bK9', 'hK9', 'Wm4Rt8', 'Vn3Lp6']) expect(shared).not.toContain(start)
    expect(shared).toContain(`note = ••••••••\npage = 2`)
    expect(shared).toContain(`cookie: sid=••••••••`)
    expect(shared).toContain('x-plain: visible')
    expect(shared).toContain(inner('visible'))
  })

  it('Export formatted masks short secrets where they stand, garbles nothing else, and says so', async () => {
    const { page } = await start()
    await sendFromNewTabs(page, { pin: '1' }, [
      {
        method: 'GET',
        url: `${base}/echo/plain?page=1&p={{pin}}`,
        headers: [['X-Pin', '{{pin}}']],
        auth: { type: 'basic', username: 'ann', password: 'a' },
      },
    ])
    const shared = await sharedText(page)
    expect(shared).toContain('**Note:** Secrets shorter than 6 characters are masked only in the header, parameter or field that holds them.')
    expect(shared).toContain(`/echo/plain?page=1&p=••••••••\``)
    expect(shared).toContain('page = 1\np = ••••••••')
    expect(shared).toContain('x-pin: ••••••••')
    expect(shared).toContain('authorization: Basic ••••••••')
    expect(shared).toContain('"authorization": "Basic ••••••••"')
    expect(shared).not.toContain(btoa('ann:a'))
    expect(shared).toContain('HTTP/1.1')
    // No mask inside a word or a number.
    expect(shared).not.toMatch(/\w•|•\w/)
  })

  describe.skipIf(httpbinMissing())("against httpbin's echo", () => {
    let httpbin: { base: string; child: ChildProcess } | undefined
    beforeAll(async () => {
      httpbin = await startHttpbin()
    })
    afterAll(async () => {
      const child = httpbin?.child
      if (!child || child.exitCode !== null || child.signalCode !== null) return
      const ended = new Promise((ok) => child.once('exit', ok))
      // timeout hands the signal on to httpbin.
      child.kill('SIGTERM')
      await ended
    })

    const password = 'hunter2 s3cr3t/x&y=z'

    // httpbin answers with the query and the form read, the raw body as a JSON string ("data")
    // and the URL as it arrived ("url"): a password masked by its name stands in those as well.
    it.each<[string, Partial<Body>]>([
      ['a JSON body', { mode: 'json', raw: JSON.stringify({ user: 'al', password }) }],
      ['a form body', { mode: 'form', form: [{ id: 'f1', key: 'user', value: 'al', enabled: true }, { id: 'f2', key: 'password', value: password, enabled: true }] }],
    ])('Export formatted shows the password of %s and the query in no spelling', async (_, body) => {
      const { page } = await start()
      await page.evaluate(
        async ([url, body]) => {
          const s = (globalThis as WithStore).__zembraStore.getState()
          s.newTab()
          const tabId = (globalThis as WithStore).__zembraStore.getState().activeTabId!
          s.updateDraft(tabId, (d) => ({ ...d, method: 'POST', url, body: { ...d.body, ...body } }))
          await s.send(tabId)
        },
        [`${httpbin!.base}/anything?page=2&password=${encodeURIComponent(password)}`, body] as const,
      )
      const shared = await sharedText(page)
      // Unmasked, the echo would hold the password in each of these places.
      expect(shared).toContain('"data": ')
      expect(shared).toContain('"url": ')
      expect(shared).toContain('"password": "••••••••"')
      const spellings = [password, encodeURIComponent(password), new URLSearchParams({ p: password }).toString().slice(2), JSON.stringify(password).slice(1, -1)]
      for (const spelling of spellings) expect(shared).not.toContain(spelling)
      expect(shared).toContain('"user": "al"')
    })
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
