// The run as the dialog shows it. A run changes its store several times per request; drawing
// the dialog for each change would redraw the whole result list thousands of times a second.
// The dialog takes the run as it is at most once per `everyMs` while results stream in, and at
// once when a run starts, ends or is cleared.
import { useEffect, useState } from 'react'
import type { StoreApi } from 'zustand/vanilla'
import type { Run, RunState } from '../../run/run'

export const runRedrawMs = 200

export function useThrottledRun(store: StoreApi<RunState>, everyMs = runRedrawMs): Run | null {
  const [run, setRun] = useState(() => store.getState().run)
  useEffect(() => {
    let last = 0
    let timer: ReturnType<typeof setTimeout> | undefined
    const flush = () => {
      clearTimeout(timer)
      timer = undefined
      last = Date.now()
      setRun(store.getState().run)
    }
    // Changes between the first draw and this subscription.
    flush()
    const unsubscribe = store.subscribe((next, prev) => {
      if (next.run?.id !== prev.run?.id || next.run?.status !== prev.run?.status) return flush()
      if (timer !== undefined) return
      const wait = everyMs - (Date.now() - last)
      if (wait <= 0) flush()
      else timer = setTimeout(flush, wait)
    })
    return () => {
      unsubscribe()
      clearTimeout(timer)
    }
  }, [store, everyMs])
  return run
}
