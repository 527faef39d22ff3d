import { describe, expect, it } from 'vitest'
import { httpResponse } from '../testing/responses'
import { bodyKind, notJsonByItsStart, copiedBodyText, initialViewMode, isEmptyBody, layoutLimit, markupLayoutLimit, markupTooLarge, notIndentedNote, tooLargeToLayOutNote, offersPreview, prettyBody, prettyBodyText, statusLineTexts, type BodyKind } from './body'
import { findCountText, findMatches, findMatchesInTurns, findPattern } from './find'

const response = httpResponse

describe('bodyKind', () => {
  it.each<[string, string | null, BodyKind]>([
    // By content type first, whatever the body holds.
    ['application/json; charset=utf-8', 'not json', 'json'],
    ['application/problem+json', '{}', 'json'],
    ['IMAGE/PNG', null, 'image'],
    ['image/svg+xml', '<svg></svg>', 'image'],
    ['application/pdf', null, 'pdf'],
    ['text/html', '{"a":1}', 'html'],
    ['application/xhtml+xml', '<html/>', 'html'],
    ['application/xml', '<svg></svg>', 'xml'],
    ['text/xml', 'plain', 'xml'],
    // Bytes without text.
    ['application/octet-stream', null, 'binary'],
    ['', null, 'binary'],
    // Then by the text.
    ['text/plain', '[1,2', 'text'],
    ['text/plain', '  {"a": [1, 2]}', 'json'],
    ['', '\n[1, 2]', 'json'],
    ['text/plain', '{not json}', 'text'],
    ['', '  <!DOCTYPE html><html></html>', 'html'],
    ['', '<HTML><body></body></HTML>', 'html'],
    ['', '<?xml version="1.0"?><a/>', 'xml'],
    ['', '<feed xmlns="x">', 'xml'],
    ['', '<a>text</a>', 'xml'],
    ['', '<br/>', 'xml'],
    ['', '< a>', 'text'],
    ['', '<3 you', 'text'],
    ['text/plain', 'hello', 'text'],
    ['', '', 'text'],
  ])('%j with body %j is %s', (contentType, bodyText, kind) => {
    expect(bodyKind({ contentType, bodyText })).toBe(kind)
  })
})

describe('view modes', () => {
  const on = { previewHtml: true, prettyPrint: true }
  const off = { previewHtml: false, prettyPrint: false }
  it.each<[BodyKind, typeof on, string]>([
    ['image', off, 'preview'],
    ['pdf', off, 'preview'],
    ['html', on, 'preview'],
    ['html', { previewHtml: false, prettyPrint: true }, 'pretty'],
    ['html', off, 'raw'],
    ['json', on, 'pretty'],
    ['json', off, 'raw'],
    ['xml', on, 'pretty'],
    ['text', off, 'raw'],
  ])('%s with %j opens in %s', (kind, settings, mode) => {
    expect(initialViewMode(kind, settings)).toBe(mode)
  })

  it.each<[BodyKind, string, boolean]>([
    ['html', 'text/html', true],
    ['image', 'image/png', true],
    ['image', 'image/svg+xml', true],
    ['pdf', 'application/pdf', true],
    ['xml', 'application/xml', false],
    ['xml', 'application/svg+xml', true],
    ['json', 'application/json', false],
    ['text', 'text/plain', false],
    ['binary', 'application/octet-stream', false],
  ])('%s as %s offers a preview: %s', (kind, contentType, offered) => {
    expect(offersPreview(kind, contentType)).toBe(offered)
  })

  it.each<[string | null, string | null, boolean]>([
    ['', null, true],
    // An image or other bytes of no length come as base64.
    [null, '', true],
    [' ', null, false],
    ['\n', null, false],
    [null, 'AA==', false],
  ])('text %j or base64 %j is no body: %s', (bodyText, bodyBase64, empty) => {
    expect(isEmptyBody({ bodyText, bodyBase64 })).toBe(empty)
  })
})

