import { describe, expect, it } from 'vitest'
import { cutPieces } from './text-chunks'
import { showsInLineWindow, TextLines, windowLimit } from './text-lines'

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

describe('showsInLineWindow', () => {
  const long = windowLimit + 1
  const lines = ['[\n  1,\n', '  2\n]']
  const cutInALine = ['[\n  "abc', 'def"\n]']
  it.each<[string, readonly string[], number, number, boolean]>([
    ['a short text of a short document', lines, 100, 100, false],
    ['a short text at the limit, its document too', lines, windowLimit, windowLimit, false],
    ['a long text', lines, long, long, true],
    ['a short text (a filter\'s) of a long document', lines, 100, long, true],
    ['one piece (the failure\'s message) of a long document', ['// No such member'], 17, long, true],
    ['a long text (a filter\'s) of a shorter document', lines, long, 100, true],
    ['a long text cut inside a line', cutInALine, long, long, false],
    ['a short text cut inside a line, of a long document', cutInALine, 100, long, false],
  ])('%s', (_, pieces, length, documentLength, want) => {
    expect(showsInLineWindow(pieces, length, documentLength)).toBe(want)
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
