// Which results of a run the dialog draws. A run of 10,000 iterations holds 50,000 results and
// more; drawing a row for each would keep hundreds of thousands of elements and lay them all out
// again whenever the list grows. The list is cut into blocks of `resultBlockSize` results; only
// the blocks near the visible part are drawn, the others stand as empty space of their height
// (measured when the block was last drawn, else estimated from the rows measured so far).

/** Results per drawn block. */
export const resultBlockSize = 50

/** The height of a result row before any has been measured, in pixels. */
export const rowHeightGuess = 24

/** Heights of `count` blocks: a measured one as measured, the others `rows × row height`, the row
 * height being the average over the measured blocks (or `rowHeightGuess`). `rowsOf(i)` is the
 * number of results in block i. */
export function blockHeights(count: number, rowsOf: (block: number) => number, measured: ReadonlyMap<number, number>): number[] {
  let rows = 0
  let height = 0
  for (const [block, h] of measured) {
    if (block >= count) continue
    rows += rowsOf(block)
    height += h
  }
  const perRow = rows > 0 ? height / rows : rowHeightGuess
  const out: number[] = []
  for (let i = 0; i < count; i++) out.push(measured.get(i) ?? rowsOf(i) * perRow)
  return out
}

/** The blocks [first, end) that meet the band from `top` to `bottom` (pixels from the list's top),
 * widened by `spare` pixels on each side; when none does, the first or the last block, whichever
 * is nearer the band (none without blocks). */
export function blockRange(heights: readonly number[], top: number, bottom: number, spare = 600): { first: number; end: number } {
  const from = top - spare
  const to = bottom + spare
  let first = -1
  let end = 0
  let y = 0
  for (let i = 0; i < heights.length; i++) {
    const next = y + heights[i]
    if (next >= from && y <= to) {
      if (first < 0) first = i
      end = i + 1
    }
    if (y > to) break
    y = next
  }
  if (first >= 0) return { first, end }
  const n = heights.length
  // The band lies wholly above the list, or wholly below it.
  return n === 0 ? { first: 0, end: 0 } : to < 0 ? { first: 0, end: 1 } : { first: n - 1, end: n }
}

/** The sum of `heights` over [from, to). */
export const heightOf = (heights: readonly number[], from: number, to: number) => {
  let sum = 0
  for (let i = from; i < to; i++) sum += heights[i]
  return sum
}
