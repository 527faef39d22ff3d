// A long body is shared in steps, holding only what the document keeps; the document must be
// the one the whole-body formatter gives, note included, for every kind of body and wherever a
// secret stands.
import { describe, expect, it } from 'vitest'
import type { HttpResponse } from '../api/wire'
import { maskText } from './mask'
import { shareAsMarkdown } from './render'
import { buildShareDocument, buildShareDocumentInTurns, formatForShare, hasLongBody, type ShareBlock, type ShareInput } from './share-document'
import { readJson, runNow } from './share-body'

const M = maskText
const KiB = 1024
const MB = 1024 * 1024

const response = (bodyText: string, contentType: string): HttpResponse => ({
  status: 200,
  statusText: 'OK',
  httpVersion: 'HTTP/1.1',
  url: 'http://127.0.0.1:8080/items',
  headers: [['content-type', contentType]],
  requestHeaders: [['accept', '*/*']],
  bodyText,
  bodyBase64: null,
  contentType,
  size: bodyText.length,
  headersSize: 80,
  truncated: false,
  timeMs: 120,
  ttfbMs: 100,
  redirects: [],
  remoteAddr: '127.0.0.1:8080',
  viaProxy: false,
})

const exchange = (body: string, contentType: string, requestBody: string | null = null, requestType = 'application/json'): ShareInput => ({
  method: 'post',
  url: 'http://127.0.0.1:8080/items',
  requestHeaders: [['Content-Type', requestType]],
  requestBody,
  requestBodyMode: requestType.includes('form') ? 'form' : requestBody ? 'json' : '',
  response: response(body, contentType),
  scripts: null,
  timed: true,
  name: null,
})

const bodyBlock = (blocks: ShareBlock[], index = -1) => blocks.filter((b) => b.type === 'code' && b.label === 'Body').at(index) as Extract<ShareBlock, { type: 'code' }>

// Texts that grow to about `size` characters; `at(fraction)` places a text at that share of it.
const filler = (size: number, line: (i: number) => string, join = '\n') => {
  const lines: string[] = []
  let length = 0
  for (let i = 0; length < size; i++) {
    const l = line(i)
    lines.push(l)
    length += l.length + join.length
  }
  return lines
}

const known = 'known-secret-value-0123456789'
const token = 'tok-3f9a7c1e-access-value'

/** Bodies of each kind, about `size` characters long, with secrets before, across and after the
 * cut (6000 characters of the formatted text) and past the old 64 KiB window. Each body is made
 * when it is asked for, so a table of 10 MB bodies costs one body per case. */
