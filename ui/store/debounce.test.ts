import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { debounce } from './debounce'

describe('debounce', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('calls once, with the last arguments, a full wait after the last call', () => {
    const fn = vi.fn()
    const d = debounce(fn, 400)
    d(1)
    vi.advanceTimersByTime(300)
    d(2)
    vi.advanceTimersByTime(300)
    d(3)
    vi.advanceTimersByTime(399)
    expect(fn).not.toHaveBeenCalled()
    expect(d.pending()).toBe(true)
    vi.advanceTimersByTime(1)
    expect(fn.mock.calls).toEqual([[3]])
    expect(d.pending()).toBe(false)
    vi.advanceTimersByTime(2000)
    expect(fn).toHaveBeenCalledTimes(1)
  })

  it('flush runs the pending call at once and leaves no timer behind', () => {
    const fn = vi.fn()
    const d = debounce(fn, 400)
    d.flush()
    expect(fn).not.toHaveBeenCalled()
    d('a')
    d.flush()
    expect(fn.mock.calls).toEqual([['a']])
    vi.advanceTimersByTime(1000)
    expect(fn).toHaveBeenCalledTimes(1)
    // A call after a flush waits its own full time.
    d('b')
    vi.advanceTimersByTime(399)
    expect(fn).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(1)
    expect(fn.mock.calls).toEqual([['a'], ['b']])
  })

  it('waits no longer than its time when the clock goes back', () => {
    const fn = vi.fn()
    const d = debounce(fn, 400)
    d(1)
    vi.setSystemTime(Date.now() - 60_000)
    d(2)
    vi.advanceTimersByTime(800)
    expect(fn.mock.calls).toEqual([[2]])
  })
})
