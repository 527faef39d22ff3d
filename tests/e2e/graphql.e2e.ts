// The GraphQL pane and the scripts editor in Chromium, on a page of their own (graphql-page/)
// with the window's real store over the real bridge host: introspection goes out through the
// native send to a real GraphQL server on loopback.
import { ApolloServer, HeaderMap } from '@apollo/server'
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import { fileURLToPath } from 'node:url'
import { chromium, type Browser, type Page } from 'playwright-core'
import type { RollupOutput } from 'rollup'
import { build } from 'vite'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Request } from '../../ui/model/records'
import type { AppStore } from '../../ui/store/state'
import { Bridge, browserMissing } from './harness'

type WithStore = typeof globalThis & { __zembraStore: { getState(): AppStore } }

const pageRoot = fileURLToPath(new URL('./graphql-page/', import.meta.url))

async function buildPage(): Promise<Map<string, string | Uint8Array>> {
  const result = await build({
    configFile: false,
    root: pageRoot,
    logLevel: 'warn',
    esbuild: { jsx: 'automatic' },
    worker: { format: 'es' },
    build: { write: false, target: 'es2022', minify: false, modulePreload: { polyfill: false }, assetsInlineLimit: 0 },
  })
  const output = (Array.isArray(result) ? result[0] : result) as RollupOutput
  return new Map(output.output.map((o) => [o.fileName, o.type === 'chunk' ? o.code : o.source]))
}

const typeDefs = `#graphql
  "Someone who uses the service."
  type User {
    id: ID!
    "The name shown to others."
    name: String
    nick: String @deprecated(reason: "Use name.")
    friends(first: Int = 10): [User!]!
  }
  type Query {
    "One user by id."
    user(id: ID!): User
    users: [User!]!
  }
`
const alice = { id: '1', name: 'Alice', nick: 'al', friends: [] }
const resolvers = { Query: { user: () => alice, users: () => [alice] } }

/** What reached the GraphQL server. */
interface Arrival {
  path: string
  authorization: string | undefined
  introspection: boolean
}

/**
 * Two real GraphQL servers behind one loopback listener: "/open/…" answers only requests with an
 * Authorization header (else 401 with a JSON body that holds no `errors`), "/locked/…" has
 * introspection turned off.
 */
async function graphqlServers() {
  const open = new ApolloServer({ typeDefs, resolvers, introspection: true })
  const locked = new ApolloServer({ typeDefs, resolvers, introspection: false })
  await Promise.all([open.start(), locked.start()])
  const arrivals: Arrival[] = []
  const server = http.createServer((req, res) => {
    const chunks: Buffer[] = []
    req.on('data', (c: Buffer) => chunks.push(c))
    req.on('end', async () => {
      const url = new URL(req.url ?? '/', 'http://127.0.0.1')
      const text = Buffer.concat(chunks).toString('utf8')
      arrivals.push({ path: url.pathname, authorization: req.headers.authorization, introspection: text.includes('__schema') })
      const target = url.pathname.startsWith('/open/') ? open : url.pathname.startsWith('/locked/') ? locked : null
      if (!target) return res.writeHead(404).end()
      if (target === open && !req.headers.authorization) {
        res.writeHead(401, { 'Content-Type': 'application/json' })
        return res.end('{"message":"Unauthorized"}')
      }
      const headers = new HeaderMap()
      for (const [name, value] of Object.entries(req.headers)) if (typeof value === 'string') headers.set(name, value)
      const reply = await target.executeHTTPGraphQLRequest({
        httpGraphQLRequest: { method: req.method ?? 'POST', headers, search: url.search, body: text ? JSON.parse(text) : undefined },
        context: async () => ({}),
      })
      res.writeHead(reply.status ?? 200, Object.fromEntries(reply.headers))
      if (reply.body.kind === 'complete') res.end(reply.body.string)
      else {
        for await (const chunk of reply.body.asyncIterator) res.write(chunk)
        res.end()
      }
    })
  })
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
  return {
    arrivals,
    base: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    stop: async () => {
      server.closeAllConnections()
      server.close()
      await Promise.all([open.stop(), locked.stop()])
    },
  }
}

/**
 * Chromium as the harness starts it, except that the page's own connections to loopback are not
 * checked as a public page's would be: the page comes from the test (a fulfilled response has no
 * address), though at the bridge's origin, and its WebSocket goes to the bridge on loopback.
 */
const launchBrowser = () =>
  chromium.launch({
    executablePath: process.env.ZEMBRA_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--no-first-run', '--disable-quic', '--disable-sync', '--disable-features=LocalNetworkAccessChecks'],
  })