function bodyKinds(size: number): Array<[string, () => string, string]> {
  // Each value masked by its name is looked for everywhere once it is long enough: a hundred
  // thousand distinct ones would make the whole-body path crawl, so the large bodies repeat theirs.
  const items = (n: number) =>
    filler(
      n,
      (i) => JSON.stringify({ id: i, note: i % 7 === 3 ? `see ${known}` : `plain note ${i}`, nested: { password: size > MB ? `pw-${i % 50}` : i, ok: true }, tags: ['a', 'b'] }),
      ',',
    )
  const once = (make: () => string) => {
    let made: string | undefined
    return () => (made ??= make())
  }
  const compact = once(() => `{"echo":"${token}","items":[${items(size).join(',')}],"access_token":"${token}"}`)
  const late40k = once(() => `{"items":[${items(40 * KiB).join(',')}],"access_token":"${token}","more":[${items(size - 40 * KiB).join(',')}],"echo":"${token}"}`)
  const log = () => filler(size, (i) => `[INFO] 2024-05-01 request ${i} served, user=alice {id: ${i}}${i % 500 === 9 ? ` ${known}` : ''}`).join('\n')
  const braces = () => filler(size, (i) => `{not json: here, a=1} line ${i}`).join('\n')
  const ndjson = once(() => filler(size, (i) => JSON.stringify({ id: i, token: i % 1000 === 1 ? token : `t${size > MB ? i % 50 : i}`, msg: 'served' })).join('\n'))
  const html = () => `<!doctype html><html><head><script>var a = "<p>";\n</script></head><body>${filler(size, (i) => `<p class="x">item ${i} ${i % 300 === 7 ? known : ''}</p><br>`).join('')}</body></html>`
  const xml = () => `<?xml version="1.0"?><list>${filler(size, (i) => `<item id="${i}"><note>${i % 300 === 7 ? known : 'n'}</note><![CDATA[x]]></item>`).join('')}</list>`
  const form = () => filler(size, (i) => `id=${i}&token=${i % 400 === 5 ? token : 'tk' + (i % 50)}&note=${encodeURIComponent(`a b ${i}`)}`).join('&')
  // Names escaped (a secret one among them), pairs with no "=" or no text, an escape that is
  // not one, more distinct names than are kept, and a fragment after the form.
  const oddForm = () =>
    filler(size, (i) => `f${i % 300}=${i}&access%5Ftoken=${i % 400 === 5 ? token : 'tk' + (i % 50)}&&flag${i % 3}&bad=%zz+${i}&na%6De=a+b%20c+${i % 300 === 7 ? known : ''}`).join('&') +
    `#frag=${token}`
  const deep = () => `${'{"a":'.repeat(600)}{"password":"${known}","list":[${items(size).join(',')}]}${'}'.repeat(600)}`
  return [
    ['compact JSON, the secret member echoed before it', compact, 'application/json'],
    ['JSON laid out with tabs', () => JSON.stringify(JSON.parse(compact()), null, '\t'), 'application/json'],
    ['JSON sniffed from a text type', compact, 'text/plain'],
    ['a secret member at 40 KiB, echoed at the end', late40k, 'text/plain'],
    ['JSON led by 1,024 blanks', () => ' '.repeat(1024) + '\n' + late40k(), 'text/plain'],
    ['JSON led by a byte order mark', () => '\uFEFF' + compact(), 'application/json'],
    ['JSON led by a byte order mark, sniffed', () => '\uFEFF' + compact(), 'text/plain'],
    ['deep JSON', deep, 'application/json'],
    ['JSON cut short, sniffed', () => compact().slice(0, -2), 'text/plain'],
    ['JSON cut short, typed as JSON', () => compact().slice(0, -2), 'application/json'],
    ['a log that starts with "["', log, 'text/plain'],
    ['lines that start with "{" and are not JSON', braces, 'text/plain'],
    ['NDJSON typed as such', ndjson, 'application/x-ndjson'],
    ['NDJSON as text', ndjson, 'text/plain'],
    ['HTML', html, 'text/html'],
    ['XML', xml, 'application/xml'],
    ['a form', form, 'application/x-www-form-urlencoded'],
    ['a form of odd pairs', oddForm, 'application/x-www-form-urlencoded'],
    ['HTML led by blanks beyond ASCII', () => '\u00a0\u2028\n  ' + html(), 'text/html'],
    ['one long line', () => `${known} `.repeat(Math.ceil(size / (known.length + 1))), 'text/plain'],
  ]
}

const bodies = (size: number): Array<[string, string, string]> => bodyKinds(size).map(([name, make, type]) => [name, make(), type])

// A turn of the event loop before a long step, so that the test runner's own messages are
// answered while a 10 MB case runs on a loaded machine: a call of the runner's still unanswered
// when a step holds the thread for a minute fails the run though every test passed.
const nextTurn = () => new Promise<void>((resolve) => setImmediate(resolve))

const markdownOf = (input: ShareInput, maskSecrets: boolean, path: 'whole' | 'steps') =>
  shareAsMarkdown(buildShareDocument(input, { maskSecrets, secrets: [known] }, path))

