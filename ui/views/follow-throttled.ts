// Following a store at a pace a person can read. A collection run changes the window's store
// several times per send and sends hundreds a second; a view drawn for every change repaints
// that often. A view that follows through this draws at most once per interval, at once after a
// quiet spell (so a single send shows at once), and only when what it draws changed.

/** The part of a store this follows: zustand's vanilla store has this shape. */
interface Followed<S> {
  getState: () => S
  subscribe: (listener: (state: S, previous: S) => void) => () => void
}

/**
 * Calls `show` with `select` of the store now, then whenever the selected value changes
 * (`same` tells), at most once per `everyMs`: at once when the last call is at least that long
 * ago, else when the time is up, with the value of that moment (the last of a burst always
 * comes). `select` runs only for states whose `input` changed. Returns the function that stops.
 */
export function followThrottled<S, I, T>(
  store: Followed<S>,
  input: (s: S) => I,
  select: (i: I) => T,
  same: (a: T, b: T) => boolean,
  show: (value: T) => void,
  everyMs: number,
  now: () => number = Date.now,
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
    if (timer !== undefined || input(s) === input(prev)) return
    if (same(select(input(s)), shown)) return
    const wait = everyMs - (now() - last)
    if (wait <= 0) flush()
    else timer = setTimeout(flush, wait)
  })
  return () => {
    unsubscribe()
    clearTimeout(timer)
  }
}
