import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Api } from '../api'
import { createAppStore } from './store'

function fakeApi(stores: Record<string, string | null | Error> = {}, writeError?: string) {
  const writes: Array<[string, string]> = []
  const api = {
    appInfo: async () => ({ version: '0.1.16' }),
    readStore: async (name: string) => {
      const v = stores[name] ?? null
      if (v instanceof Error) throw v
      return v
    },
    writeStore: async (name: string, contents: string) => {
      writes.push([name, contents])
      if (writeError) throw new Error(writeError)
      return null
    },
  } as unknown as Api
  return { api, writes }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('the store', () => {
  it('loads stored settings over the defaults and writes nothing back until a change', async () => {
    const { api, writes } = fakeApi({ settings: '{"zoom":1.25,"extra":"kept"}' })
    const store = createAppStore(api)
    await store.getState().init()
    expect(store.getState().loaded).toBe(true)
    expect(store.getState().settings.zoom).toBe(1.25)
    await vi.advanceTimersByTimeAsync(1000)
    expect(writes).toEqual([])
  })

  it.each([['not json'], [''], ['null']])('a stored %j gives the defaults', async (text) => {
    const { api } = fakeApi({ settings: text })
    const store = createAppStore(api)
    await store.getState().init()
    expect(store.getState().settings.zoom).toBe(1)
  })

  it('writes a burst of changes once, 400 ms after the last', async () => {
    const { api, writes } = fakeApi()
    const store = createAppStore(api)
    await store.getState().init()
    store.getState().updateSettings({ zoom: 1.1 })
    await vi.advanceTimersByTimeAsync(300)
    store.getState().updateSettings({ layout: 'vertical' })
    await vi.advanceTimersByTimeAsync(399)
    expect(writes).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(writes).toHaveLength(1)
    expect(JSON.parse(writes[0][1])).toMatchObject({ zoom: 1.1, layout: 'vertical' })
  })

  it('flushes a pending write at once when the window closes', async () => {
    const { api, writes } = fakeApi()
    const store = createAppStore(api)
    await store.getState().init()
    store.getState().updateSettings({ zoom: 2 })
    await store.getState().flushPersistence()
    expect(writes.map(([n]) => n)).toEqual(['settings'])
    await vi.advanceTimersByTimeAsync(1000)
    expect(writes).toHaveLength(1)
  })

  it('tells the user when a write fails', async () => {
    const { api } = fakeApi({}, 'Could not write /d/settings.tmp: No space left on device (28)')
    const store = createAppStore(api)
    await store.getState().init()
    store.getState().updateSettings({ zoom: 2 })
    await vi.advanceTimersByTimeAsync(400)
    expect(store.getState().toasts.map((t) => [t.kind, t.text])).toEqual([
      ['error', 'Could not save settings: Could not write /d/settings.tmp: No space left on device (28)'],
    ])
  })
})
