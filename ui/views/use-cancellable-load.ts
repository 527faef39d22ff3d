// One load at a time that reads off the page's thread and can be cancelled: a newer load, the
// Cancel button and closing the view all stop the one under way, and what a stopped load still
// reports is dropped.
import { useCallback, useEffect, useRef, useState } from 'react'

/** The load under way: its label and how far it got (0-1, null before the first report). */
export interface LoadBusy {
  id: number
  label: string
  done: number | null
}

/** What a load's body sees of its own run. */
export interface LoadTurn {
  /** True once the load was cancelled or replaced by a newer one. */
  readonly cancelled: boolean
  /** Shows how far it got; ignored once cancelled. */
  progress: (done: number | null) => void
  /** What cancelling must stop too (the reader's own cancel). */
  onCancel: (stop: () => void) => void
}

/**
 * The view's load: `busy` while one runs, `cancel` to stop it, and `start(label, body)`, which
 * cancels the load under way and runs `body`. It resolves when the body is done; what the body
 * throws is thrown on, unless the load was cancelled by then.
 */
export function useCancellableLoad() {
  const [busy, setBusy] = useState<LoadBusy | null>(null)
  const cancelRef = useRef<(() => void) | null>(null)
  const count = useRef(0)
  useEffect(() => () => cancelRef.current?.(), [])
  const cancel = useCallback(() => cancelRef.current?.(), [])

  const start = async (label: string, body: (turn: LoadTurn) => Promise<void>): Promise<void> => {
    cancelRef.current?.()
    let cancelled = false
    let stop = () => {}
    const end = () => {
      if (cancelRef.current === cancelThis) {
        cancelRef.current = null
        setBusy(null)
      }
    }
    const cancelThis = () => {
      cancelled = true
      stop()
      end()
    }
    cancelRef.current = cancelThis
    const id = ++count.current
    setBusy({ id, label, done: null })
    const turn: LoadTurn = {
      get cancelled() {
        return cancelled
      },
      progress: (done) => {
        if (!cancelled) setBusy({ id, label, done })
      },
      onCancel: (fn) => {
        stop = fn
      },
    }
    try {
      await body(turn)
    } catch (e) {
      if (!cancelled) throw e
    } finally {
      end()
    }
  }

  return { busy, cancel, start }
}
