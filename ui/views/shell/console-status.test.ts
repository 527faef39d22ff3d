import { afterEach, describe, expect, it, vi } from 'vitest'
import { createStore } from 'zustand/vanilla'
import type { HttpResponse } from '../../api/wire'
import type { ConsoleEntry } from '../../send/console-entry'
import { followThrottled } from '../follow-throttled'
import { consoleStatus, sameStatus, type ConsoleStatus } from './console-status'

const entry = (id: string, over: Partial<ConsoleEntry> = {}): ConsoleEntry => ({
  id, tabId: '', name: id, method: 'GET', url: `http://127.0.0.1/${id}`, startedAt: 0, state: 'running',
  request: { headers: [], bodyMode: 'none', body: null, curl: '' }, variables: [], events: [], ...over,
})
const answered = (status: number) => ({ status, timeMs: 3, size: 12 }) as HttpResponse

describe('the console as the status bar draws it', () => {
  afterEach(() => vi.useRealTimers())

  it('counts entries, running ones and failures, and sums up the last', () => {
    expect(consoleStatus([])).toEqual({ count: 0, running: false, failed: 0, summary: null })
    const list = [
      entry('a', { state: 'error' }),
      entry('b', { state: 'done', response: answered(404) }),
      entry('c', { state: 'cancelled' }),
      entry('d', { state: 'done', response: answered(200) }),
      entry('e'),
    ]
    expect(consoleStatus(list)).toEqual({ count: 5, running: true, failed: 2, summary: { text: 'GET http://127.0.0.1/e …', title: 'GET http://127.0.0.1/e' } })
    expect(consoleStatus(list.slice(0, 4))).toMatchObject({ running: false, summary: { text: 'GET 200 · 3 ms · 12 B' } })
  })

  it('draws a single send at once, a stream of sends at most once per interval ending on the last state, and nothing for changes it does not show', () => {
    vi.useFakeTimers()
    const store = createStore<{ console: ConsoleEntry[]; other: number }>()(() => ({ console: [], other: 0 }))
    const shown: ConsoleStatus[] = []
    const select = vi.fn(consoleStatus)
    const stop = followThrottled(store, (s) => s.console, select, sameStatus, (v) => shown.push(v), 250)
    expect(shown).toEqual([consoleStatus([])])

    // After a quiet spell a send shows at once.
    store.setState({ console: [entry('s1')] })
    expect(shown.at(-1)).toMatchObject({ count: 1, running: true })
    // Trace events of the running send change the list but not what the bar draws.
    store.setState((s) => ({ console: [{ ...s.console[0], events: [{ id: 's1', tMs: 1, kind: 'send', message: 'sent', data: null }] }] }))
    expect(shown).toHaveLength(2)
    // A change elsewhere in the store is not even looked at.
    select.mockClear()
    store.setState({ other: 1 })
    expect(select).not.toHaveBeenCalled()

    // A run: a hundred sends within one interval are drawn once, when it is up, as the last.
    vi.advanceTimersByTime(250)
    store.setState({ console: [] })
    expect(shown).toHaveLength(3)
    for (let i = 0; i < 100; i++) {
      store.setState((s) => ({ console: [...s.console, entry(`r${i}`)] }))
      const response = answered(i === 99 ? 500 : 200)
      store.setState((s) => ({ console: s.console.map((e) => (e.id === `r${i}` ? { ...e, state: 'done' as const, response } : e)) }))
    }
    expect(shown).toHaveLength(3)
    vi.advanceTimersByTime(250)
    expect(shown).toHaveLength(4)
    expect(shown.at(-1)).toEqual(consoleStatus(store.getState().console))
    expect(shown.at(-1)).toMatchObject({ count: 100, running: false, failed: 1, summary: { text: 'GET 500 · 3 ms · 12 B' } })

    stop()
    store.setState({ console: [] })
    vi.advanceTimersByTime(1000)
    expect(shown).toHaveLength(4)
  })
})
