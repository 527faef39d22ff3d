// What the Send button showed when it was pressed. Its label turns from Send to Cancel and back
// while the page works; on a busy page a press can reach the page only after the label has
// changed (the engine stamps each event with the time it happened, not when the page gets it),
// and the click that ends the press comes later still. A press does what the button showed
// when the user pressed it, so the button remembers when each of its looks was first drawn.
import { useLayoutEffect, useMemo, useRef, type MouseEvent as ReactMouseEvent } from 'react'

/** What the Send button says when a press cannot do what the button showed. */
export const sendButtonNotices = {
  /** Cancel was pressed, and the send it was shown for had ended before the press reached the page. */
  nothingToCancel: 'Nothing was cancelled: the request had already ended',
  /** Send was pressed, and a send of the tab had started before the press reached the page. */
  alreadySending: 'Not sent again: this tab’s request is already being sent',
} as const

/** What the Send button does: send the tab's draft, or cancel the send with this id. */
export type SendLook = { kind: 'send' } | { kind: 'cancel'; sendId: string }

/** One look of the button and when it was first drawn (Infinity while it has not been yet). */
export interface DrawnLook<T> {
  look: T
  drawnAt: number
}

/**
 * The look shown at the moment `at`: the current one once it was drawn by then, else the one
 * before it (when there was one). Times are those of `performance.now()` and of events'
 * `timeStamp`; a moment that is no such time (not finite) counts as now.
 */
export function lookAt<T>(current: DrawnLook<T>, previous: DrawnLook<T> | null, at: number): T {
  if (!previous || !Number.isFinite(at)) return current.look
  return at < current.drawnAt ? previous.look : current.look
}

/** The handlers of the Send button's press. */
export interface SendPressHandlers {
  onMouseDown: (e: ReactMouseEvent) => void
  onMouseUp: (e: ReactMouseEvent) => void
  onClick: (e: ReactMouseEvent) => void
}

/**
 * Keeps the looks of the Send button and when each was drawn, and calls `act` once for each
 * press with the look it acts on. A press with the pointer acts when the button is let go, on
 * what was shown when it was pressed down: the click that would follow is not relied on, since
 * the engines drop it when the element pressed stopped being drawn meanwhile (the button draws
 * its label anew for each look). A click from the keyboard acts on what is shown now.
 */
export function useSendPress(look: SendLook, act: (look: SendLook) => void): SendPressHandlers {
  const looks = useRef<{ current: DrawnLook<SendLook>; previous: DrawnLook<SendLook> | null }>({
    current: { look, drawnAt: -Infinity },
    previous: null,
  })
  const press = useRef<{ look: SendLook } | null>(null)
  const actedOnRelease = useRef(false)
  const acting = useRef(act)
  acting.current = act

  useLayoutEffect(() => {
    const held = looks.current
    if (held.current.look === look) return
    const next: DrawnLook<SendLook> = { look, drawnAt: Infinity }
    looks.current = { current: next, previous: held.current }
    // Drawn with the first frame after this change. A page that is not shown draws no frames
    // (and is not pressed): there the page's next turn stands in, and a frame that has not
    // come for half a second is taken as missed.
    let done = false
    const drawn = () => {
      if (done) return
      done = true
      next.drawnAt = performance.now()
    }
    const frame = requestAnimationFrame(drawn)
    const turn = setTimeout(drawn, document.visibilityState === 'hidden' ? 0 : 500)
    return () => {
      cancelAnimationFrame(frame)
      clearTimeout(turn)
      drawn()
    }
  }, [look])

  return useMemo<SendPressHandlers>(
    () => ({
      onMouseDown: (e) => {
        if (e.button !== 0) return
        // An event's time is on the clock of `performance.now()`; one ahead of it is read as now.
        const at = Math.min(e.timeStamp, performance.now())
        const pressed = { look: lookAt(looks.current.current, looks.current.previous, at) }
        press.current = pressed
        // Let go anywhere, the press is over: a release on the button later belongs to no press.
        const over = () => setTimeout(() => press.current === pressed && (press.current = null), 0)
        window.addEventListener('mouseup', over, { once: true, capture: true })
      },
      onMouseUp: (e) => {
        const pressed = press.current
        press.current = null
        if (e.button !== 0 || !pressed) return
        // The click of this press, when the engine sends one, comes in this same task.
        actedOnRelease.current = true
        setTimeout(() => (actedOnRelease.current = false), 0)
        acting.current(pressed.look)
      },
      onClick: () => {
        if (actedOnRelease.current) {
          actedOnRelease.current = false
          return
        }
        acting.current(looks.current.current.look)
      },
    }),
    [],
  )
}
