import { describe, expect, it } from 'vitest'
import type { HttpResponse } from '../api/wire'
import { newExample } from '../model/examples'
import type { Example } from '../model/records'
import { exampleAsResponse } from '../response/viewer-texts'
import type { ClipboardPage } from './copy-rich'
import { shareAsMarkdown } from './render'
import { buildShareDocument, type ShareInput } from './share-document'
import { jarUnreadableText, shareCopiedText, shareExchange, type ShareSecretsReader } from './share-exchange'

const noPlaces = { headers: [], params: [], fields: [] }

/** A page whose rich clipboard takes every item, the blobs awaited as a browser does. */
function page() {
  const written: string[] = []
  class Item {
    constructor(readonly items: Record<string, Blob | Promise<Blob>>) {}
  }
  const fake: ClipboardPage = {
    ClipboardItem: Item as unknown as typeof ClipboardItem,
    clipboard: {
      write: async (items: ClipboardItems) => {
        const item = items[0] as unknown as Item
        written.push(await (await item.items['text/plain']).text())
      },
      writeText: async (text: string) => void written.push(text),
    },
  }
  return { fake, written }
}

const exchange = (over: Partial<HttpResponse>, body = '{"ok":true}'): ShareInput => ({
  method: 'GET',
  url: 'http://127.0.0.1:8080/me',
  requestHeaders: [],
  requestBody: null,
  requestBodyMode: '',
  response: {
    status: 200,
    statusText: 'OK',
    httpVersion: 'HTTP/1.1',
    url: 'http://127.0.0.1:8080/me',
    headers: [['content-type', 'application/json']],
    requestHeaders: [],
    bodyText: body,
    bodyBase64: null,
    contentType: 'application/json',
    size: body.length,
    headersSize: 10,
    truncated: false,
    timeMs: 1,
    ttfbMs: 1,
    redirects: [],
    remoteAddr: null,
    viaProxy: false,
    ...over,
  },
  scripts: null,
  timed: true,
  name: null,
})

describe('shareExchange', () => {
  it('masks the cookies the send carried and the ones the answer set, without reading the jar', async () => {
    const { fake, written } = page()
    const asked: boolean[] = []
    const read: ShareSecretsReader = (_urls, withJar) => {
      asked.push(withJar)
      return { secrets: [], secretPlaces: noPlaces }
    }
    const input = exchange(
      { headers: [['set-cookie', 'sid=new-session-222; Path=/']], sentCookies: [['sid', 'old-session-111']] },
      '{"cookie":"sid=old-session-111","next":"new-session-222"}',
    )
    await shareExchange(input, {}, read, String, fake)
    expect(asked).toEqual([false])
    expect(written).toHaveLength(1)
    expect(written[0]).not.toMatch(/old-session|new-session/)
    expect(written[0]).toContain('set-cookie: sid=••••••••; Path=/')
  })

  it('copies nothing and says why once when the jar it needs cannot be read', async () => {
    const { fake, written } = page()
    let reads = 0
    const read: ShareSecretsReader = (_urls, withJar) => {
      reads++
      return withJar ? Promise.reject(new Error('Permission denied')) : { secrets: [], secretPlaces: noPlaces }
    }
    // An answer without a record of its cookies (a saved example): only the jar can tell.
    await expect(shareExchange(exchange({}), {}, read, (e) => (e as Error).message, fake)).rejects.toThrow(jarUnreadableText('Permission denied'))
    expect(reads).toBe(1)
    expect(written).toEqual([])
    // With masking off nothing is read and the exchange is copied as it is.
    await shareExchange(exchange({}), { maskSecrets: false }, read, String, fake)
    expect(reads).toBe(1)
    expect(written).toHaveLength(1)
  })

  it('copies the whole-body document of a long body, made in turns', async () => {
    const { fake, written } = page()
    const body = JSON.stringify({ items: Array.from({ length: 5000 }, (_, i) => ({ id: i, token: `tk-${i}-secret-value` })) })
    const input = exchange({ sentCookies: [] }, body)
    await shareExchange(input, {}, null, String, fake)
    expect(written).toEqual([shareAsMarkdown(buildShareDocument(input, {}, 'whole'))])
    expect(written[0]).toMatch(/Truncated: [\d,]+ more characters not shown\./)
  })

  it('masks the cookies a saved example recorded, and names those it could not know for one saved without', async () => {
    const { fake, written } = page()
    const asked: boolean[] = []
    // The jar holds the value a later answer set; the example's request carried an older one.
    const read: ShareSecretsReader = (_urls, withJar) => {
      asked.push(withJar)
      return withJar
        ? Promise.resolve({ secrets: ['ck-3-now'], secretPlaces: noPlaces, jarCookieNames: ['sid'] })
        : { secrets: [], secretPlaces: noPlaces }
    }
    const sent = exchange(
      { headers: [['set-cookie', 'sid=ck-2-new; Path=/']], sentCookies: [['sid', 'ck-1-old']] },
      '{"cookie":"sid=ck-1-old","next":"ck-2-new ck-3-now"}',
    )
    // As the workspace file keeps it, and as a build before the record kept it.
    const stored = JSON.parse(JSON.stringify(newExample(sent.response, { method: 'GET', url: sent.url, body: '' }))) as Example
    const { sentCookies: _, ...older } = stored
    const shared = (example: Example): ShareInput => ({ ...sent, response: exampleAsResponse(example), timed: false, name: example.name })

    expect(await shareExchange(shared(stored), {}, read, String, fake)).toEqual({ masked: true, unrecordedCookies: null })
    expect(asked).toEqual([false])
    expect(written[0]).not.toMatch(/ck-1-old|ck-2-new/)
    expect(await shareExchange(shared(older), {}, read, String, fake)).toEqual({ masked: true, unrecordedCookies: ['sid'] })
    expect(asked).toEqual([false, true])
    expect(written[1]).not.toMatch(/ck-2-new|ck-3-now/)
    expect(await shareExchange(shared(older), { maskSecrets: false }, read, String, fake)).toEqual({ masked: false, unrecordedCookies: null })
  })
})

describe('shareCopiedText', () => {
  it.each([
    [{ masked: true, unrecordedCookies: null }, true, 'Copied the request and response, secrets masked. Paste it into a chat.'],
    [{ masked: false, unrecordedCookies: null }, true, 'Copied the request and response. Paste it into a chat.'],
    [
      { masked: true, unrecordedCookies: ['sid'] },
      true,
      "Copied the request and response, secrets masked except the cookies this example's request carried, which were not recorded: sid. Paste it into a chat.",
    ],
    [
      { masked: true, unrecordedCookies: ['sid', 'csrf'] },
      false,
      'Copied the request and response, secrets masked except the cookies this request carried, which were not recorded: sid, csrf. Paste it into a chat.',
    ],
    [
      { masked: true, unrecordedCookies: [] },
      true,
      "Copied the request and response, secrets masked except any cookies this example's request carried, which were not recorded. Paste it into a chat.",
    ],
  ])('%j (example %s)', (copied, example, want) => expect(shareCopiedText(copied, example)).toBe(want))
})
