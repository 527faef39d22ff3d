// Following a store at a pace a person can read. A collection run changes the window's store
// several times per send and sends hundreds a second; a view drawn for every change repaints
// that often. A view that follows through this draws at most once per interval, at once after a
// quiet spell (so a single send shows at once), and only when what it draws changed. Its later
// draws fall on whole multiples of the interval on the clock (`nextBoundary`), so the views that
// follow a run at the same interval (the run dialog, the status bar) change in the same turn and
// the page paints once for all of them: in the window's software paint a paint costs far more
// than the script around it.

/** How long until the clock next reaches a whole multiple of `everyMs` (never 0). */
export function nextBoundary(at: number, everyMs: number): number {
  return everyMs - (((at % everyMs) + everyMs) % everyMs)
}

/** The part of a store this follows: zustand's vanilla store has this shape. */
interface Followed<S> {
  getState: () => S
  subscribe: (listener: (state: S, previous: S) => void) => () => void
}

/**
 * Calls `show` with `select` of the store now, then whenever the selected value changes
 * (`same` tells), at most once per `everyMs`: at once when the last call is at least that long
 * ago, else at the next whole multiple of `everyMs` on the clock, with the value of that moment
 * (the last of a burst always comes). `select` runs only for states whose `input` changed. A
 * change for which `atOnce(next, previous input)` holds is shown at once, whatever the pace
 * (a run starting or ending). Returns the function that stops.
 */
export function followThrottled<S, I, T>(
  store: Followed<S>,
  input: (s: S) => I,
  select: (i: I) => T,
  same: (a: T, b: T) => boolean,
  show: (value: T) => void,
  everyMs: number,
  now: () => number = Date.now,
  atOnce?: (next: I, previous: I) => boolean,
): () => void {
  let shown = select(input(store.getState()))
  let last = -Infinity
  let timer: ReturnType<typeof setTimeout> | undefined
  const flush = () => {
    timer = undefined
    const value = select(input(store.getState()))
    if (same(value, shown)) return
    shown = value
    last = now()
    show(value)
  }
  show(shown)
  const unsubscribe = store.subscribe((s, prev) => {
    if (input(s) === input(prev)) return
    if (atOnce?.(input(s), input(prev))) {
      clearTimeout(timer)
      return flush()
    }
    if (timer !== undefined) return
    if (same(select(input(s)), shown)) return
    const at = now()
    if (at - last >= everyMs) flush()
    else timer = setTimeout(flush, nextBoundary(at, everyMs))
  })
  return () => {
    unsubscribe()
    clearTimeout(timer)
  }
}
