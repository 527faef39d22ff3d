// The run as the dialog shows it. A run changes its store several times per request; drawing
// the dialog for each change would redraw the whole result list thousands of times a second.
// The dialog takes the run as it is at most once per `everyMs` while results stream in, and at
// once when a run starts, ends or is cleared.
import { useEffect, useState } from 'react'
import type { StoreApi } from 'zustand/vanilla'
import type { Run, RunState } from '../../run/run'

export const runRedrawMs = 200

/** Calls `show` with the run now, then with the run after changes: at once for a new, ended or
 * cleared run, else at most once per `everyMs` (the last state of a burst always comes). Returns
 * the function that stops it. */
export function followRun(store: StoreApi<RunState>, show: (run: Run | null) => void, everyMs = runRedrawMs, now = Date.now): () => void {
  let last = 0
  let timer: ReturnType<typeof setTimeout> | undefined
  const flush = () => {
    clearTimeout(timer)
    timer = undefined
    last = now()
    show(store.getState().run)
  }
  flush()
  const unsubscribe = store.subscribe((next, prev) => {
    if (next.run?.id !== prev.run?.id || next.run?.status !== prev.run?.status) return flush()
    if (timer !== undefined) return
    const wait = everyMs - (now() - last)
    if (wait <= 0) flush()
    else timer = setTimeout(flush, wait)
  })
  return () => {
    unsubscribe()
    clearTimeout(timer)
  }
}

export function useThrottledRun(store: StoreApi<RunState>, everyMs = runRedrawMs): Run | null {
  const [run, setRun] = useState(() => store.getState().run)
  // The first call also takes the changes between the first draw and the subscription.
  useEffect(() => followRun(store, setRun, everyMs), [store, everyMs])
  return run
}
