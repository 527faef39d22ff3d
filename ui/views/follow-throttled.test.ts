import { afterEach, describe, expect, it, vi } from 'vitest'
import { createStore } from 'zustand/vanilla'
import { followThrottled, nextBoundary } from './follow-throttled'

describe('following a store at a readable pace', () => {
  afterEach(() => vi.useRealTimers())

  it.each([
    [0, 250, 250],
    [1, 250, 249],
    [249, 250, 1],
    [1_765_000_000_125, 250, 125],
  ])('from %i the next multiple of %i is %i ms away', (at, every, wait) => {
    expect(nextBoundary(at, every)).toBe(wait)
  })

  it('two views following streams at the same interval draw at the same moments on the clock', () => {
    vi.useFakeTimers()
    vi.setSystemTime(10_000)
    const a = createStore<{ n: number }>()(() => ({ n: 0 }))
    const b = createStore<{ n: number }>()(() => ({ n: 0 }))
    const drawn: Array<[string, number, number]> = []
    const stops = [
      followThrottled(a, (s) => s.n, (n) => n, Object.is, (n) => drawn.push(['a', n, Date.now()]), 250),
      followThrottled(b, (s) => s.n, (n) => n, Object.is, (n) => drawn.push(['b', n, Date.now()]), 250),
    ]
    drawn.length = 0
    // Changes every 7 ms for a second, the two streams started 90 ms apart.
    for (let t = 0; t < 1000; t += 7) {
      a.setState({ n: t })
      if (t >= 90) b.setState({ n: t })
      vi.advanceTimersByTime(7)
    }
    vi.advanceTimersByTime(250)
    const later = (who: string) => drawn.filter(([w]) => w === who).slice(1).map(([, , at]) => at)
    // After the first draw of each, every draw falls on a multiple of 250 ms, the same for both.
    expect(later('a').every((at) => at % 250 === 0)).toBe(true)
    expect(later('b')).toEqual(later('a').filter((at) => at > drawn.find(([w]) => w === 'b')![2]))
    expect(later('a').length).toBeLessThanOrEqual(5)
    expect(drawn.filter(([w]) => w === 'a').at(-1)![1]).toBe(a.getState().n)
    stops.forEach((stop) => stop())
  })
})
