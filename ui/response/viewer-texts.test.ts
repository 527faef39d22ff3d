import { describe, expect, it } from 'vitest'
import { httpResponse } from '../testing/responses'
import { newExample } from '../model/examples'
import type { Example } from '../model/records'
import type { TestResult } from '../send/script-host'
import { bodyKind, type BodyKind } from './body'
import { findPattern } from './find'
import {
  bodyFileName,
  errorView,
  exampleAsResponse,
  initialSubTab,
  lossyText,
  markPieces,
  previewSource,
  responseCookies,
  testCounts,
  timelineLines,
} from './viewer-texts'

const response = httpResponse

describe('errorView', () => {
  const skip = 'Skipped: a pre-request script called pm.execution.skipRequest()'
  it.each([
    ['Request cancelled', { errorKind: 'cancelled' }, 'Request cancelled', null, false, false],
    [skip, { errorKind: 'skipped' }, 'Request skipped', 'same', false, false],
    ['Pre-request script failed: x is not defined', { stoppedBy: 'script' }, 'Request not sent', 'same', false, false],
    ['OAuth 2.0 token request failed', { stoppedBy: 'oauth' }, 'Request not sent', 'same', false, false],
    // A token endpoint that could not be reached: not sent, and the network is worth a look.
    ['OAuth 2.0: Could not connect: error sending request', { errorKind: 'unreachable', stoppedBy: 'oauth' }, 'Request not sent', 'same', false, true],
    ['Could not resolve host: nowhere.invalid (DNS failure)', { errorKind: 'unreachable' }, 'Could not send request', 'same', false, true],
    ['SSL certificate problem: self-signed certificate', { errorKind: 'tls' }, 'Could not send request', 'same', true, true],
    ['Request timed out after 5 ms', { errorKind: 'timed-out' }, 'Could not send request', 'same', false, false],
    [undefined, {}, 'Could not send request', 'Unknown error', false, false],
    // The kind decides, never the words: plain failures whose texts read like other kinds.
    ['Request cancelled', { errorKind: 'failed' }, 'Could not send request', 'same', false, false],
    ['Skipped the rest of the body: connection refused by peer', { errorKind: 'failed' }, 'Could not send request', 'same', false, false],
    ['TLS HANDSHAKE failed', {}, 'Could not send request', 'same', false, false],
    ['Pre-request script: left a value', { errorKind: 'failed' }, 'Could not send request', 'same', false, false],
  ] as const)('%j (%j) is titled %j', (error, failure, title, text, certificateHint, networkHint) => {
    expect(errorView({ error, ...failure })).toEqual({ title, text: text === 'same' ? error : text, certificateHint, networkHint })
  })
})

describe('responseCookies', () => {
  it('reads name, value, attributes and flags of each Set-Cookie header in order', () => {
    const rows = responseCookies([
      ['content-type', 'text/plain'],
      ['set-cookie', ' sid = a=b ; Path=/app; Domain=example.test; HttpOnly; Secure; SameSite=Lax'],
      ['Set-Cookie', 'theme=dark; Max-Age=3600'],
      ['set-cookie', 'lang=en; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Max-Age=5'],
      ['set-cookie', 'flag'],
    ])
    expect(rows).toEqual([
      { name: 'sid', value: 'a=b', domain: 'example.test', path: '/app', expires: 'Session', flags: 'Secure HttpOnly SameSite=Lax' },
      { name: 'theme', value: 'dark', domain: '', path: '', expires: '3600s', flags: '' },
      { name: 'lang', value: 'en', domain: '', path: '', expires: 'Wed, 21 Oct 2037 07:28:00 GMT', flags: '' },
      { name: 'flag', value: '', domain: '', path: '', expires: 'Session', flags: '' },
    ])
  })
})

describe('timelineLines', () => {
  it('lists the request, the connection, headers both ways, the hops and the totals', () => {
    const lines = timelineLines(
      response({
        url: 'http://127.0.0.1:81/b',
        remoteAddr: '127.0.0.1:81',
        requestHeaders: [['accept', '*/*']],
        headers: [['content-type', 'text/plain']],
        redirects: [{ status: 302, from: 'http://127.0.0.1:81/a', to: 'http://127.0.0.1:81/b' }],
        size: 2048,
        truncated: true,
        ttfbMs: 12,
        timeMs: 30,
      }),
    )
    expect(lines.map((l) => `${l.prefix} ${l.text}`)).toEqual([
      '* Request to http://127.0.0.1:81/a',
      '* Connected to 127.0.0.1:81',
      '* Protocol HTTP/1.1',
      '> accept: */*',
      '↪ 302 redirect → http://127.0.0.1:81/b',
      '< HTTP/1.1 200 OK',
      '< content-type: text/plain',
      `* Received 2.00 KB (truncated)`,
      '* Time to first byte 12 ms, total 30 ms',
    ])
  })

  it('leaves out the connection when the address is unknown and starts at the final URL without hops', () => {
    const lines = timelineLines(response({ url: 'http://127.0.0.1/x' }))
    expect(lines[0].text).toBe('Request to http://127.0.0.1/x')
    expect(lines.some((l) => l.text.startsWith('Connected'))).toBe(false)
  })
})

