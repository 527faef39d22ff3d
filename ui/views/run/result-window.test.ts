import { describe, expect, it } from 'vitest'
import { blockHeights, blockRange, heightOf, rowHeightGuess } from './result-window'

describe('the drawn part of a long result list', () => {
  it.each([
    // heights, top, bottom, spare, range
    [[100, 100, 100, 100], 0, 150, 0, { first: 0, end: 2 }],
    [[100, 100, 100, 100], 150, 250, 0, { first: 1, end: 3 }],
    [[100, 100, 100, 100], 150, 250, 60, { first: 0, end: 4 }],
    [[100, 100, 100, 100], 399, 900, 0, { first: 3, end: 4 }],
    [[100, 100, 100, 100], 900, 1000, 0, { first: 3, end: 4 }],
    [[100, 100, 100, 100], -500, -300, 0, { first: 0, end: 1 }],
    [[], 0, 500, 600, { first: 0, end: 0 }],
  ])('heights %j, band %d..%d, spare %d: blocks %j', (heights, top, bottom, spare, want) =>
    expect(blockRange(heights, top, bottom, spare)).toEqual(want))

  it('estimates the blocks not drawn yet from the rows measured so far', () => {
    const rowsOf = (i: number) => (i < 3 ? 50 : 10)
    expect(blockHeights(4, rowsOf, new Map())).toEqual([50, 50, 50, 10].map((r) => r * rowHeightGuess))
    // One block of 50 rows measured at 1500 px: 30 px a row for the others.
    expect(blockHeights(4, rowsOf, new Map([[1, 1500]]))).toEqual([1500, 1500, 1500, 300])
    // A measurement of a block the list no longer has (a filter changed) is left out.
    expect(blockHeights(2, rowsOf, new Map([[0, 1000], [5, 1]]))).toEqual([1000, 1000])
    expect(heightOf([1, 2, 3, 4], 1, 3)).toBe(5)
  })

  it('finds the visible blocks of 1,000 in one pass, scrolled anywhere', () => {
    const heights = Array.from({ length: 1000 }, () => 1200)
    for (const top of [0, 600_000, 1_199_000]) {
      const { first, end } = blockRange(heights, top, top + 700, 600)
      expect(end - first).toBeLessThanOrEqual(3)
      expect(heightOf(heights, 0, first)).toBeLessThanOrEqual(top)
      expect(heightOf(heights, 0, end)).toBeGreaterThanOrEqual(Math.min(top + 700, 1_200_000))
    }
  })
})