describe('prettyBodyText', () => {
  const body = '{"items":[{"id":12345678901234567891,"price":1.50},{"id":2,"price":1e2},{"id":3}],"empty":[]}'

  it.each([
    ['', '{\n  "items": [\n    {\n      "id": 12345678901234567891,\n      "price": 1.50\n    },\n    {\n      "id": 2,\n      "price": 1e2\n    },\n    {\n      "id": 3\n    }\n  ],\n  "empty": []\n}'],
    ['  ', '{\n  "items": [\n    {\n      "id": 12345678901234567891,\n      "price": 1.50\n    },\n    {\n      "id": 2,\n      "price": 1e2\n    },\n    {\n      "id": 3\n    }\n  ],\n  "empty": []\n}'],
    ['$.items[-1].id', '3'],
    ['$.items[0].id', '12345678901234567891'],
    ['$..id', '[\n  12345678901234567891,\n  2,\n  3\n]'],
    ['$.items[1:3]', '[\n  {\n    "id": 2,\n    "price": 1e2\n  },\n  {\n    "id": 3\n  }\n]'],
    ['$..price', '[\n  1.50,\n  1e2\n]'],
    ['$.missing', '[]'],
    ['$.constructor', '[]'],
    ['$.items[?(@.x)]', '// Unsupported selector [?(@.x)]'],
  ])('filter %j shows %j', (filter, text) => {
    expect(prettyBodyText('json', body, filter, 2)).toBe(text)
  })

  it('keeps the indent setting', () => {
    expect(prettyBodyText('json', '{"a":[1]}', '', 4)).toBe('{\n    "a": [\n        1\n    ]\n}')
  })

  it('shows the raw text of a JSON body that does not parse, or the reason with a filter', () => {
    expect(prettyBodyText('json', '{"a": 1,', '', 2)).toBe('{"a": 1,')
    expect(prettyBodyText('json', '{"a": 1,', '$.a', 2)).toMatch(/^\/\/ \S/)
  })

  it('re-indents markup and leaves text alone', () => {
    expect(prettyBodyText('xml', '<a><b>x</b></a>', '', 2)).toBe('<a>\n  <b>x</b>\n</a>')
    expect(prettyBodyText('html', '<div><p>x</p></div>', '', 2)).toBe('<div>\n  <p>x</p>\n</div>')
    expect(prettyBodyText('text', '  {"a":1}', '$.a', 2)).toBe('  {"a":1}')
  })

  it('copies the pretty text only in pretty mode', () => {
    expect(copiedBodyText('pretty', 'P', 'R')).toBe('P')
    expect(copiedBodyText('raw', 'P', 'R')).toBe('R')
    expect(copiedBodyText('preview', 'P', 'R')).toBe('R')
  })
})

describe('statusLineTexts', () => {
  it('names time, size and redirects', () => {
    const r = response({ status: 404, statusText: 'Not Found', timeMs: 1500, ttfbMs: 250, size: 2048, headersSize: 300 })
    expect(statusLineTexts(r, false)).toEqual({
      status: '404 Not Found',
      time: { text: '1.50 s', title: 'Time to first byte: 250 ms' },
      size: { text: '2.00 KB', title: 'Body 2.00 KB + headers 300 B' },
      redirects: null,
    })
    const hop = { status: 302, from: 'http://127.0.0.1/a', to: 'http://127.0.0.1/b' }
    expect(statusLineTexts(response({ redirects: [hop] }), true).redirects).toBe('1 redirect')
    expect(statusLineTexts(response({ redirects: [hop, hop] }), true)).toMatchObject({ time: null, redirects: '2 redirects' })
  })
})

