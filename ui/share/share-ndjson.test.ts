// A body of JSON values one a line (NDJSON, a JSON log) has the members of each line masked by
// the rules of a JSON body, with every other character as written, and a long one gives in
// steps the document a short one gives whole.
import { describe, expect, it } from 'vitest'
import type { HttpResponse } from '../api/wire'
import { maskJsonLines, maskText } from './mask'
import { shareAsMarkdown } from './render'
import { buildShareDocument, formatForShare, type ShareInput } from './share-document'
import { httpResponse } from '../testing/responses'

const M = JSON.stringify(maskText)
const KiB = 1024

const response = (bodyText: string, contentType: string): HttpResponse =>
  httpResponse({
    url: 'http://127.0.0.1:8080/log',
    headers: [['content-type', contentType]],
    requestHeaders: [['accept', '*/*']],
    bodyText,
    contentType,
    size: bodyText.length,
    headersSize: 80,
    timeMs: 12,
    ttfbMs: 10,
    remoteAddr: '127.0.0.1:8080',
    sentCookies: [],
  })

const exchange = (body: string, contentType: string): ShareInput => ({
  method: 'GET',
  url: 'http://127.0.0.1:8080/log',
  requestHeaders: [['accept', '*/*']],
  requestBody: null,
  requestBodyMode: '',
  response: response(body, contentType),
  scripts: null,
  timed: true,
  name: null,
})

describe('maskJsonLines', () => {
  it.each([
    ['a member of each line', '{"user":"a","password":"pw-1"}\n{"user":"b","password":"pw-2"}', `{"user":"a","password":${M}}\n{"user":"b","password":${M}}`, ['pw-1', 'pw-2']],
    ['nested, a number, spacing kept', '{"a": {"token" : 123}}\r\n[ {"api_key":"k-1"} ]\r\n', `{"a": {"token" : ${M}}}\r\n[ {"api_key":${M}} ]\r\n`, ['123', 'k-1']],
    ['lines that are not JSON stay', '{"pwd":"x-1"}\nplain "password":"x-2"\n\n{"pwd":"x-3', `{"pwd":${M}}\nplain "password":"x-2"\n\n{"pwd":"x-3`, ['x-1']],
    ['a member holding an object or true', '{"token":{"secret":"s-1"}}\n{"token":true}', `{"token":{"secret":${M}}}\n{"token":true}`, ['s-1']],
  ])('%s', (_, text, want, masked) => expect(maskJsonLines(text)).toEqual({ text: want, masked }))

  it('gives null when no line has a value to mask', () => {
    for (const text of ['{"a":1}\n{"b":2}', 'not json\n{"password":', '', '{"password":null}\n{"token":[1]}']) expect(maskJsonLines(text)).toBeNull()
  })
})

describe('formatForShare of JSON lines', () => {
  const log = '{"t":1,"password":"hunter2-long"}\n{"t":2,"msg":"ok"}'
  it.each([
    ['text/plain', '', 'text'],
    ['application/x-ndjson', '', 'json'],
    ['application/json', '', 'json'],
    ['', 'json', 'json'],
    ['', 'text', 'text'],
  ])('%j (mode %j) masks each line and is marked %s', (type, mode, lang) =>
    expect(formatForShare(log, type, mode, 2, true)).toEqual({ text: `{"t":1,"password":${M}}\n{"t":2,"msg":"ok"}`, lang, masked: ['hunter2-long'] }))

  it('leaves the text as written when not masking, and as the other kinds read it', () => {
    expect(formatForShare(log, 'text/plain', '', 2, false)).toEqual({ text: log, lang: 'text', masked: [] })
    expect(formatForShare(log, 'text/html', '', 2, true).lang).toBe('html')
    expect(formatForShare(`# log\n${log}`, 'text/plain', '', 2, true)).toEqual({ text: `# log\n${log}`, lang: 'text', masked: [] })
  })
})

/** A log of about `size` characters, one JSON record a line. */
function jsonLog(size: number, line: (i: number) => string): string {
  const lines: string[] = []
  for (let i = 0, length = 0; length < size; i++) {
    lines.push(line(i))
    length += lines[i].length + 1
  }
  return lines.join('\n')
}

const record = (i: number) => JSON.stringify({ ts: 1714557600 + i, level: 'info', user: `u${i % 9}`, password: `pw-${i % 40}-hunter2`, msg: `served ${i}` })

/** Bodies of JSON lines, each made at the size asked for: short ones are formatted whole, long
 * ones (over 64 KiB) in steps. */
const kinds: Array<[string, (size: number) => string, string, string[]]> = [
  ['a log as text/plain', (n) => jsonLog(n, record), 'text/plain', ['hunter2']],
  ['typed as NDJSON, CRLF line ends', (n) => jsonLog(n, record).replace(/\n/g, '\r\n'), 'application/x-ndjson', ['hunter2']],
  ['led by a byte order mark', (n) => '\uFEFF' + jsonLog(n, record), 'text/plain', ['hunter2']],
  [
    'nested secrets, blank lines and a line that is no JSON',
    (n) => jsonLog(n, (i) => (i % 50 === 7 ? '' : i % 50 === 8 ? '--- rotated ---' : JSON.stringify({ i, auth: { access_token: `at-${i % 30}-bearer`, scopes: ['a'] } }))),
    'text/plain',
    ['-bearer'],
  ],
  ['a secret echoed in a line that is no JSON', (n) => jsonLog(n, (i) => (i % 100 === 99 ? `echo: pw-${i % 40}-hunter2` : record(i))), 'text/plain', ['hunter2']],
  ['a last line cut short', (n) => jsonLog(n, record) + '\n{"ts":1,"msg":"cut', 'text/plain', ['hunter2']],
  ['no secret members', (n) => jsonLog(n, (i) => JSON.stringify({ i, msg: 'ok' })), 'text/plain', []],
]

describe('a body of JSON lines shared whole and in steps', () => {
  const markdown = (input: ShareInput, path: 'whole' | 'steps', secrets: string[] = []) => shareAsMarkdown(buildShareDocument(input, { secrets }, path))

  it.each(kinds.flatMap(([name, make, type, hidden]) => [3 * KiB, 94 * KiB].map((size) => [`${name}, ${size / KiB} KiB`, make(size), type, hidden] as const)))(
    '%s',
    (_, body, type, hidden) => {
      const input = exchange(body, type)
      const whole = markdown(input, 'whole')
      expect(markdown(input, 'steps')).toBe(whole)
      for (const text of hidden) expect(whole).not.toContain(text)
      expect(whole).toMatch(/"ts":171455760\d|"i":\d/)
      if (body.length > 6000) expect(whole).toMatch(/Truncated: [\d,]+ more characters not shown\./)
    },
  )

  it('gives the same document for a known secret that runs into a masked value', () => {
    // Such a spelling is found in the text as it is written, not once the value is masked.
    const body = jsonLog(94 * KiB, record)
    for (const secrets of [['info","user'], ['"password":"pw-3'], ['served 12']]) {
      const input = exchange(body, 'text/plain')
      expect(markdown(input, 'steps', secrets), secrets[0]).toBe(markdown(input, 'whole', secrets))
    }
  })
})
