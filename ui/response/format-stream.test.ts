import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import { FormatClient, formatServer, loadPartChars, type FormatPiece, type FormatReply, type FormatRequest, type StreamedText } from './format-stream'
import { findMatches, maxFindMatches } from './find'
import { formatSession } from './format-session'
import { markupLayoutLimit, markupTooLarge, notIndentedNote, prettyBody, tooLargeToLayOutNote, type BodyKind } from './body'
import { joinPieces, pieceChars } from './text-chunks'

const theme = readFileSync(new URL('./fixtures/min-light.json', import.meta.url), 'utf8')
// About 400 kB of real JSON with numbers a parse-and-print would change, so several pieces.
const body = `{"big":12345678901234567891,"price":1.50,"themes":[${Array(60).fill(theme).join(',')}]}`
// A record a line: JSON as a whole does not parse, so the viewer shows it as sent.
const ndjson = Array.from({ length: 6000 }, (_, i) => JSON.stringify({ id: i, name: `item ${i}`, note: 'lorem ipsum' }) + '\n').join('')

/**
 * The page and the worker in one loop: each message and each turn the worker asks for is a
 * task, run in the order queued, as an event loop runs them. Texts go in pieces of
 * `pieceChars` unless `oneMessage` says up to what length they go whole.
 */
function pair(oneMessage = 0) {
  const tasks: Array<() => void> = []
  const formatted: string[] = []
  const texts: StreamedText[] = []
  const posted: FormatPiece[] = []
  const server = formatServer(
    (p: FormatReply) => {
      if ('piece' in p) posted.push(p)
      tasks.push(() => client.receive(p))
    },
    (fn) => tasks.push(fn),
    (fn) => tasks.push(fn),
    oneMessage,
  )
  const client = new FormatClient(
    (m: FormatRequest) => {
      if (m.type === 'format') formatted.push(m.filter)
      tasks.push(() => server(m))
    },
    (t) => texts.push(t),
    (fn) => tasks.push(fn),
  )
  const run = (limit = Infinity) => {
    for (let n = 0; n < limit && tasks.length > 0; n++) tasks.shift()!()
  }
  return { client, run, formatted, texts, posted, tasks }
}

