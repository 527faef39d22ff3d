import { afterEach, describe, expect, it, vi } from 'vitest'
import { createStore } from 'zustand/vanilla'
import type { Run, RunState } from '../../run/run'
import { followRun } from './throttled-run'

const run = (over: Partial<Run> = {}): Run => ({
  id: 'r1', name: 'C', options: {} as Run['options'], startedAt: 0, status: 'running', iteration: 0, iterations: 1, results: [], ...over,
})

describe('the run as the dialog follows it', () => {
  afterEach(() => vi.useRealTimers())

  it('shows a stream of changes at most once per interval, always ending on the last state, and a start or end at once', () => {
    vi.useFakeTimers()
    const store = createStore<RunState>()(() => ({ run: null, start: async () => {}, stop: async () => {}, clear: () => {} }))
    const shown: Array<Run | null> = []
    const stop = followRun(store, (r) => shown.push(r), 200, () => Date.now())
    expect(shown).toEqual([null])
    store.setState({ run: run() })
    expect(shown.at(-1)?.status).toBe('running')
    // A burst of results within one interval: nothing until it is over, then the last state.
    for (let i = 1; i <= 100; i++) store.setState((s) => ({ run: { ...s.run!, iteration: i } }))
    expect(shown).toHaveLength(2)
    vi.advanceTimersByTime(200)
    expect(shown).toHaveLength(3)
    expect(shown.at(-1)?.iteration).toBe(100)
    store.setState((s) => ({ run: { ...s.run!, iteration: 101 } }))
    store.setState((s) => ({ run: { ...s.run!, status: 'done' } }))
    expect(shown.at(-1)).toMatchObject({ iteration: 101, status: 'done' })
    const count = shown.length
    vi.advanceTimersByTime(1000)
    expect(shown).toHaveLength(count)
    stop()
    store.setState({ run: null })
    expect(shown).toHaveLength(count)
  })
})