describe('find', () => {
  const options = { query: '', caseSensitive: false, wholeWord: false, regex: false }
  const matches = (text: string, over: Partial<typeof options>) => {
    const found = findPattern({ ...options, ...over })
    if (!found || 'error' in found) throw new Error(JSON.stringify(found))
    return findMatches(text, found.pattern).map((m) => text.slice(m.from, m.to))
  }

  it.each([
    ['a.b axb A.B', { query: 'a.b' }, ['a.b', 'A.B']],
    ['a.b axb A.B', { query: 'a.b', caseSensitive: true }, ['a.b']],
    ['a.b axb A.B', { query: 'a.b', regex: true }, ['a.b', 'axb', 'A.B']],
    ['cat concat cat-like', { query: 'cat', wholeWord: true }, ['cat', 'cat']],
    ['(x) [y] {z} $1 a-b c/d', { query: '(x) [y] {z} $1 a-b c/d' }, ['(x) [y] {z} $1 a-b c/d']],
    ['baaab', { query: 'a*', regex: true }, ['aaa']],
    ['x😀y😀', { query: '😀|', regex: true }, ['😀', '😀']],
  ])('in %j, %j finds %j', (text, over, found) => {
    expect(matches(text, over)).toEqual(found)
  })

  it('has no pattern for an empty query and reports an invalid one', () => {
    expect(findPattern(options)).toBeNull()
    const bad = findPattern({ ...options, query: '(', regex: true })
    expect(bad).toEqual({ error: expect.not.stringMatching(/^Invalid regular expression/) })
    expect(bad && 'error' in bad && bad.error).toContain('(')
  })

  it('finds in turns exactly what it finds at once, yielding between slices, and stops when cancelled', async () => {
    const text = `${'x😀y a.b '.repeat(3000)}baaab`
    for (const [query, regex] of [['a.b', false], ['a*', true], ['😀|', true], ['^x', true], ['b$', true]] as const) {
      const found = findPattern({ ...options, query, regex })
      if (!found || 'error' in found) throw new Error(query)
      let turns = 0
      const inTurns = await findMatchesInTurns(text, found.pattern, async () => void turns++, () => false, 10000, 0)
      expect(inTurns, query).toEqual(findMatches(text, found.pattern))
      expect(turns).toBeGreaterThan(0)
    }
    let turns = 0
    const pattern = /a/gu
    expect(await findMatchesInTurns(text, pattern, async () => void turns++, () => turns >= 2, 10000, 0)).toBeNull()
    expect(turns).toBe(2)
  })

  it('stops at the limit and counts', () => {
    const found = findPattern({ ...options, query: 'a' })
    if (!found || 'error' in found) throw new Error('no pattern')
    expect(findMatches('a'.repeat(20000), found.pattern)).toHaveLength(10000)
    expect(findCountText('a', 10000, 0)).toBe('1 of 10000+')
    expect(findCountText('a', 3, 2)).toBe('3 of 3')
    expect(findCountText('a', 0, 0)).toBe('No results')
    expect(findCountText('', 0, 0)).toBe('')
  })
})

