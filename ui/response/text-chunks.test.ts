import { describe, expect, it } from 'vitest'
import { cutPieces, joinPieces, piecesToKeep } from './text-chunks'

describe('cutPieces', () => {
  it.each<[string, string, number]>([
    ['empty', '', 4],
    ['shorter than a piece', 'ab\ncd', 8],
    ['lines shorter than a piece', 'ab\ncd\nef\ngh\n', 5],
    ['no line break at all', 'abcdefghijk', 4],
    ['a line longer than a piece among short ones', 'a\nbcdefghij\nk\nl', 4],
    ['line breaks only', '\n\n\n\n\n\n', 4],
  ])('%s: the pieces join to the text, none over the limit', (_, text, max) => {
    const pieces = cutPieces(text, max)
    expect(joinPieces(pieces)).toBe(text)
    for (const p of pieces) expect(p.length).toBeLessThanOrEqual(max)
    // Every piece but the last is cut after its last line break, if it holds one.
    pieces.slice(0, -1).forEach((p, i) => {
      expect(p.length, `piece ${i}`).toBeGreaterThan(0)
      if (p.includes('\n')) expect(p.endsWith('\n'), `piece ${i} ${JSON.stringify(p)}`).toBe(true)
    })
  })

  it('cuts a long pretty text after line breaks', () => {
    const text = Array.from({ length: 5000 }, (_, i) => `  "k${i}": ${i},`).join('\n')
    const pieces = cutPieces(text, 1000)
    expect(joinPieces(pieces)).toBe(text)
    expect(pieces.slice(0, -1).every((p) => p.endsWith('\n') && p.length <= 1000)).toBe(true)
  })
})

describe('piecesToKeep', () => {
  it.each<[string, string[], string[], boolean, number]>([
    ['nothing held', [], ['a', 'b'], true, 0],
    ['the same text again', ['a', 'b'], ['a', 'b'], true, 2],
    ['a text going on past the held one', ['a', 'b'], ['a', 'b', 'c'], false, 2],
    ['a streaming text that so far begins like the held one', ['a', 'b', 'c'], ['a'], false, 3],
    ['a finished text shorter than the held one', ['a', 'b', 'c'], ['a'], true, 1],
    ['a text that parts from the held one', ['a', 'b', 'c'], ['a', 'x'], false, 1],
    ['another text altogether', ['a', 'b'], ['x'], false, 0],
  ])('%s', (_, held, wanted, complete, keep) => {
    expect(piecesToKeep(held, wanted, complete).keep).toBe(keep)
  })

  it('compares only pieces not known to be the same, so a growing list costs one compare a piece', () => {
    const held = ['a', 'b', 'c', 'd']
    expect(piecesToKeep(held, ['a', 'b'], false)).toEqual({ keep: 4, same: 2 })
    // Told the first two are the same, it goes on from the third.
    expect(piecesToKeep(held, ['a', 'b', 'c', 'x'], false, 2)).toEqual({ keep: 3, same: 3 })
    expect(piecesToKeep(held, ['a', 'b', 'c', 'd', 'e'], false, 3)).toEqual({ keep: 4, same: 4 })
  })
})