describe('a long body shared in steps gives the document of the whole body', () => {
  it.each(bodies(70 * KiB))('about 64 KiB: %s', (name, body, contentType) => {
    for (const maskSecrets of [true, false]) {
      const input = exchange(body, contentType)
      const whole = markdownOf(input, maskSecrets, 'whole')
      expect(markdownOf(input, maskSecrets, 'steps')).toBe(whole)
      expect(whole).toMatch(/Truncated: [\d,]+ more characters not shown\./)
      // Only a body read as JSON, or as JSON lines, has its members masked by name (as the
      // whole-body path does).
      if (maskSecrets) expect(whole).not.toMatch(/cut short/.test(name) ? /known-secret/ : /known-secret|tok-3f9a/)
    }
  })

  const largeKinds = /compact|40 KiB|blanks|order mark, sniffed|log|NDJSON as|HTML|XML|form/
  it.each(bodyKinds(10 * MB).filter(([name]) => largeKinds.test(name)).map(([name]) => [name]))(
    'at 10 MB: %s',
    async (name) => {
      const [, make, contentType] = bodyKinds(10 * MB).find(([kind]) => kind === name)!
      const input = exchange(make(), contentType)
      await nextTurn()
      const whole = markdownOf(input, true, 'whole')
      // The steps as the page runs them, in turns of a few milliseconds: the whole-body path
      // above is the only long hold of the thread.
      expect(hasLongBody(input)).toBe(true)
      const steps = await buildShareDocumentInTurns(input, { maskSecrets: true, secrets: [known] })
      expect(shareAsMarkdown(steps)).toBe(whole)
      expect(whole).not.toMatch(/known-secret|tok-3f9a/)
    },
    120_000,
  )

  it('masks a secret that either cut goes through, in a body and in the request body', () => {
    for (const at of [5985, 5995, 6000, 64 * KiB - 10, 64 * KiB]) {
      const text = 'x'.repeat(at) + known + ' ' + 'y'.repeat(100 * KiB)
      for (const input of [exchange(text, 'text/plain'), exchange('{}', 'application/json', text, 'text/plain')]) {
        const whole = markdownOf(input, true, 'whole')
        expect(markdownOf(input, true, 'steps')).toBe(whole)
        expect(whole).not.toContain('known-secret')
      }
    }
    // A form field of the request whose secret is echoed in the answer, beyond its cut.
    const form = `${'a=1&'.repeat(30_000)}client_secret=form-secret-value-42`
    const input = exchange(`{"seen":"form-secret-value-42"}`, 'application/json', form, 'application/x-www-form-urlencoded')
    const whole = markdownOf(input, true, 'whole')
    expect(markdownOf(input, true, 'steps')).toBe(whole)
    expect(whole).not.toContain('form-secret-value-42')
  })

  it('gives the same document when a long body formats to the cut or less', () => {
    const echo = `{"echo":"${known}","access_token":"${token}"}`
    // Laid out, n ones take 5n + 2 characters: 5,997 stay whole, 6,002 are cut.
    const ones = (n: number) => '\n'.repeat(70 * KiB) + `[${'1,'.repeat(n - 1)}1]`
    for (const body of [' '.repeat(100 * KiB) + echo, `${echo}${' '.repeat(80 * KiB)}`, ones(1199), ones(1200)]) {
      const input = exchange(body, 'application/json')
      const whole = markdownOf(input, true, 'whole')
      expect(markdownOf(input, true, 'steps')).toBe(whole)
      expect(whole).not.toMatch(/known-secret|tok-3f9a/)
    }
    expect(markdownOf(exchange(ones(1199), 'application/json'), true, 'steps')).not.toContain('Truncated')
    expect(markdownOf(exchange(ones(1200), 'application/json'), true, 'steps')).toContain('Truncated: ')
  })

  it('gives the same document for secrets holding blanks, commas, colons or quotes', () => {
    // Such a secret may run from one token into the next in the body as written and not once it
    // is laid out anew, or lie within one token in both.
    const across = 'x1","y":"v-9'
    const blanks = 'alpha beta gamma'
    const body = `[${filler(200 * KiB, (i) => JSON.stringify({ x: 'x1', y: 'v-9', note: i % 100 === 5 ? blanks : 'n' }), ',').join(',')}]`
    const input = exchange(body, 'application/json')
    for (const secrets of [[across], [blanks], [across, blanks, known]]) {
      const markdown = (path: 'whole' | 'steps') => shareAsMarkdown(buildShareDocument(input, { secrets }, path))
      const whole = markdown('whole')
      expect(markdown('steps'), secrets.join(' ')).toBe(whole)
      if (secrets.includes(blanks)) expect(whole).not.toContain(blanks)
    }
  })

  it('gives the same document wherever the secret search cuts the text into pieces', () => {
    // The search reads 64 KiB pieces: the source's and the formatted text's fall at different
    // places, so a spelling must be found as the whole text reads it wherever a piece starts.
    const basic = (pad: number) => {
      const credential = btoa(`basic-secret-pass:${'u'.repeat(3000)}`)
      return JSON.stringify({ a: 'x'.repeat(pad), b: [`Basic ${credential}`], c: Array.from({ length: 20_000 }, (_, i) => i) })
    }
    const escapes = (backslashes: number) => JSON.stringify({ data: [`${'\\'.repeat(backslashes)}u0051`.repeat(9000), 'x'], more: Array.from({ length: 3000 }, (_, i) => i) })
    const record = (i: number, echo: string) => ({ id: i, note: i % 97 === 5 ? `seen ${echo} here` : `note ${i}` })
    const blank = 'alpha beta-0123'
    const comma = 'tok,en-0123456'
    const deep = (depth: number) => `${'{"a":'.repeat(depth)}${JSON.stringify(filler(120 * KiB, (i) => JSON.stringify(record(i, comma)), ','))}${'}'.repeat(depth)}`
    const cases: Array<[string, string, string, string[]]> = [
      ['escapes that read as the secret three decodings deep', escapes(2), 'application/json', ['QQQQQQQQ']],
      ['escapes that read as the secret two decodings deep', escapes(1), 'application/json', ['QQQQQQQQ']],
      ...[63_000, 64_500].map((pad): [string, string, string, string[]] => [`a Basic credential across a piece's end (${pad})`, basic(pad), 'application/json', ['basic-secret-pass']]),
      ['a secret holding a blank', `[${filler(200 * KiB, (i) => JSON.stringify(record(i, blank)), ',').join(',')}]`, 'application/json', [blank]],
      ['a secret holding a comma', `[${filler(200 * KiB, (i) => JSON.stringify(record(i, comma)), ',').join(',')}]`, 'application/json', [comma]],
      ['JSON 1,500 deep, a secret holding a comma', deep(1500), 'application/json', [comma]],
      ['a form', filler(200 * KiB, (i) => `id=${i}&note=${encodeURIComponent(record(i, blank).note)}`).join('&'), 'application/x-www-form-urlencoded', [blank]],
      ['HTML', `<!doctype html><html><body>${filler(200 * KiB, (i) => `<p>${record(i, comma).note}</p>`).join('')}</body></html>`, 'text/html', [comma, blank]],
      ['XML', `<?xml version="1.0"?><list>${filler(200 * KiB, (i) => `<item id="${i}">${record(i, blank).note}</item>`).join('')}</list>`, 'application/xml', [blank]],
      // Markup whose lines the printer indents ever further (nothing closes), and whose texts
      // and raw bodies run over many lines: a secret holding a blank may meet the indent.
      ['XML that never closes', `<a>${filler(20 * KiB, (i) => `<b k="${i}">${record(i, blank).note}\n  ${i % 97 === 5 ? 'alpha' : 'x'}\n beta-0123`).join('')}`, 'application/xml', [blank]],
      [
        'HTML with long raw bodies and texts over lines',
        `<html><body><pre>${filler(60 * KiB, (i) => record(i, comma).note).join('\n')}</pre>${filler(100 * KiB, (i) => `<p>\n  ${record(i, blank).note}\n</p>`).join('<br>')}<script>\n${'var s = "tok,en-0123456";\n'.repeat(2000)}</script></body></html>`,
        'text/html',
        [comma, blank],
      ],
      ['a form whose values decode to the secret', filler(200 * KiB, (i) => `note=${encodeURIComponent(record(i, i % 2 ? blank : comma).note)}&n=${i}`).join('&'), 'application/x-www-form-urlencoded', [blank, comma]],
    ]
    for (const [name, body, contentType, secrets] of cases) {
      const input = exchange(body, contentType)
      const markdown = (path: 'whole' | 'steps') => shareAsMarkdown(buildShareDocument(input, { secrets }, path))
      const whole = markdown('whole')
      expect(markdown('steps'), name).toBe(whole)
      expect(whole, name).toMatch(/Truncated: [\d,]+ more characters not shown\./)
    }
  })

  it('counts what the cut leaves out in formatted characters', () => {
    const body = `{"items":[${filler(8 * MB, (i) => `{"id":${i},"name":"n${i}"}`, ',').join(',')}]}`
    const formatted = formatForShare(body, 'application/json', '', 2, true).text
    const shared = bodyBlock(buildShareDocument(exchange(body, 'application/json'), {}, 'steps'))
    expect(shared.note).toBe(`Truncated: ${(formatted.length - shared.text.length).toLocaleString()} more characters not shown.`)
    expect(formatted.length).toBeGreaterThan(body.length * 1.2)
  }, 60_000)

  it('runs in turns on the page to the same document', async () => {
    const [, body, contentType] = bodies(200 * KiB)[0]
    const input = exchange(body, contentType)
    expect(hasLongBody(input)).toBe(true)
    expect(hasLongBody(exchange('{"a":1}', 'application/json'))).toBe(false)
    expect(shareAsMarkdown(await buildShareDocumentInTurns(input))).toBe(shareAsMarkdown(buildShareDocument(input, {}, 'whole')))
  })
})

