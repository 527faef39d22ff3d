import { describe, expect, it } from 'vitest'
import { cutPieces } from './text-chunks'
import { drawnPart, showsInLineWindow, TextLines, undrawnText, windowLimit } from './text-lines'

const texts: Array<[string, string]> = [
  ['empty', ''],
  ['one line', 'abc'],
  ['ends with a break', 'a\nbc\n'],
  ['breaks only', '\n\n\n'],
  ['short lines', Array.from({ length: 300 }, (_, i) => `line ${i}`).join('\n')],
  ['a line longer than a piece', `a\n${'x'.repeat(50)}\nb\n${'y'.repeat(33)}`],
  ['pretty JSON', JSON.stringify({ items: Array.from({ length: 40 }, (_, i) => ({ id: i, s: 'ü😀' })) }, null, 2)],
]

describe('TextLines', () => {
  it.each(texts)('%s: every line, its start and each offset\'s line agree with the joined text', (_, text) => {
    const want = text.split('\n')
    for (const max of [4, 16, 1000]) {
      const lines = new TextLines()
      lines.update(cutPieces(text, max))
      expect(lines.length).toBe(text.length)
      expect(lines.lineCount).toBe(want.length)
      const got = lines.lines(0, want.length + 5)
      expect(got.map((l) => l.text)).toEqual(want)
      let start = 0
      want.forEach((line, n) => {
        expect(got[n].start, `line ${n}`).toBe(start)
        expect(lines.lineStart(n)).toBe(start)
        start += line.length + 1
      })
      for (let offset = 0; offset <= text.length; offset += 7)
        expect(lines.lineAt(offset), `offset ${offset}`).toBe(text.slice(0, offset).split('\n').length - 1)
      expect(lines.slice(3, 40)).toBe(text.slice(3, 40))
      // A window from the middle.
      const mid = Math.floor(want.length / 2)
      expect(lines.lines(mid, 3).map((l) => l.text)).toEqual(want.slice(mid, mid + 3))
    }
  })

  it('indexes a growing list of pieces, and a list that begins differently, as if read afresh', () => {
    const text = texts[4][1]
    const pieces = cutPieces(text, 50)
    const lines = new TextLines()
    for (let n = 1; n <= pieces.length; n += 3) {
      lines.update(pieces.slice(0, n))
      const part = pieces.slice(0, n).join('')
      expect(lines.lineCount).toBe(part.split('\n').length)
      expect(lines.lines(0, 1e6).map((l) => l.text)).toEqual(part.split('\n'))
    }
    const other = cutPieces('x\ny', 50)
    lines.update(other)
    expect(lines.lines(0, 10).map((l) => l.text)).toEqual(['x', 'y'])
    lines.update([...pieces.slice(0, 2), 'tail\nend'])
    expect(lines.lines(0, 1e6).map((l) => l.text)).toEqual((pieces[0] + pieces[1] + 'tail\nend').split('\n'))
  })
})

describe('TextLines counted a slice at a time', () => {
  it.each(texts)('%s: the lines counted so far are the whole text\'s first lines, then all of them', (_, text) => {
    const want = text.split('\n')
    const lineOf: number[] = []
    for (let i = 0, n = 0; i <= text.length; i++) {
      lineOf.push(n)
      if (text[i] === '\n') n++
    }
    for (const [max, budget] of [[4, Math.max(1, text.length >> 3)], [16, 20], [50, 1]]) {
      const lines = new TextLines()
      lines.update(cutPieces(text, max), budget)
      let done = lines.indexed
      for (let turns = 0; ; turns++) {
        expect(lines.length).toBe(text.length)
        const got = lines.lines(0, want.length + 5)
        expect(got.length).toBe(lines.lineCount)
        expect(got.map((l) => l.text)).toEqual(want.slice(0, got.length))
        got.forEach((l, n) => expect(lines.lineStart(n), `line ${n}`).toBe(l.start))
        const counted = got.length > 0 ? got[got.length - 1].start : 0
        for (let offset = 0; offset <= counted; offset += 5) expect(lines.lineAt(offset)).toBe(lineOf[offset])
        expect(lines.estimatedLines()).toBeGreaterThanOrEqual(lines.lineCount)
        if (done) break
        expect(turns).toBeLessThan(text.length + 1)
        done = lines.indexMore(budget)
      }
      expect(lines.lineCount).toBe(want.length)
      expect(lines.estimatedLines()).toBe(want.length)
    }
  })

  it('tells from the lines counted so far, or from a start, about how many the whole text has', () => {
    const text = Array.from({ length: 20000 }, (_, i) => JSON.stringify({ id: i % 10, name: 'item' })).join('\n')
    const lines = new TextLines()
    lines.update(cutPieces(text, 1000), 1)
    expect(lines.indexed).toBe(false)
    expect(lines.estimatedLines()).toBeGreaterThan(19000)
    expect(lines.estimatedLines()).toBeLessThan(21000)
    const start = new TextLines()
    start.update([text.slice(0, 5000)])
    expect(String(start.estimatedLines(text.length)).length).toBe(String(20000).length)
  })

  it('takes more pieces, or another text, while the last are still being counted', () => {
    const text = texts[4][1]
    const pieces = cutPieces(text, 40)
    const lines = new TextLines()
    lines.update(pieces.slice(0, 10), 50)
    expect(lines.indexed).toBe(false)
    lines.update(pieces, 50)
    while (!lines.indexMore(50));
    expect(lines.lines(0, 1e6).map((l) => l.text)).toEqual(text.split('\n'))
    lines.update(cutPieces('x\ny\nz', 2), 1)
    while (!lines.indexMore(1));
    expect(lines.lines(0, 10).map((l) => l.text)).toEqual(['x', 'y', 'z'])
  })
})

