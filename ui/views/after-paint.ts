// Work that the first frame does not need waits until that frame has been drawn.

/** At most this long is waited for a frame: a window the system does not show draws none. */
export const paintWaitLimitMs = 200

/**
 * Resolves once the frame being prepared has been drawn (an animation frame, then a task after
 * it), or after `paintWaitLimitMs`, whichever comes first; at once where there are no frames.
 */
export function afterNextPaint(): Promise<void> {
  if (typeof requestAnimationFrame !== 'function') return Promise.resolve()
  return new Promise((resolve) => {
    const limit = setTimeout(resolve, paintWaitLimitMs)
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(limit)
        resolve()
      }, 0),
    )
  })
}