describe('the formatter worker and the page', () => {
  it('hand over the text of a filter in pieces that join to the whole text, numbers as sent', () => {
    const { client, run, texts } = pair()
    client.load('json', body)
    client.ask('', 2, 'all')
    run()
    const last = texts[texts.length - 1]
    const whole = formatSession('json', body).format('', 2).text
    expect(last).toMatchObject({ key: 'all', done: true, length: whole.length })
    expect(last.pieces.length).toBeGreaterThan(3)
    expect(last.pieces.every((p) => p.length <= pieceChars)).toBe(true)
    expect(joinPieces(last.pieces)).toBe(whole)
    expect(whole).toContain('"big": 12345678901234567891')
    expect(whole).toContain('"price": 1.50')
    // Each step hands over the pieces so far, all but the last unfinished.
    expect(texts.slice(0, -1).every((t) => !t.done)).toBe(true)
    texts.forEach((t, i) => expect(t.pieces.length).toBe(i + 1))
    expect(new Set(texts.map((t) => t.stream)).size).toBe(1)
  })

  it('format only the first and the newest of filters typed while the worker is busy', () => {
    const { client, run, formatted, texts } = pair()
    client.load('json', body)
    for (const filter of ['$', '$.', '$..', '$..f', '$..foreground']) client.ask(filter, 2, filter)
    run()
    expect(formatted).toEqual(['$', '$..foreground'])
    expect(texts.every((t) => t.key === '$..foreground')).toBe(true)
    expect(joinPieces(texts[texts.length - 1].pieces)).toBe(formatSession('json', body).format('$..foreground', 2).text)
  })

  it('stop streaming an older text once a newer filter comes', () => {
    const { client, run, texts, posted } = pair()
    client.load('json', body)
    client.ask('', 2, 'all')
    run(4) // the load, the format, and two pieces on the page
    expect(texts.map((t) => t.key)).toEqual(['all'])
    client.ask('$.price', 4, 'price')
    run()
    const whole = formatSession('json', body).format('', 2).text
    const sentOfWhole = posted.filter((p) => p.length === whole.length).length
    expect(sentOfWhole).toBeLessThan(Math.ceil(whole.length / pieceChars))
    expect(texts[texts.length - 1]).toMatchObject({ key: 'price', pieces: ['1.50'], done: true, length: 4 })
    expect(texts[texts.length - 1].stream).not.toBe(texts[0].stream)
  })

  it('find in the worker exactly the matches the page finds in the newest text, and none in an older one', async () => {
    const { client, run, texts } = pair()
    client.load('json', body)
    client.ask('', 2, 'all')
    run(3) // the load, the format and the first piece: the rest still streams
    const whole = formatSession('json', body).format('', 2).text
    const first = texts[0]
    for (const [query, flags] of [['"foreground"', 'gu'], ['EDITOR\\.\\w+', 'giu'], ['^\\s+\\}', 'gmu'], ['nothing here', 'gu']]) {
      const pattern = new RegExp(query, flags)
      const found = client.find(first.id, pattern)
      run()
      expect(await found, query).toEqual(findMatches(whole, pattern))
    }
    // Cut off at the limit, as on the page.
    const many = client.find(first.id, /"/gu)
    run()
    expect((await many)?.length).toBe(maxFindMatches)
    client.ask('$.price', 2, 'price')
    const stale = client.find(first.id, /1/gu)
    run()
    expect(await stale).toBeNull()
    const fresh = client.find(texts[texts.length - 1].id, /1/gu)
    run()
    expect(await fresh).toEqual([{ from: 0, to: 1 }])
  })

  it('send a long body in parts, one a turn, and format filters asked meanwhile on the whole of it', () => {
    // Past a few parts, with a pair of surrogates wherever a part may end.
    const long = `{"e": "${'😀'.repeat(loadPartChars)}","themes":[${Array(100).fill(theme).join(',')}]}`
    const sent: FormatRequest[] = []
    const { client, run, formatted, texts, tasks } = pair()
    const post = (client as unknown as { post: (m: FormatRequest) => void }).post
    Object.assign(client, { post: (m: FormatRequest) => (sent.push(m), post(m)) })
    client.load('json', long)
    client.ask('$', 2, 'a')
    client.ask('$.themes[0].name', 2, 'name')
    // Nothing is formatted before the last part is in.
    run(2)
    expect(tasks.length).toBeGreaterThan(0)
    expect(formatted).toEqual([])
    run()
    const parts = sent.filter((m) => m.type === 'load' || m.type === 'load-part') as Array<{ raw: string; more: boolean }>
    expect(parts.length).toBeGreaterThan(2)
    expect(parts.every((p) => p.raw.length <= loadPartChars)).toBe(true)
    // No part ends in the first half of a pair.
    expect(parts.some((p) => p.raw.length === loadPartChars - 1)).toBe(true)
    expect(parts.map((p) => p.more)).toEqual([...parts.slice(1).map(() => true), false])
    expect(parts.map((p) => p.raw).join('')).toBe(long)
    expect(formatted).toEqual(['$.themes[0].name'])
    expect(joinPieces(texts[texts.length - 1].pieces)).toBe(formatSession('json', long).format('$.themes[0].name', 2).text)
  })

  it('answer a filter whose text the page holds with a word, and the page shows the same pieces', async () => {
    const { client, run, texts, posted, tasks } = pair()
    const replies: FormatReply[] = []
    client.load('json', body)
    client.ask('', 2, 'all')
    run()
    const whole = formatSession('json', body).format('', 2).text
    const shown = texts[texts.length - 1]
    expect(joinPieces(shown.pieces)).toBe(whole)
    const receive = client.receive.bind(client)
    Object.assign(client, { receive: (m: FormatReply) => (replies.push(m), receive(m)) })
    // "$" after no filter, then back to it after a filter with another text.
    for (const [filter, key] of [['$', 'doc'], ['$.price', 'price'], [' $ ', 'doc again']]) {
      const before = posted.length
      client.ask(filter, 2, key)
      run()
      const last = texts[texts.length - 1]
      expect(last.key).toBe(key)
      expect(last.done).toBe(true)
      expect(joinPieces(last.pieces), filter).toBe(formatSession('json', body).format(filter, 2).text)
      if (key === 'price') continue
      // No piece sent again: the very pieces shown before, under the same stream.
      expect(posted.length, filter).toBe(before)
      expect(last.pieces).toBe(shown.pieces)
      expect(last.stream).toBe(shown.stream)
      // The worker searches the text under the new filter's id.
      const found = client.find(last.id, /"price"/gu)
      run()
      expect(await found).toEqual(findMatches(whole, /"price"/gu))
    }
    expect(replies.filter((r) => 'same' in r)).toHaveLength(2)
    // Another indent is another text: sent in pieces.
    const before = posted.length
    client.ask('$', 4, 'four')
    run()
    expect(posted.length - before).toBeGreaterThan(1)
    expect(joinPieces(texts[texts.length - 1].pieces)).toBe(formatSession('json', body).format('$', 4).text)
    expect(tasks).toHaveLength(0)
  })

  it('keep no second copy of a whole document past the size kept, and send it again when asked', () => {
    const { client, run, texts, posted } = pair()
    Object.assign(client, { keepWholeUpTo: 10 })
    client.load('json', body)
    for (const [filter, key] of [['', 'all'], ['$.price', 'price']]) {
      client.ask(filter, 2, key)
      run()
    }
    const before = posted.length
    client.ask('$', 2, 'doc')
    run()
    expect(posted.length).toBeGreaterThan(before)
    expect(joinPieces(texts[texts.length - 1].pieces)).toBe(formatSession('json', body).format('$', 2).text)
  })

  it('go on with the text being handed over when a newer filter has the same text', () => {
    const { client, run, texts, posted } = pair()
    client.load('json', body)
    client.ask('', 2, 'all')
    run(3) // the load, the format and the first piece: the rest still streams
    client.ask('$', 2, 'doc')
    run()
    const whole = formatSession('json', body).format('', 2).text
    const last = texts[texts.length - 1]
    expect(last).toMatchObject({ key: 'doc', done: true, length: whole.length, stream: texts[0].stream })
    expect(joinPieces(last.pieces)).toBe(whole)
    // Each piece was sent once.
    expect(posted.reduce((n, p) => n + p.piece.length, 0)).toBe(whole.length)
    // The worker searches it under the new filter.
    const found = client.find(last.id, /"price"/gu)
    run()
    return expect(found).resolves.toEqual(findMatches(whole, /"price"/gu))
  })

  it('never show the late answer of a superseded filter, by pieces or by a word', () => {
    const { client, run, texts } = pair()
    client.load('json', body)
    client.ask('', 2, 'all')
    run()
    // Answered by a word while a newer filter waits on the page.
    client.ask('$', 2, 'doc')
    client.ask('$.price', 2, 'price')
    // Answered in pieces, cut short by a filter answered by a word.
    run()
    client.ask('$.themes', 2, 'themes')
    run(3) // the format and two pieces on the page
    client.ask('', 2, 'all again')
    run()
    const keys = texts.map((t) => t.key)
    expect(keys).not.toContain('doc')
    expect(keys.indexOf('price')).toBeGreaterThan(0)
    expect(keys.slice(keys.indexOf('all again'))).toEqual(['all again'])
    const last = texts[texts.length - 1]
    expect(last).toMatchObject({ key: 'all again', done: true })
    expect(joinPieces(last.pieces)).toBe(formatSession('json', body).format('', 2).text)
    // The pieces the page kept from the first time.
    expect(last.pieces).toBe(texts[keys.lastIndexOf('all')].pieces)
  })

  it('hand a text up to the one-message length over in one piece, and a longer one in pieces', () => {
    const whole = formatSession('json', body).format('', 2).text
    for (const oneMessage of [whole.length, whole.length - 1]) {
      const { client, run, texts } = pair(oneMessage)
      client.load('json', body)
      client.ask('', 2, 'all')
      run()
      const last = texts[texts.length - 1]
      expect(last).toMatchObject({ done: true, length: whole.length })
      expect(joinPieces(last.pieces)).toBe(whole)
      if (oneMessage === whole.length) expect(texts).toHaveLength(1)
      else expect(last.pieces.length).toBeGreaterThanOrEqual(Math.ceil(whole.length / pieceChars))
    }
  })

  it('name the length of the whole document with every text once the document has begun to arrive', () => {
    const { client, run, texts } = pair()
    client.load('json', body)
    // A filter answered before the document was printed knows no document.
    client.ask('$.price', 2, 'price')
    run()
    expect(texts[texts.length - 1]).toMatchObject({ key: 'price', documentLength: null })
    const whole = formatSession('json', body).format('', 2).text
    client.ask('', 2, 'all')
    run(2) // the format and the document's first piece
    expect(texts[texts.length - 1]).toMatchObject({ key: 'all', done: false, documentLength: whole.length })
    run()
    // A filter's text in pieces, and one answered by a word.
    for (const [filter, key] of [['$.price', 'price again'], ['$', 'doc']]) {
      client.ask(filter, 2, key)
      run()
      expect(texts[texts.length - 1], filter).toMatchObject({ key, done: true, documentLength: whole.length })
    }
    // Printed with another indent, the document is another length.
    client.ask('$.themes[0]', 4, 'four')
    run()
    expect(texts[texts.length - 1].documentLength).toBe(whole.length)
    client.ask('', 4, 'all four')
    run()
    expect(texts[texts.length - 1].documentLength).toBe(formatSession('json', body).format('', 4).text.length)
  })

  it('answer the empty text with one empty piece', () => {
    const { client, run, texts } = pair()
    client.load('text', '')
    client.ask('', 2, 'k')
    run()
    expect(texts).toMatchObject([{ key: 'k', pieces: [''], done: true, length: 0 }])
  })

  // The worker's text of bodies whose layout is too long, or long markup, against the page's own.
  it.each<[string, BodyKind, string, boolean]>([
    ['JSON 20,000 deep', 'json', Array.from({ length: 20000 }, (_, i) => `{"level":${i},"next":`).join('') + 'null' + '}'.repeat(20000), true],
    ['HTML rows', 'html', '<!doctype html>\n' + Array.from({ length: 8000 }, (_, i) => `<div class="row"><span>item ${i}</span> <b>lorem</b></div>\n`).join(''), false],
    ['HTML never closing its elements', 'html', '<div><span>x</span>'.repeat(20000), true],
    ['XML rows', 'xml', '<items>' + Array.from({ length: 8000 }, (_, i) => `<item id="${i}"><name>n${i}</name></item>`).join('') + '</items>', false],
    ['NDJSON (JSON that does not parse, shown as sent)', 'json', ndjson, false],
    ['plain text', 'text', ndjson, false],
    ['JSON cut short', 'json', body.slice(0, -10), false],
    ['XML too long to lay out', 'xml', '<items>\n' + '<item id="1"><name>n</name></item>\n'.repeat(markupLayoutLimit / 30) + '</items>', false],
  ])('hand over the same text and note as the page makes for %s, in pieces ending at line breaks', (_, kind, raw, noted) => {
    const { client, run, texts, posted } = pair()
    client.load(kind, raw)
    client.ask('', 2, 'all')
    run()
    const last = texts[texts.length - 1]
    const page = prettyBody(kind, raw, '', 2)
    expect(page.note).toBe(noted ? notIndentedNote : markupTooLarge(kind, raw) ? tooLargeToLayOutNote : undefined)
    expect(last.done).toBe(true)
    expect(last.note).toBe(page.note)
    expect(last.length).toBe(page.text.length)
    expect(last.pieces.length).toBeGreaterThan(1)
    expect(last.pieces.slice(0, -1).every((p) => p.endsWith('\n'))).toBe(true)
    expect(joinPieces(last.pieces) === page.text).toBe(true)
    // A text that is the body as sent does not cross again: the page cuts the body it holds.
    const crossed = posted.reduce((n, p) => n + p.piece.length, 0)
    expect(crossed).toBe(page.text === raw ? 0 : page.text.length)
  })

  it('find in a text shown as sent and in markup made in pieces what the page finds in the whole text', async () => {
    // Patterns that run over a line break, so over the pieces' ends too.
    const cases = [
      ['json', ndjson, /lorem[^\n]*\n\{"id":4/gu],
      ['xml', '<items>' + '<item><name>n</name></item>'.repeat(20000) + '</items>', /name[^\n]*\n\s*</gu],
    ] as const
    for (const [kind, raw, pattern] of cases) {
      const { client, run, texts } = pair()
      client.load(kind, raw)
      client.ask('', 2, 'all')
      run()
      const last = texts[texts.length - 1]
      const found = client.find(last.id, pattern)
      run()
      expect((await found)?.length, kind).toBeGreaterThan(0)
      expect(await found, kind).toEqual(findMatches(prettyBody(kind, raw, '', 2).text, pattern))
    }
  })
})
