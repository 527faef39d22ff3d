// What the status bar shows of the console, and how often it follows the list. Every send
// changes the list several times (the entry, each trace event, its end), and a collection run
// sends hundreds of requests a second; drawing the bar for each change repaints it that often.
// The bar takes the console as texts and counts, draws only when one of those changed, and at
// most once per `statusRedrawMs` (at once after a quiet spell, so a single send shows at once).
import type { ConsoleEntry } from '../../send/console-entry'
import { entrySummary, isFailedEntry } from './texts'

export const statusRedrawMs = 250

/** The console as the status bar draws it. */
export interface ConsoleStatus {
  count: number
  running: boolean
  failed: number
  /** The last entry's summary and its tooltip; null without entries. */
  summary: { text: string; title: string } | null
}

export function consoleStatus(list: readonly ConsoleEntry[]): ConsoleStatus {
  let running = false
  let failed = 0
  for (const e of list) {
    if (e.state === 'running') running = true
    if (isFailedEntry(e)) failed++
  }
  const last = list[list.length - 1]
  return { count: list.length, running, failed, summary: last ? entrySummary(last) : null }
}

export function sameStatus(a: ConsoleStatus, b: ConsoleStatus): boolean {
  return (
    a.count === b.count &&
    a.running === b.running &&
    a.failed === b.failed &&
    a.summary?.text === b.summary?.text &&
    a.summary?.title === b.summary?.title
  )
}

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
  everyMs = statusRedrawMs,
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