describe('prettyBody past the longest layout', () => {
  const levels = (n: number) => Array.from({ length: n }, (_, i) => `{"level":${i},"next":`).join('') + '[]' + '}'.repeat(n)
  it.each<[string, BodyKind, string, string, 'indented' | 'margin' | RegExp]>([
    // [what, kind, body, filter, what is shown: the layout asked for, the layout at the margin, or a text]
    ['JSON 30,000 deep', 'json', levels(30000), '', 'margin'],
    ['the same in blanks, by "$"', 'json', ` \n${levels(30000)}\n`, '$', 'margin'],
    ['a value nested as deep', 'json', levels(30000), '$.next.next', 'margin'],
    ['two such values', 'json', `[${levels(15000)},${levels(15000)}]`, '$[*].next', 'margin'],
    ['scalars found at every level', 'json', levels(30000), '$..level', 'indented'],
    ['every level, each holding the rest', 'json', levels(30000), '$..next', /^\/\/ 30,000 values, [\d.]+ MB as written: too long to show$/],
    ['JSON 100 deep', 'json', levels(100), '', 'indented'],
    ['markup that never closes its elements', 'html', '<div><b>x</b>'.repeat(40000), '', 'margin'],
    ['XML nested as deep', 'xml', '<a>'.repeat(40000) + '</a>'.repeat(40000), '', 'margin'],
    ['markup 100 deep', 'xml', '<a>'.repeat(100) + '</a>'.repeat(100), '', 'indented'],
  ])('%s', (_, kind, raw, filter, shown) => {
    const got = prettyBody(kind, raw, filter, 2)
    if (shown instanceof RegExp) {
      expect(got.text).toMatch(shown)
      return
    }
    expect(got.text.length).toBeLessThanOrEqual(layoutLimit(raw.length))
    if (shown === 'indented') {
      expect(got.note).toBeUndefined()
      expect(got.text.split('\n').length).toBeGreaterThan(100)
      return
    }
    // The same lines as the layout asked for, each at the margin.
    const margin = prettyBody(kind, raw, filter, 0)
    expect(margin.note).toBeUndefined()
    expect(got.note).toBe(notIndentedNote)
    // Compared as a flag, not a diff: a failing diff of megabytes takes minutes to print.
    expect(got.text === margin.text, `${got.text.slice(0, 80)}… against ${margin.text.slice(0, 80)}…`).toBe(true)
    expect(got.text.split('\n').length).toBeGreaterThan(20000)
  })

  it('tells JSON that is not one value by its start, where JSON.parse fails as early', () => {
    const records = Array.from({ length: 3000 }, (_, i) => JSON.stringify({ id: i, note: 'a "}" and a \\ and ]' }) + '\n').join('')
    const cases: Array<[string, string, boolean]> = [
      ['a record a line', records, true],
      ['after blanks and with blanks between', ` \n${records.replace(/\n/g, '\n\r\n  ')}`, true],
      ['arrays a line', '[1,[2]]\n[3]\n', true],
      ['one array', `[${records.trim().split('\n').join(',')}]`, false],
      ['one object and blanks', '{"a":{"b":[]}}  \n\t', false],
      ['cut short', records.slice(0, 40), false],
      ['a first value longer than what is read', records, false],
      ['scalars a line', '1\n2\n', false],
      ['not JSON at all', '<html>', false],
    ]
    for (const [what, text, notJson] of cases) {
      expect(notJsonByItsStart(text, what.startsWith('a first value longer') ? 20 : undefined), what).toBe(notJson)
      // Where the start tells, the whole text fails to parse, and the viewer shows it as sent.
      if (notJson) {
        expect(() => JSON.parse(text), what).toThrow()
        expect(prettyBody('json', text, '', 2), what).toEqual({ text })
      }
    }
  })

  it('shows markup past the layout limit as sent and says so, and lays out markup up to it', () => {
    const row = '<div class="row"><span>item</span> <b>lorem</b></div>\n'
    const rows = (length: number) => row.repeat(Math.floor(length / row.length)) + 'x'.repeat(length % row.length)
    for (const kind of ['html', 'xml'] as const) {
      const over = rows(markupLayoutLimit + 1)
      expect(prettyBody(kind, over, '', 2), kind).toEqual({ text: over, note: tooLargeToLayOutNote })
      // Up to the limit it is laid out (a layout of 16 Mi characters is not made here: it takes
      // seconds, and other tests lay markup out).
      expect(markupTooLarge(kind, rows(markupLayoutLimit)), kind).toBe(false)
      const laid = prettyBody(kind, rows(4096), '', 2)
      expect(laid.note, kind).toBeUndefined()
      expect(laid.text.startsWith('<div class="row">\n  <span>item</span>\n  <b>lorem</b>\n</div>\n'), kind).toBe(true)
    }
    expect(markupTooLarge('json', 'x'.repeat(markupLayoutLimit + 1))).toBe(false)
  })
})