const row = (key: string, value: string) => ({ id: `${key}-row`, key, value, enabled: true })

/** Opens a tab holding a GraphQL request to `url` and shows it. */
const openGraphqlTab = (page: Page, url: string, fields: Partial<Request> = {}) =>
  page.evaluate(
    ({ url, fields }) => {
      const s = (globalThis as WithStore).__zembraStore.getState()
      s.newTab()
      const tabId = (globalThis as WithStore).__zembraStore.getState().activeTabId!
      s.updateDraft(tabId, (d) => ({
        ...d,
        method: 'POST',
        url,
        ...fields,
        body: { ...d.body, mode: 'graphql', graphql: { query: '', variables: '' } },
      }))
      return tabId
    },
    { url, fields },
  )

const draftOf = (page: Page, tabId: string) =>
  page.evaluate((id) => (globalThis as WithStore).__zembraStore.getState().tabs.find((t) => t.id === id)!.draft, tabId)

/** Clicks the middle of the first occurrence of `word` in the element's text, with `modifiers`. */
async function clickWord(page: Page, selector: string, word: string, modifiers: Array<'Control' | 'Meta'> = []) {
  const box = await page.evaluate(
    ([selector, word]) => {
      const root = document.querySelector(selector)!
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT)
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.textContent!.indexOf(word)
        if (at < 0) continue
        const range = document.createRange()
        range.setStart(node, at)
        range.setEnd(node, at + word.length)
        const r = range.getBoundingClientRect()
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 }
      }
      throw new Error(`no "${word}" in ${selector}`)
    },
    [selector, word] as const,
  )
  for (const m of modifiers) await page.keyboard.down(m)
  await page.mouse.click(box.x, box.y)
  for (const m of modifiers) await page.keyboard.up(m)
}

const schemaState = '#gql .gql-schema'
const query = '#gql .gql-query .cm-content'
const options = (page: Page) => page.locator('.cm-tooltip-autocomplete li').allTextContents()

/**
 * Presses Enter on the completion list once the list takes it, with the option starting with
 * `label` chosen. A list refuses Enter while a query of the editor is still pending (it is then
 * drawn with the class "cm-tooltip-autocomplete-disabled") and for 75 ms after it opened (the
 * editor's guard against a key meant for the text); the Enter it refuses goes into the text as
 * a line break. The list is seen open for longer than that from the first look at it, which
 * comes after it opened.
 */
async function acceptCompletion(page: Page, label: string) {
  await page.waitForFunction(
    (label) => {
      const list = document.querySelector('.cm-tooltip-autocomplete')
      if (!list || list.classList.contains('cm-tooltip-autocomplete-disabled')) return false
      if (!list.querySelector('li[aria-selected]')?.textContent?.startsWith(label)) return false
      const g = globalThis as { __listsSeen?: WeakMap<Element, number> }
      const seen = (g.__listsSeen ??= new WeakMap())
      if (!seen.has(list)) seen.set(list, Date.now())
      return Date.now() - seen.get(list)! > 75
    },
    label,
    { polling: 20 },
  )
  await page.keyboard.press('Enter')
}

