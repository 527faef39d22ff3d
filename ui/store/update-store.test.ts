import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createUpdates, notSelfUpdatingText, progressText, type DownloadEvent, type UpdateOffer, type UpdaterHost } from './update-store'

const offer: UpdateOffer = { rid: 7, version: '0.1.17', body: 'Faster sends' }

function host(over: Partial<UpdaterHost> = {}) {
  const calls: string[] = []
  const h: UpdaterHost = {
    updatesEnabled: async () => true,
    check: async () => offer,
    downloadAndInstall: async () => {},
    release: async (o) => {
      calls.push(`release ${o.rid}`)
    },
    appVersion: async () => '0.1.16',
    restart: async () => {
      calls.push('restart')
    },
    ...over,
  }
  return { h, calls }
}

describe('checkForUpdates', () => {
  it('explicit and silent checks with and without an offer', async () => {
    const none = createUpdates(host({ check: async () => null }).h)
    await none.checkForUpdates(true)
    expect(none.store.getState().state).toEqual({ status: 'current', version: '0.1.16' })

    const silentNone = createUpdates(host({ check: async () => null }).h)
    await silentNone.checkForUpdates(false)
    expect(silentNone.store.getState().state).toEqual({ status: 'idle' })

    const found = createUpdates(host().h)
    await found.checkForUpdates(false)
    expect(found.store.getState().state).toEqual({ status: 'available', version: '0.1.17', notes: 'Faster sends' })
  })

  it('a build without updates says so only when asked, and failures only when asked', async () => {
    const disabled = createUpdates(host({ updatesEnabled: async () => false }).h)
    await disabled.checkForUpdates(false)
    expect(disabled.store.getState().state).toEqual({ status: 'idle' })
    await disabled.checkForUpdates(true)
    expect(disabled.store.getState().state).toEqual({ status: 'error', message: notSelfUpdatingText })

    const asking = createUpdates(host({ updatesEnabled: () => Promise.reject(new Error('no')) }).h)
    expect(await asking.updatesEnabled()).toBe(false)

    const failing = createUpdates(host({ check: () => Promise.reject(new Error('Updates are only fetched over HTTPS')) }).h)
    await failing.checkForUpdates(false)
    expect(failing.store.getState().state).toEqual({ status: 'idle' })
    await failing.checkForUpdates(true)
    expect(failing.store.getState().state).toEqual({ status: 'error', message: 'Updates are only fetched over HTTPS' })
  })

  it('a second press while a check runs starts nothing, and a new offer releases the old one', async () => {
    let answer!: (o: UpdateOffer | null) => void
    const check = vi.fn(() => new Promise<UpdateOffer | null>((r) => (answer = r)))
    const { h, calls } = host({ check })
    const u = createUpdates(h)
    const first = u.checkForUpdates(true)
    const second = u.checkForUpdates(true)
    await vi.waitFor(() => expect(check).toHaveBeenCalled())
    answer(offer)
    await Promise.all([first, second])
    expect(check).toHaveBeenCalledTimes(1)

    check.mockImplementation(async () => ({ ...offer, rid: 8 }))
    await u.checkForUpdates(true)
    expect(calls).toEqual(['release 7'])
  })
})

describe('installUpdate', () => {
  it('reports progress, then restarts', async () => {
    const seen: unknown[] = []
    const events: DownloadEvent[] = [
      { event: 'Started', data: { contentLength: 300 } },
      { event: 'Progress', data: { chunkLength: 100 } },
      { event: 'Progress', data: { chunkLength: 200 } },
      { event: 'Finished' },
    ]
    const { h, calls } = host({
      downloadAndInstall: async (_o, on) => {
        for (const e of events) on(e)
      },
    })
    const u = createUpdates(h)
    u.store.subscribe((s) => seen.push(s.state))
    await u.installUpdate()
    expect(seen).toEqual([])
    await u.checkForUpdates(false)
    seen.length = 0
    await u.installUpdate()
    expect(seen).toEqual([
      { status: 'downloading', version: '0.1.17', received: 0, total: null },
      { status: 'downloading', version: '0.1.17', received: 0, total: 300 },
      { status: 'downloading', version: '0.1.17', received: 100, total: 300 },
      { status: 'downloading', version: '0.1.17', received: 300, total: 300 },
      { status: 'restarting', version: '0.1.17' },
    ])
    expect(calls).toEqual(['restart'])
  })

  it('a failed install shows its message and does not restart', async () => {
    const { h, calls } = host({ downloadAndInstall: () => Promise.reject(new Error("The update's signature does not match its file")) })
    const u = createUpdates(h)
    await u.checkForUpdates(false)
    await u.installUpdate()
    expect(u.store.getState().state).toEqual({ status: 'error', message: "The update's signature does not match its file" })
    expect(calls).toEqual([])
  })
})

describe('scheduleUpdateChecks', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('checks 20 s after start and every 6 hours, only while automatic', async () => {
    const check = vi.fn(async () => null)
    const u = createUpdates(host({ check }).h)
    let automatic = true
    const stop = u.scheduleUpdateChecks(() => automatic)
    await vi.advanceTimersByTimeAsync(19_999)
    expect(check).toHaveBeenCalledTimes(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(check).toHaveBeenCalledTimes(1)
    automatic = false
    await vi.advanceTimersByTimeAsync(6 * 3600_000)
    expect(check).toHaveBeenCalledTimes(1)
    automatic = true
    await vi.advanceTimersByTimeAsync(6 * 3600_000)
    expect(check).toHaveBeenCalledTimes(2)
    stop()
    await vi.advanceTimersByTimeAsync(12 * 3600_000)
    expect(check).toHaveBeenCalledTimes(2)
  })
})

describe('progressText', () => {
  it.each([
    [50, 200, ' · 25%'],
    [1, 3, ' · 33%'],
    [10, null, '…'],
    // A total of 0 tells nothing of the length: no division by zero, no "NaN%".
    [0, 0, '…'],
    [512, 0, '…'],
  ])('%i of %s', (received, total, text) => {
    expect(progressText(received, total)).toBe(text)
  })
})
