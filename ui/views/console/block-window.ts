// Which parts of a long list the console draws. The console list can hold thousands of entries
// (`consoleLimit` up to 2,000) and an entry's timeline a thousand script lines and more; drawing
// every row would lay out tens of thousands of elements at each redraw. A list is cut into
// blocks; only the blocks near the visible part of the console's scroller are drawn, the others
// stand as empty space of their height (measured when last drawn, else estimated).
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react'
import { blockHeights, blockRange, heightOf } from '../run/result-window'

/** One part of a windowed list: a block to draw (by index) or the space of blocks not drawn. */
export type WindowPart = { block: number } | { space: number }

/** The parts in order: the blocks `drawn` (any order, repeats allowed) and spaces between. */
export function windowParts(drawn: Iterable<number>, heights: readonly number[]): WindowPart[] {
  const order = [...new Set(drawn)].filter((b) => b >= 0 && b < heights.length).sort((a, b) => a - b)
  const parts: WindowPart[] = []
  let at = 0
  for (const block of order) {
    if (block > at) parts.push({ space: heightOf(heights, at, block) })
    parts.push({ block })
    at = block + 1
  }
  if (at < heights.length) parts.push({ space: heightOf(heights, at, heights.length) })
  return parts
}

/** The element whose scrolling the console's lists follow. */
const scrollerOf = (el: HTMLElement | null) => el?.closest<HTMLElement>('.console-list') ?? null

/**
 * The window over a list of `count` rows cut into blocks of `size`, drawn in the element given
 * `ref`, each block an element with `data-block` as its direct child. `keep` is a block drawn
 * wherever the view is (the one the console scrolls to next). `reset` forgets the measured
 * heights when it changes (the list was filtered anew). Outside a console scroller, all is drawn.
 */
export function useBlockWindow(count: number, size: number, keep?: number, reset?: unknown) {
  const ref = useRef<HTMLDivElement>(null)
  const measured = useRef(new Map<number, number>())
  const [range, setRange] = useState({ first: 0, end: 1 })
  const blocks = Math.ceil(count / size)
  const rowsOf = useCallback((i: number) => Math.min(size, count - i * size), [count, size])

  useLayoutEffect(() => {
    measured.current = new Map()
  }, [reset])

  // After each draw: measure the drawn blocks, then see which blocks the scroller now shows.
  const follow = useCallback(() => {
    const el = ref.current
    if (!el) return
    const scroller = scrollerOf(el)
    if (!scroller) return setRange((r) => (r.first === 0 && r.end === blocks ? r : { first: 0, end: blocks }))
    for (const block of el.querySelectorAll<HTMLElement>(':scope > [data-block]')) measured.current.set(Number(block.dataset.block), block.offsetHeight)
    const top = scroller.getBoundingClientRect().top - el.getBoundingClientRect().top
    const next = blockRange(blockHeights(blocks, rowsOf, measured.current), top, top + scroller.clientHeight)
    setRange((r) => (r.first === next.first && r.end === next.end ? r : next))
  }, [blocks, rowsOf])
  useLayoutEffect(follow)
  // Scrolling is heard on the document (scroll events do not bubble, but pass it on the way
  // down), so the list follows its scroller whenever its element comes and goes.
  useEffect(() => {
    document.addEventListener('scroll', follow, { capture: true, passive: true })
    window.addEventListener('resize', follow)
    return () => {
      document.removeEventListener('scroll', follow, { capture: true })
      window.removeEventListener('resize', follow)
    }
  }, [follow])

  const heights = blockHeights(blocks, rowsOf, measured.current)
  const drawn: number[] = []
  for (let b = Math.min(range.first, blocks); b < Math.min(range.end, blocks); b++) drawn.push(b)
  if (keep !== undefined) drawn.push(keep)
  return { ref, parts: windowParts(drawn, heights), rowsOf }
}
