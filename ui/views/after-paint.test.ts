import { afterEach, describe, expect, it, vi } from 'vitest'
import { afterNextPaint, paintWaitLimitMs } from './after-paint'

describe('afterNextPaint', () => {
  afterEach(() => {
    vi.unstubAllGlobals()
    vi.useRealTimers()
  })

  const settled = (p: Promise<void>) => {
    let done = false
    void p.then(() => (done = true))
    return () => done
  }

  it('waits for the animation frame and a task after it', async () => {
    vi.useFakeTimers()
    const frames: FrameRequestCallback[] = []
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb))
    const done = settled(afterNextPaint())
    await vi.advanceTimersByTimeAsync(50)
    expect(done()).toBe(false)
    frames[0](0)
    expect(done()).toBe(false)
    await vi.advanceTimersByTimeAsync(0)
    expect(done()).toBe(true)
  })

  it('goes on without a frame after its limit (a window that is not shown draws none)', async () => {
    vi.useFakeTimers()
    vi.stubGlobal('requestAnimationFrame', () => 0)
    const done = settled(afterNextPaint())
    await vi.advanceTimersByTimeAsync(paintWaitLimitMs - 1)
    expect(done()).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(done()).toBe(true)
  })

  it('resolves at once where there are no frames', async () => {
    vi.stubGlobal('requestAnimationFrame', undefined)
    await expect(afterNextPaint()).resolves.toBeUndefined()
  })
})
