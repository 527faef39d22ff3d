import http from 'node:http'
import type { AddressInfo } from 'node:net'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { AppStore } from '../../ui/store/state'
import { bridgePerTest } from './bridge-per-test'
import { browserMissing } from './harness'

type WithStore = typeof globalThis & { __zembraStore: { getState(): AppStore } }

interface Received {
  method: string
  url: string
  headers: http.IncomingHttpHeaders
  body: string
}

// What the page's store holds of the active tab.
const activeDraft = (page: Page) =>
  page.evaluate(() => {
    const s = (globalThis as WithStore).__zembraStore.getState()
    const tab = s.tabs.find((t) => t.id === s.activeTabId)!
    return { tabId: tab.id, draft: tab.draft, response: s.responses[tab.id] ?? null, version: s.appInfo?.version ?? '' }
  })

const subTab = (page: Page, label: string) => page.getByRole('tab', { name: new RegExp(`^${label}`) }).click()

describe.skipIf(browserMissing())('the request editor', () => {
  const bridges = bridgePerTest()
  let server: http.Server
  let port = 0
  const received: Received[] = []
  // Answers of /hold, kept back until the test lets them go.
  const held: http.ServerResponse[] = []

  beforeAll(async () => {
    // An echo server on loopback that keeps every request it gets, exactly as it got it.
    server = http.createServer((req, res) => {
      const chunks: Buffer[] = []
      req.on('data', (c: Buffer) => chunks.push(c))
      req.on('end', () => {
        received.push({ method: req.method!, url: req.url!, headers: req.headers, body: Buffer.concat(chunks).toString('utf8') })
        if (req.url === '/hold') {
          held.push(res)
          return
        }
        res.setHeader('Content-Type', 'application/json')
        // A token endpoint whose tokens are good for 29 s only.
        if (req.url === '/token') res.end(JSON.stringify({ access_token: 'tok-0123456789-abcdefghij', token_type: 'Bearer', expires_in: 29 }))
        else res.end('{"ok":true}')
      })
    })
    await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
    port = (server.address() as AddressInfo).port
  })
  afterAll(() => {
    server?.closeAllConnections()
    server?.close()
  })

  const openNewTab = async () => {
    const bridge = await bridges.start()
    const page = await bridge.open('main')
    await page.waitForSelector('.request-editor')
    // The variable the URL and the body refer to.
    await page.evaluate((port) => {
      const s = (globalThis as WithStore).__zembraStore.getState()
      s.setGlobals([{ id: 'g1', key: 'host', value: `127.0.0.1:${port}`, enabled: true }])
    }, port)
    await page.keyboard.press('Control+t')
    await page.waitForFunction(() => {
      const s = (globalThis as WithStore).__zembraStore.getState()
      return s.tabs.find((t) => t.id === s.activeTabId)?.draft.url === ''
    })
    return page
  }

  it('a new tab takes the caret into its URL field, from either shortcut and from the tab bar', async () => {
    const page = await openNewTab()
    const typedInto = async (text: string) => {
      await page.keyboard.type(text)
      await expect.poll(async () => (await activeDraft(page)).draft.url).toBe(text)
    }
    await typedInto('http://{{host}}/from-mod-t')
    await page.keyboard.press('Control+n')
    await typedInto('http://{{host}}/from-mod-n')
    await page.click('.tab-new')
    await typedInto('http://{{host}}/from-the-button')
    // Each tab kept what was typed into it.
    const tabs = await page.evaluate(() => (globalThis as WithStore).__zembraStore.getState().tabs.map((t) => t.draft.url))
    expect(tabs.slice(-3)).toEqual(['http://{{host}}/from-mod-t', 'http://{{host}}/from-mod-n', 'http://{{host}}/from-the-button'])
  })

  it('Beautify lays out a GraphQL query and keeps its comments; a query that does not parse stays with a toast', async () => {
    const page = await openNewTab()
    await subTab(page, 'Body')
    await page.selectOption('select[aria-label="Body type"]', 'graphql')
    await page.waitForSelector('.gql-query .cm-content')
    const setQuery = (query: string) =>
      page.evaluate((query) => {
        const s = (globalThis as WithStore).__zembraStore.getState()
        s.updateDraft(s.activeTabId!, (d) => ({ ...d, body: { ...d.body, graphql: { ...d.body.graphql, query, variables: '{"id":1}' } } }))
      }, query)
    await setQuery('# list users\nquery Users { users { id } } # end')
    await page.getByRole('button', { name: 'Beautify' }).click()
    const laidOut = '# list users\nquery Users {\n  users {\n    id\n  }\n} # end\n'
    await expect.poll(async () => (await activeDraft(page)).draft.body.graphql.query).toBe(laidOut)
    expect((await page.locator('.gql-query .cm-content').innerText()).trimEnd()).toBe(laidOut.trimEnd())
    expect((await activeDraft(page)).draft.body.graphql.variables).toBe('{\n  "id": 1\n}')

    await setQuery('query { users { id ')
    await page.getByRole('button', { name: 'Beautify' }).click()
    await page.getByText('Query has syntax errors, so it was left as is').waitFor()
    expect((await activeDraft(page)).draft.body.graphql.query).toBe('query { users { id ')
  })

  it('Tab leaves the URL field both ways (an open completion list takes it); a script editor indents with Tab, and Escape then Tab leaves it', async () => {
    const page = await openNewTab()
    const focusedText = () => page.evaluate(() => (document.activeElement as HTMLElement | null)?.innerText?.trim() ?? null)
    const inside = (selector: string) => page.evaluate((sel) => document.activeElement?.closest(sel) !== null, selector)
    const draftUrl = () =>
      page.evaluate(() => {
        const s = (globalThis as WithStore).__zembraStore.getState()
        return s.tabs.find((t) => t.id === s.activeTabId)?.draft.url
      })

    await page.locator('.url-editor .cm-content').focus()
    await page.keyboard.type('{{ho')
    await page.locator('.cm-tooltip-autocomplete').waitFor()
    // The list takes no key in its first 75 ms, so that a key pressed as it opens picks nothing.
    await page.waitForTimeout(200)
    await page.keyboard.press('Tab')
    await expect.poll(draftUrl).toBe('{{host}}')
    expect(await inside('.url-editor')).toBe(true)
    await page.keyboard.press('End')
    await page.keyboard.type('/x')
    await page.keyboard.press('Tab')
    expect(await focusedText()).toBe('Send')
    // The Send button, filled with the accent, shows a ring of another colour.
    const ring = await page.evaluate(() => {
      const el = document.activeElement as HTMLElement
      const cs = getComputedStyle(el)
      return { visible: el.matches(':focus-visible'), style: cs.outlineStyle, width: cs.outlineWidth, differs: cs.outlineColor !== cs.backgroundColor }
    })
    expect(ring).toEqual({ visible: true, style: 'solid', width: '2px', differs: true })
    await page.keyboard.press('Shift+Tab')
    expect(await inside('.url-editor')).toBe(true)
    await page.keyboard.press('Shift+Tab')
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Method')
    // No key typed a tab into the URL.
    expect(await draftUrl()).toBe('{{host}}/x')

    await subTab(page, 'Scripts')
    const script = page.locator('.code-editor .cm-content').first()
    await script.focus()
    await page.keyboard.type('let a = 1')
    await page.keyboard.press('Tab')
    expect(await inside('.code-editor')).toBe(true)
    await expect.poll(() => script.textContent()).toBe('  let a = 1')
    await page.keyboard.press('Escape')
    await page.keyboard.press('Tab')
    expect(await inside('.code-editor')).toBe(false)
  })

  it('sends exactly the method, URL, headers and body it shows', async () => {
    const page = await openNewTab()
    await page.selectOption('.url-bar select.method', 'POST')
    await page.click('.url-bar .url-editor .cm-content')
    await page.keyboard.type('http://{{host}}/echo?a=1')
    await page.keyboard.press('Escape')

    // The query typed into the URL is in Params; a row added there goes into the URL.
    await subTab(page, 'Params')
    await expect.poll(() => page.locator('.kv-row:not(.ghost) .kv-key').evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value))).toEqual(['a'])
    await page.click('.kv-row.ghost .kv-key')
    await page.keyboard.type('b')
    await page.keyboard.press('Tab')
    await page.keyboard.type('two words')
    await expect.poll(async () => (await activeDraft(page)).draft.url).toBe('http://{{host}}/echo?a=1&b=two%20words')

    // A header typed into the ghost row goes on in the row it became.
    await subTab(page, 'Headers')
    await page.click('.kv-row.ghost .kv-key')
    await page.keyboard.type('X-Trace')
    await page.keyboard.press('Tab')
    await page.keyboard.type('abc: 123')

    await subTab(page, 'Auth')
    await page.selectOption('select[aria-label="Type"]', 'basic')
    await page.fill('input[aria-label="Username"]', 'ann')
    await page.fill('input[aria-label="Password"]', 's3cret-pass')

    await subTab(page, 'Body')
    await page.selectOption('select[aria-label="Body type"]', 'json')
    await page.click('.body-code .cm-content')
    await page.keyboard.insertText('{"id": 12345678901234567890, "from": "{{host}}"}')
    // Another mode and back keeps the text.
    await page.selectOption('select[aria-label="Body type"]', 'form')
    await page.selectOption('select[aria-label="Body type"]', 'json')
    const bodyShown = await page.locator('.body-code .cm-content').innerText()
    expect(bodyShown).toBe('{"id": 12345678901234567890, "from": "{{host}}"}')

    // What the Headers tab shows: the table, then the headers added automatically.
    await subTab(page, 'Headers')
    await page.waitForSelector('.auto-headers')
    const shownHeaders = await page.evaluate(() => {
      const rows = [...document.querySelectorAll('.kv-row:not(.ghost)')].map((row) => [
        (row.querySelector('.kv-key') as HTMLInputElement).value,
        (row.querySelector('.kv-value') as HTMLInputElement).value,
      ])
      const auto = [...document.querySelectorAll('.auto-header')].map((row) => [...row.children].map((c) => c.textContent))
      return [...rows, ...auto] as Array<[string, string]>
    })
    const { version } = await activeDraft(page)
    expect(shownHeaders).toEqual([
      ['X-Trace', 'abc: 123'],
      ['Authorization', 'Basic YW5u••••'],
      ['Content-Type', 'application/json'],
      ['User-Agent', `Zembra/${version}`],
    ])
    const urlShown = await page.locator('.url-bar .url-editor .cm-content').innerText()

    const before = received.length
    await page.click('.url-bar button.send')
    await expect.poll(() => received.length).toBe(before + 1)
    const got = received[before]
    const host = `127.0.0.1:${port}`
    expect(got.method).toBe(await page.locator('.url-bar select.method').inputValue())
    expect(`http://${host}${got.url}`).toBe(urlShown.replace('{{host}}', host))
    expect(got.body).toBe(bodyShown.replace('{{host}}', host))
    expect(got.headers['x-trace']).toBe('abc: 123')
    expect(got.headers['content-type']).toBe('application/json')
    expect(got.headers['user-agent']).toBe(`Zembra/${version}`)
    expect(got.headers.authorization).toBe(`Basic ${Buffer.from('ann:s3cret-pass').toString('base64')}`)
    expect(got.headers.authorization!.startsWith('Basic YW5u')).toBe(true)
    // The page never shows the password or the whole credential.
    expect(await page.locator('body').innerText()).not.toContain(got.headers.authorization!.slice(6))
    await expect.poll(async () => (await activeDraft(page)).response?.status).toBe('done')
  })

  it('a send cancelled or answered under a still pointer has the page look again at what the pointer is over: Send, with its title', async () => {
    const page = await openNewTab()
    await page.click('.url-bar .url-editor .cm-content')
    await page.keyboard.type('http://{{host}}/hold')
    await page.keyboard.press('Escape')
    const button = page.locator('.url-bar button.send')
    const sendTitle = await button.getAttribute('title')
    expect(sendTitle).toMatch(/^Send \((Ctrl\+|⌘)Enter\)$/)
    // The buttons the page has seen the pointer come over. The webview reads a tooltip only when
    // it looks again at what is under the pointer, which is when the page hears of it.
    await page.evaluate(() => {
      const over: string[] = []
      Object.assign(globalThis, { __over: over })
      document.addEventListener('mouseover', (e) => over.push((e.target as Element).closest('button')?.innerText.trim() ?? ''))
    })
    const cameOver = () => page.evaluate(() => (globalThis as typeof globalThis & { __over: string[] }).__over.splice(0))
    // What is under the pointer (the button's middle, where the clicks leave it) and the title
    // its tooltip is read from.
    const box = (await button.boundingBox())!
    const pointedAt = () =>
      page.evaluate(({ x, y }) => {
        const el = document.elementFromPoint(x, y)
        return { text: el?.closest('button')?.innerText.trim(), title: el?.closest('[title]')?.getAttribute('title') }
      }, { x: box.x + box.width / 2, y: box.y + box.height / 2 })
    const seenOver = async (text: string) => {
      const seen: string[] = []
      await expect
        .poll(async () => {
          seen.push(...(await cameOver()))
          return seen
        })
        .toContain(text)
    }

    const sendHeld = async () => {
      const before = held.length
      await button.click()
      await expect.poll(() => held.length).toBe(before + 1)
      await expect.poll(pointedAt).toEqual({ text: 'Cancel', title: 'Cancel request' })
      await seenOver('Cancel')
      return held[before]
    }
    await sendHeld()
    await button.click()
    await expect.poll(async () => (await activeDraft(page)).response?.status).toBe('error')
    await expect.poll(pointedAt).toEqual({ text: 'Send', title: sendTitle })
    await seenOver('Send')

    const answer = await sendHeld()
    answer.end('{"ok":true}')
    await expect.poll(async () => (await activeDraft(page)).response?.status).toBe('done')
    await expect.poll(pointedAt).toEqual({ text: 'Send', title: sendTitle })
    await seenOver('Send')
  })

  it('a key typed into one header row leaves the other rows as they were', async () => {
    const page = await openNewTab()
    await subTab(page, 'Headers')
    for (const name of ['X-One', 'X-Two']) {
      await page.click('.kv-row.ghost .kv-key')
      await page.keyboard.type(name)
    }
    await expect.poll(async () => (await activeDraft(page)).draft.headers.map((h) => h.key)).toEqual(['X-One', 'X-Two'])
    // Every change to the elements of the second row and of the ghost row from now on.
    await page.evaluate(() => {
      const touched: string[] = []
      Object.assign(globalThis, { __touched: touched })
      const observer = new MutationObserver((list) => list.forEach((m) => touched.push(`${(m.target as Element).className} ${m.type} ${m.attributeName ?? ''}`)))
      for (const row of [...document.querySelectorAll('.request-headers .kv-row')].slice(1))
        observer.observe(row, { attributes: true, childList: true, characterData: true, subtree: true })
    })
    await page.click('.request-headers .kv-row:not(.ghost) >> nth=0 >> .kv-value')
    await page.keyboard.type('1, 2')
    await expect.poll(async () => (await activeDraft(page)).draft.headers.map((h) => [h.key, h.value])).toEqual([
      ['X-One', '1, 2'],
      ['X-Two', ''],
    ])
    expect(await page.evaluate(() => (globalThis as typeof globalThis & { __touched: string[] }).__touched)).toEqual([])
  })

  it('a pasted cURL command replaces the draft, Enter sends it, and a bearer header of the table wins', async () => {
    const page = await openNewTab()
    const command = `curl -X PUT 'http://127.0.0.1:${port}/c?x=1' -H 'X-A: 1' -H 'Content-Type: text/plain' --data-raw 'hi there'`
    await page.click('.url-bar .url-editor .cm-content')
    await page.evaluate((text) => {
      const data = new DataTransfer()
      data.setData('text/plain', text)
      document.querySelector('.url-bar .url-editor .cm-content')!.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
    }, command)
    await expect.poll(async () => (await activeDraft(page)).draft.method).toBe('PUT')
    await expect.poll(() => page.locator('.toast').allInnerTexts()).toContain('Imported cURL command')
    expect((await activeDraft(page)).draft.url).toBe(`http://127.0.0.1:${port}/c?x=1`)

    // Bearer auth, overridden by the request's own "authorization" header.
    await subTab(page, 'Auth')
    await page.selectOption('select[aria-label="Type"]', 'bearer')
    await page.fill('input[aria-label="Token"]', 'tok-from-auth-1234')
    await subTab(page, 'Headers')
    await expect.poll(() => page.locator('.auto-header').allInnerTexts()).toContainEqual(expect.stringContaining('Bearer tok-••••'))
    await page.click('.kv-row.ghost .kv-key')
    await page.keyboard.type('authorization')
    await page.keyboard.press('Tab')
    await page.keyboard.type('Token own')
    await expect.poll(() => page.locator('.auto-header').allInnerTexts()).not.toContainEqual(expect.stringContaining('Authorization'))

    const before = received.length
    await page.click('.url-bar .url-editor .cm-content')
    await page.keyboard.press('End')
    await page.keyboard.press('Enter')
    await expect.poll(() => received.length).toBe(before + 1)
    const got = received[before]
    expect([got.method, got.url, got.body]).toEqual(['PUT', '/c?x=1', 'hi there'])
    expect(got.headers['x-a']).toBe('1')
    expect(got.headers.authorization).toBe('Token own')
  })

  it('gets an OAuth 2.0 token from the token endpoint, shows it as expiring, and sends with it', async () => {
    const page = await openNewTab()
    await page.click('.url-bar .url-editor .cm-content')
    await page.keyboard.type('http://{{host}}/with-token')
    await page.keyboard.press('Escape')
    await subTab(page, 'Auth')
    await page.selectOption('select[aria-label="Type"]', 'oauth2')
    await expect.poll(() => page.locator('.token-box').getAttribute('class')).toBe('token-box none')
    await page.selectOption('select[aria-label="Grant type"]', 'client_credentials')
    await page.fill('input[aria-label="Access token URL"]', 'http://{{host}}/token')
    await page.fill('input[aria-label="Client ID"]', 'app')
    await page.fill('input[aria-label="Client secret"]', 'app-secret')

    const before = received.length
    await page.getByRole('button', { name: 'Get new access token', exact: true }).click()
    await expect.poll(() => page.locator('.toast').allInnerTexts()).toContain('Got a new access token')
    const asked = received[before]
    expect([asked.method, asked.url]).toEqual(['POST', '/token'])
    expect(new URLSearchParams(asked.body).get('grant_type')).toBe('client_credentials')
    expect(asked.headers.authorization).toBe(`Basic ${Buffer.from('app:app-secret').toString('base64')}`)

    // 29 s left: within the 30 s margin, so the box says expired while the text counts down.
    expect(await page.locator('.token-box').getAttribute('class')).toBe('token-box expired')
    expect(await page.locator('.token-expiry').innerText()).toMatch(/^Expires in (29|28|27) s$/)
    expect(await page.locator('.token-value').innerText()).toBe('tok-01••••••••ghij')

    await page.click('.url-bar button.send')
    await expect.poll(() => received.filter((r) => r.url === '/with-token').length).toBe(1)
    // Sending renews an expired token of a direct grant first, then uses the new one.
    expect(received.filter((r) => r.url === '/token').length).toBe(2)
    expect(received.find((r) => r.url === '/with-token')!.headers.authorization).toBe('Bearer tok-0123456789-abcdefghij')
  })

  it('the divider stops at 15 % and 85 %, saves the ratio, and a double-click evens the split', async () => {
    const page = await openNewTab()
    const split = (await page.locator('.split').boundingBox())!
    const divider = (await page.locator('.divider').boundingBox())!
    const ratio = () => page.evaluate(() => (globalThis as WithStore).__zembraStore.getState().settings.splitRatio)
    const paneWidth = () => page.locator('.request-pane').evaluate((el) => el.getBoundingClientRect().width)

    await page.mouse.move(divider.x + divider.width / 2, divider.y + divider.height / 2)
    await page.mouse.down()
    await page.mouse.move(split.x + 2, divider.y + 10, { steps: 4 })
    expect(await page.evaluate(() => [...document.body.classList])).toEqual(expect.arrayContaining(['dragging', 'dragging-h']))
    await page.mouse.up()
    expect(await page.evaluate(() => document.body.classList.contains('dragging'))).toBe(false)
    expect(await ratio()).toBeCloseTo(0.15)
    expect(await paneWidth()).toBeCloseTo(split.width * 0.15, 0)

    const moved = (await page.locator('.divider').boundingBox())!
    await page.mouse.move(moved.x, moved.y + 10)
    await page.mouse.down()
    await page.mouse.move(split.x + split.width - 1, moved.y + 10, { steps: 4 })
    await page.mouse.up()
    expect(await ratio()).toBeCloseTo(0.85)

    await page.locator('.divider').dblclick()
    expect(await ratio()).toBe(0.5)
    expect(await paneWidth()).toBeCloseTo(split.width * 0.5, 0)
  })
})
