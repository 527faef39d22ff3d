import { describe, expect, it } from 'vitest'
import { cutPieces } from './text-chunks'
import { TextLines } from './text-lines'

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