describe('a JSON body led by a byte order mark', () => {
  it('is read as JSON and masked as the same body without it', () => {
    const body = '\uFEFF{"user":"alice","password":"hunter2-long"}'
    expect(formatForShare(body, 'application/json', '', 2, true)).toEqual({
      text: `{\n  "user": "alice",\n  "password": "${M}"\n}`,
      lang: 'json',
      masked: ['hunter2-long'],
    })
    const markdown = shareAsMarkdown(buildShareDocument(exchange(body, 'text/plain')))
    expect(markdown).not.toContain('hunter2')
  })
})

describe('readJson', () => {
  it('takes exactly what JSON.parse takes', () => {
    const texts = [
      '{}', '[]', ' [1, -0.5e+3, "a\\"b", true, null, {"k": [ ]}] ', '"\\u00e9\\/"', '0', '-', '01', '1.', '.5', '1e', '[1,]',
      '{"a":1,}', '{"a" 1}', '{a:1}', '[1 2]', '"a\nb"', '"\\x"', '"\\u12"', '"abc\\"', '"abc', '[', ']', '{"a":1}}', '\u00a0[]',
      '[]\uFEFF', '', ' ', 'tru', 'nulll', '[1]x', '{"a":{"b":[1,{"c":2}]}}', '"\\\\"', '"\\\\\\"', '[\t\r\n1]', '{"":0}',
    ]
    for (const text of texts) {
      let parses = true
      try {
        JSON.parse(text)
      } catch {
        parses = false
      }
      expect(runNow(readJson(text, null)).valid, JSON.stringify(text)).toBe(parses)
    }
  })

  it('finds the string and number values of secret members at any depth', () => {
    const text = '{"token":"a","n":{"Password":12,"token":{"pwd":"\\u0062"}},"list":[{"secret":true},{"apikey":null},{"api_key":"c"}]}'
    const isSecret = (name: string) => /^(token|password|pwd|secret|apikey|api_key)$/i.test(name)
    expect(runNow(readJson(text, isSecret))).toEqual({ valid: true, masked: ['a', '12', 'b', 'c'] })
  })
})