describe('showsInLineWindow', () => {
  const long = windowLimit + 1
  it.each<[string, number, number, boolean]>([
    ['a short text of a short document', 100, 100, false],
    ['a short text at the limit, its document too', windowLimit, windowLimit, false],
    ['a long text, on many lines or on one', long, long, true],
    ['a short text (a filter\'s or the failure\'s message) of a long document', 100, long, true],
    ['a long text (a filter\'s) of a shorter document', long, 100, true],
  ])('%s', (_, length, documentLength, want) => {
    expect(showsInLineWindow(length, documentLength)).toBe(want)
  })
})

describe('a very long line', () => {
  it.each([
    ['a short line whole', 100, undefined, { from: 0, to: 100 }],
    ['a long line from its start', 50_000, undefined, { from: 0, to: 10_000 }],
    ['from its start while the current match is in sight there', 50_000, { from: 9_000, to: 9_010 }, { from: 0, to: 10_000 }],
    ['around the current match past its start', 50_000, { from: 30_000, to: 30_010 }, { from: 25_000, to: 35_000 }],
    ['up to its end around a match near it', 50_000, { from: 49_990, to: 50_000 }, { from: 40_000, to: 50_000 }],
    ['from its start when the current match is on another line', 50_000, { from: 60_000, to: 60_010 }, { from: 0, to: 10_000 }],
  ])('draws %s', (_, length, current, want) => {
    expect(drawnPart(0, length, current, 10_000)).toEqual(want)
  })

  it('is drawn in part across pieces, the same characters as the whole text holds there', () => {
    const line = 'x'.repeat(20_000) + 'MATCH' + 'x'.repeat(29_995)
    const text = 'head\n' + line + '\ntail'
    const lines = new TextLines()
    lines.update(cutPieces(text, 7_000))
    expect(lines.lineCount).toBe(3)
    const at = text.indexOf('MATCH')
    const shown = lines.lines(0, 3, (start, length) => drawnPart(start, length, { from: at, to: at + 5 }, 10_000))
    expect(shown.map(({ start, length, from }) => [start, length, from])).toEqual([[0, 4, 0], [5, 50_000, 15_000], [50_006, 4, 0]])
    expect(shown[1].text).toBe(text.slice(5 + 15_000, 5 + 25_000))
    expect(shown[1].text.indexOf('MATCH')).toBe(5_000)
    expect(undrawnText(25_000, 'after')).toBe(' \u2026 25,000 more characters on this line')
  })
})

describe('TextLines.update', () => {
  it('tells another text from the same one grown or begun again', () => {
    const lines = new TextLines()
    const cases: Array<[readonly string[], boolean]> = [
      [['[\n  {'], false], // the first text
      [['[\n  {\n    "id": 0\n', '  }\n]'], false], // a longer text beginning with it (the first lines, then the document)
      [['[\n  {\n    "id": 0\n', '  }\n]'], false], // the same pieces
      [['[\n  0\n]'], true], // a filter's text
      [['// No such member'], true],
      [['// No such member', '\nmore'], false],
    ]
    for (const [pieces, other] of cases) expect(lines.update(pieces), JSON.stringify(pieces)).toBe(other)
  })
})
