// The run as the dialog shows it. A run changes its store several times per request; drawing
// the dialog for each change would redraw the whole result list thousands of times a second.
// The dialog takes the run as it is at most once per `everyMs` while results stream in, and at
// once when a run starts, ends or is cleared; the draws in between fall on whole multiples of
// the interval on the clock.
import { useEffect, useState } from 'react'
import type { StoreApi } from 'zustand/vanilla'
import type { Run, RunState } from '../../run/run'
import { followThrottled } from '../follow-throttled'
import { statusRedrawMs } from '../shell/console-status'

/** The same interval as the status bar's, so that both draw in the same turn (`nextBoundary`). */
export const runRedrawMs = statusRedrawMs

/** Calls `show` with the run now, then with the run after changes: at once for a new, ended or
 * cleared run, else at most once per `everyMs`, at the clock's next whole multiple of it (the
 * last state of a burst always comes). Returns the function that stops it. */
export function followRun(store: StoreApi<RunState>, show: (run: Run | null) => void, everyMs = runRedrawMs, now = Date.now): () => void {
  const startsOrEnds = (next: Run | null, prev: Run | null) => next?.id !== prev?.id || next?.status !== prev?.status
  return followThrottled(store, (s) => s.run, (run) => run, Object.is, show, everyMs, now, startsOrEnds)
}

export function useThrottledRun(store: StoreApi<RunState>, everyMs = runRedrawMs): Run | null {
  const [run, setRun] = useState(() => store.getState().run)
  // The first call also takes the changes between the first draw and the subscription.
  useEffect(() => followRun(store, setRun, everyMs), [store, everyMs])
  return run
}