describe('test counts', () => {
  const tests: TestResult[] = [
    { name: 'a', passed: true },
    { name: 'b', passed: false, error: 'expected 1 to equal 2' },
    { name: 'c', passed: true },
    { name: 'd', passed: false, skipped: true },
  ]
  it('counts a skipped test as passed for the badge and leaves it out of the summary', () => {
    expect(testCounts(tests)).toEqual({ total: 4, passed: 3, failed: 1, skipped: 1, ran: 3, ranPassed: 2 })
  })
  it.each([
    [{ tests, logs: [] }, 'tests'],
    [{ tests: [tests[0], tests[3]], logs: [] }, 'body'],
    [{ tests: [], logs: [], postError: 'boom' }, 'tests'],
    [{ tests: [], logs: [], preError: 'boom' }, 'body'],
    [null, 'body'],
  ] as const)('opens %j on %s', (scripts, tab) => expect(initialSubTab(scripts)).toBe(tab))
})

describe('bodyFileName', () => {
  it.each<[BodyKind, string, string]>([
    ['image', 'image/png', 'response.png'],
    ['image', 'image/svg+xml', 'response.svg'],
    ['image', 'image/JPEG; q=1', 'response.jpeg'],
    ['image', '', 'response.png'],
    ['json', 'application/json', 'response.json'],
    ['text', 'text/plain', 'response.txt'],
    ['binary', '', 'response.bin'],
    ['pdf', 'application/pdf', 'response.pdf'],
  ])('%s of %j proposes %s', (kind, type, name) => expect(bodyFileName(kind, type)).toBe(name))
})

describe('exampleAsResponse', () => {
  const example: Example = {
    id: 'e1',
    name: 'Created',
    status: 201,
    statusText: 'Created',
    headers: [['Content-Type', 'application/json']],
    body: '{"é":1}',
    contentType: '',
    savedAt: 0,
  }
  it('takes the content type from the headers, measures the body in UTF-8 and has no request without one', () => {
    const r = exampleAsResponse(example)
    expect(r).toMatchObject({ contentType: 'application/json', size: 8, url: '', requestHeaders: [], timeMs: 0, httpVersion: '' })
    expect(bodyKind(r)).toBe('json')
  })
  it('takes URL and request headers from the request when present', () => {
    const r = exampleAsResponse({ ...example, contentType: 'text/plain', request: { method: 'GET', url: 'http://h/x', headers: [['a', 'b']], body: '' } })
    expect(r).toMatchObject({ contentType: 'text/plain', url: 'http://h/x', requestHeaders: [['a', 'b']] })
  })
  it('carries the cookies the saved send carried, and no record where the example has none that is whole', () => {
    const sent = response({ sentCookies: [['sid', 'ck-1'], ['csrf', 'c-2']], bodyText: '{}' })
    const saved = JSON.parse(JSON.stringify(newExample(sent, { method: 'GET', url: 'http://h/x', body: '' }))) as Example
    expect(exampleAsResponse(saved).sentCookies).toEqual([['sid', 'ck-1'], ['csrf', 'c-2']])
    // A send that carried none records that it carried none.
    expect(exampleAsResponse(newExample(response({ sentCookies: [] }), { method: 'GET', url: '', body: '' })).sentCookies).toEqual([])
    for (const sentCookies of [undefined, 'sid=ck-1', [['sid']], [['sid', 1]], null])
      expect(exampleAsResponse({ ...example, sentCookies } as unknown as Example)).not.toHaveProperty('sentCookies')
  })
})

describe('previewSource', () => {
  it.each([
    ['HTML stays a document for the frame', 'html', { contentType: 'text/html', bodyText: '<p>x', bodyBase64: null }, { type: 'html', html: '<p>x' }],
    ['a PDF keeps its bytes', 'pdf', { contentType: 'application/pdf', bodyText: null, bodyBase64: 'JVBE' }, { type: 'pdf', base64: 'JVBE' }],
    ['an image is a data URL', 'image', { contentType: 'image/png', bodyText: null, bodyBase64: 'iVBO' }, { type: 'image', src: 'data:image/png;base64,iVBO' }],
    ['bytes without a type', 'image', { contentType: '', bodyText: null, bodyBase64: 'AA==' }, { type: 'image', src: 'data:application/octet-stream;base64,AA==' }],
    ['SVG text is an image, percent-encoded', 'image', { contentType: 'image/svg+xml', bodyText: '<svg a="#"/>', bodyBase64: null }, { type: 'image', src: 'data:image/svg+xml;charset=utf-8,%3Csvg%20a%3D%22%23%22%2F%3E' }],
    ['plain text has none', 'text', { contentType: 'text/plain', bodyText: 'x', bodyBase64: null }, null],
  ] as const)('%s', (_, kind, r, want) => expect(previewSource(kind, r)).toEqual(want))
})

describe('markPieces and lossyText', () => {
  it('cuts a text around its matches and keeps every character', () => {
    const found = findPattern({ query: 'a*', caseSensitive: false, wholeWord: false, regex: true })
    const pieces = markPieces('bAab', 'pattern' in found! ? found.pattern : null)
    expect(pieces).toEqual([
      { text: 'b', hit: false },
      { text: 'Aa', hit: true },
      { text: 'b', hit: false },
    ])
    expect(markPieces('abc', null)).toEqual([{ text: 'abc', hit: false }])
  })
  it('decodes UTF-8 bytes and gives empty text for what is not base64', () => {
    expect(lossyText('aMOp')).toBe('hé')
    expect(lossyText('***')).toBe('')
  })
})