describe.skipIf(browserMissing())('the GraphQL pane and the scripts editor in Chromium', () => {
  let browser: Browser
  let bridge: Bridge
  let page: Page
  let servers: Awaited<ReturnType<typeof graphqlServers>>

  // Building the page takes seconds, many more on a loaded machine; the bound only proves that
  // nothing hangs.
  beforeAll(async () => {
    let files: Map<string, string | Uint8Array>
    ;[browser, files, servers] = await Promise.all([launchBrowser(), buildPage(), graphqlServers()])
    bridge = await Bridge.start(browser)
    // The page is served at the bridge's own origin, which alone may talk to it; its WebSocket
    // goes to the bridge itself.
    page = await bridge.open('main', async (p) => {
      await p.route(`${bridge.origin}/**`, (route) => {
        const path = new URL(route.request().url()).pathname.slice(1) || 'index.html'
        const body = files.get(path)
        if (body === undefined) return route.fulfill({ status: 404, body: '' })
        const contentType = path.endsWith('.html') ? 'text/html' : path.endsWith('.js') ? 'text/javascript' : path.endsWith('.css') ? 'text/css' : 'application/octet-stream'
        return route.fulfill({ body: typeof body === 'string' ? body : Buffer.from(body), contentType })
      })
    })
    await page.waitForFunction(() => (globalThis as WithStore).__zembraStore?.getState().loaded, undefined, { polling: 50 })
  }, 240_000)
  afterAll(async () => {
    await bridge?.stop()
    await browser?.close()
    await servers?.stop()
  })

  it('loads the schema by itself with the request headers, completes from it and shows it in the docs', async () => {
    await openGraphqlTab(page, `${servers.base}/open/a?first=1`, { headers: [row('Authorization', 'Bearer t0ken')] })
    await expect.poll(() => page.locator(schemaState).textContent(), { timeout: 15000 }).toMatch(/^ Schema: \d+ types · just now$/)
    expect(await page.locator(schemaState).getAttribute('class')).toBe('gql-schema ready')
    const introspections = servers.arrivals.filter((a) => a.path === '/open/a' && a.introspection)
    expect(introspections).toEqual([{ path: '/open/a', authorization: 'Bearer t0ken', introspection: true }])
    // Nothing of it reached the console.
    expect(await page.evaluate(() => (globalThis as WithStore).__zembraStore.getState().console.length)).toBe(0)
    await expect.poll(() => page.locator('#gql .gql-load').textContent()).toBe('Refresh')

    // Completion from the schema.
    await page.click(query)
    await page.keyboard.type('{ us')
    await expect.poll(() => options(page)).toEqual(expect.arrayContaining([expect.stringContaining('user'), expect.stringContaining('users')]))
    await page.keyboard.press('Escape')
    await page.keyboard.type('er(id: "1") { name }')
    await expect.poll(async () => (await draftOf(page, (await page.evaluate(() => (globalThis as WithStore).__zembraStore.getState().activeTabId!)))).body.graphql.query).toContain('{ user(id: "1") { name }')

    // The docs: start page, a type, the search.
    const docs = page.locator('#gql .gql-docs')
    await page.click('#gql .gql-docs-toggle')
    await expect.poll(() => docs.textContent()).toContain('query: Query')
    expect(await docs.textContent()).toMatch(/All types \(\d+\)/)
    await docs.getByRole('button', { name: 'Query', exact: true }).first().click()
    await expect.poll(() => docs.locator('.gql-field[data-field="user"]').textContent()).toBe('user(id: ID!): UserOne user by id.')
    await docs.locator('.gql-search').fill('user')
    const results = await docs.locator('.gql-result').allTextContents()
    expect(results).toEqual(expect.arrayContaining(['User', 'Query.user', 'Query.users']))
    await docs.getByRole('button', { name: 'Query.user', exact: true }).click()
    await expect.poll(() => docs.locator('.gql-field.hl').getAttribute('data-field')).toBe('user')
    expect(await docs.locator('.gql-back').textContent()).toBe('‹ Query')

    // Ctrl-click on a field in the query opens its parent type with the field highlighted.
    await page.click('#gql .gql-docs-toggle')
    await clickWord(page, query, 'name', ['Control'])
    await expect.poll(() => docs.locator('.gql-field.hl').getAttribute('data-field')).toBe('name')
    expect(await docs.locator('.gql-title').first().textContent()).toBe('type User')
    expect(await docs.locator('.gql-field[data-field="nick"] .gql-deprecated').getAttribute('title')).toBe('Use name.')
    expect(await docs.locator('.gql-field[data-field="friends"]').textContent()).toContain('friends(first: Int = 10): [User!]!')
  })

  it('shows the server errors when introspection is off', async () => {
    await openGraphqlTab(page, `${servers.base}/locked/a`)
    await expect.poll(() => page.locator(schemaState).textContent(), { timeout: 15000 }).toMatch(
      /^Schema unavailable: Introspection failed: .*introspection/i,
    )
    expect(await page.locator(schemaState).getAttribute('class')).toBe('gql-schema error')
    expect(await page.locator('#gql .gql-docs-toggle').isDisabled()).toBe(true)
  })

  it('with automatic loading off sends nothing until "Load schema"; a 401 without errors has no schema', async () => {
    await page.evaluate(() => (globalThis as WithStore).__zembraStore.getState().updateSettings({ graphqlAutoFetch: false }))
    try {
      await openGraphqlTab(page, `${servers.base}/open/b`)
      await expect.poll(() => page.locator(schemaState).textContent()).toBe('Schema not loaded')
      // Twice the automatic delay: still nothing sent.
      await new Promise((ok) => setTimeout(ok, 1200))
      expect(servers.arrivals.filter((a) => a.path === '/open/b')).toEqual([])
      await page.getByRole('button', { name: 'Load schema' }).click()
      await expect.poll(() => page.locator(schemaState).textContent(), { timeout: 15000 }).toBe(
        'Schema unavailable: HTTP 401: no schema in response',
      )
      expect(await page.locator(schemaState).getAttribute('title')).toBe('HTTP 401: no schema in response')
    } finally {
      await page.evaluate(() => (globalThis as WithStore).__zembraStore.getState().updateSettings({ graphqlAutoFetch: true }))
    }
  })

  it('a failed refresh keeps the old schema for completion and the docs', async () => {
    const tabId = await openGraphqlTab(page, `${servers.base}/open/c`, { headers: [row('Authorization', 'Bearer t0ken')] })
    await expect.poll(() => page.locator(schemaState).textContent(), { timeout: 15000 }).toMatch(/^ Schema: /)
    // Without the header the server answers 401.
    await page.evaluate((id) => (globalThis as WithStore).__zembraStore.getState().updateDraft(id, (d) => ({ ...d, headers: [] })), tabId)
    await page.getByRole('button', { name: 'Refresh' }).click()
    await expect.poll(() => page.locator(schemaState).textContent(), { timeout: 15000 }).toBe('Refresh failed: HTTP 401: no schema in response')
    expect(servers.arrivals.filter((a) => a.path === '/open/c').map((a) => a.authorization)).toEqual(['Bearer t0ken', undefined])

    await page.click(query)
    await page.keyboard.type('{ users { fr')
    await expect.poll(() => options(page)).toEqual([expect.stringContaining('friends')])
    await page.keyboard.press('Escape')
    expect(await page.locator('#gql .gql-docs-toggle').isDisabled()).toBe(false)
  })

  it('scripts editor: typing completes the script API and a snippet lands after one blank line', async () => {
    const tabId = await openGraphqlTab(page, `${servers.base}/open/d`)
    const code = '#scripts .cm-content'
    // No scripts yet: the pre-request phase, with its snippets only.
    expect(await page.locator('#scripts .seg button.active').textContent()).toBe('Pre-request')
    const snippets = page.locator('#scripts .snippet')
    expect(await snippets.allTextContents()).toContain('Add a header')
    expect(await snippets.allTextContents()).not.toContain('Status code is 200')

    await page.click(code)
    await page.keyboard.type('insomnia.environment.')
    await expect.poll(() => options(page)).toEqual(
      expect.arrayContaining([expect.stringMatching(/^get/), expect.stringMatching(/^replaceIn/), expect.stringMatching(/^name/)]),
    )
    await page.keyboard.type('na')
    await expect.poll(() => options(page)).toEqual([expect.stringMatching(/^name/)])
    await acceptCompletion(page, 'name')
    await page.keyboard.type(';\n\n\n')
    await expect.poll(async () => (await draftOf(page, tabId)).scripts).toEqual({ pre: 'insomnia.environment.name;\n\n\n', post: '' })

    await snippets.getByText('Add a header', { exact: true }).click()
    await expect.poll(async () => (await draftOf(page, tabId)).scripts?.pre).toBe(
      "insomnia.environment.name;\n\npm.request.headers.upsert({ key: 'X-Request-Id', value: crypto.randomUUID() });\n",
    )
    // The editor shows the new text.
    await expect.poll(() => page.locator(code).textContent()).toContain('X-Request-Id')
    expect(await page.locator('#scripts .seg button').allTextContents()).toEqual(['Pre-request •', 'Post-response'])

    // "pm.test." offers nothing: the list that "pm.te" opened goes once the dot is typed (it
    // stays, greyed, until the editor's query for "pm.test." has answered). The snippet's
    // button has the focus: the editor takes it back first.
    await page.click(code)
    await page.keyboard.press('Control+End')
    await page.keyboard.type('pm.te')
    await expect.poll(() => options(page)).toContainEqual(expect.stringMatching(/^test/))
    await page.keyboard.type('st.')
    await expect.poll(() => page.locator('.cm-tooltip-autocomplete').count()).toBe(0)
    await expect.poll(async () => (await draftOf(page, tabId)).scripts?.pre).toMatch(/\npm\.test\.$/)

    await page.getByRole('button', { name: 'Post-response' }).click()
    expect(await page.locator('#scripts .scripts-hint').textContent()).toBe('Runs after the response arrives. Add tests with pm.test().')
    expect(await snippets.allTextContents()).toContain('Status code is 200')
    await snippets.getByText('Status code is 200', { exact: true }).click()
    await expect.poll(async () => (await draftOf(page, tabId)).scripts?.post).toBe(
      "pm.test('Status code is 200', () => {\n  pm.response.to.have.status(200);\n});\n",
    )
  })
})
