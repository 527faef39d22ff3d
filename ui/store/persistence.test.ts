import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeApi } from '../testing/fake-api'
import { createChunkPacker } from '../model/pack-text'
import type { StoreChunk } from '../model/store-text'
import { createPersistence, packFromChars, persistDelayMs } from './persistence'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

/** A workspace whose text is over the size that is handed over compressed. */
function bigWorkspace(mark: string) {
  const requests = Array.from({ length: 20000 }, (_, i) => ({ id: `r${i}`, kind: 'request', name: `${mark} ${i} é \u{1F600}`, url: '/x' }))
  const value = { version: 1, collections: [{ id: 'c', kind: 'collection', items: requests }], environments: [] }
  expect(JSON.stringify(value).length).toBeGreaterThan(packFromChars)
  return value
}

/** A packer whose results the test releases one by one. */
function heldPacker() {
  const waiting: Array<() => void> = []
  const packer = createChunkPacker()
  const pack = vi.fn((chunks: readonly StoreChunk[]) => new Promise<string>((resolve) => waiting.push(() => void packer(chunks).then(resolve))))
  return { pack, release: () => waiting.shift()!() }
}

// Compressing takes a while on a busy machine: the bounds below only prove nothing hung.
describe('large workspace writes', { timeout: 120000 }, () => {
  it('a debounced write of a large text is handed over compressed and stores the same text; a small one and an immediate one go as text', async () => {
    const { api, writes, log } = fakeApi()
    const p = createPersistence(api, () => {})
    const big = bigWorkspace('a')
    p.schedule('workspace', big)
    p.schedule('settings', { zoom: 2 })
    await vi.advanceTimersByTimeAsync(persistDelayMs)
    await vi.waitFor(() => expect(writes).toHaveLength(2), { timeout: 60000 })
    const second = bigWorkspace('b')
    await p.writeNow('workspace', second)
    expect(log).toEqual(['store settings', 'store packed workspace', 'store workspace'])
    expect(writes.find(([n]) => n === 'workspace')![1]).toBe(JSON.stringify(big))
    expect(writes.at(-1)).toEqual(['workspace', JSON.stringify(second)])
  })

  it('a write being compressed lands, and of the writes that come meanwhile only the newest follows it', async () => {
    const { api, writes, log } = fakeApi()
    const { pack, release } = heldPacker()
    const p = createPersistence(api, () => {}, pack)
    const [first, second, third] = [bigWorkspace('first'), bigWorkspace('second'), bigWorkspace('third')]
    p.schedule('workspace', first)
    await vi.advanceTimersByTimeAsync(persistDelayMs)
    // Changes keep coming while the first write is made: none of them stops it from landing,
    // however long it takes.
    p.schedule('workspace', second)
    await vi.advanceTimersByTimeAsync(persistDelayMs)
    p.schedule('workspace', third)
    await vi.advanceTimersByTimeAsync(persistDelayMs)
    expect(pack).toHaveBeenCalledTimes(1)
    release()
    await vi.waitFor(() => expect(writes).toHaveLength(1), { timeout: 60000 })
    expect(writes[0][1]).toBe(JSON.stringify(first))
    await vi.waitFor(() => expect(pack).toHaveBeenCalledTimes(2), { timeout: 60000 })
    release()
    await p.flush()
    expect(log).toEqual(['store packed workspace', 'store packed workspace'])
    expect(writes[1][1]).toBe(JSON.stringify(third))
  })

  it('tells where the writes of a store stand, and which stores have a change not yet on disk', async () => {
    const { api } = fakeApi()
    const { pack, release } = heldPacker()
    const states: string[] = []
    const p = createPersistence(api, () => {}, pack, (name, state) => states.push(`${name} ${state}`))
    p.schedule('workspace', bigWorkspace('a'))
    p.schedule('settings', { zoom: 2 })
    expect(p.pending()).toEqual(['workspace', 'settings'])
    await vi.advanceTimersByTimeAsync(persistDelayMs)
    await vi.waitFor(() => expect(p.pending()).toEqual(['workspace']))
    release()
    await p.flush()
    expect(p.pending()).toEqual([])
    expect(states).toEqual(['workspace saving', 'settings saving', 'settings saved', 'workspace saved'])
  })

  it('a failed write leaves its store marked failed until a later write lands', async () => {
    const { api } = fakeApi()
    let refuse = true
    const writeStore = api.writeStore
    api.writeStore = (name, text) => (refuse ? Promise.reject(new Error('disk full')) : writeStore(name, text))
    const states: string[] = []
    const errors: string[] = []
    const p = createPersistence(api, (name) => errors.push(name), undefined, (name, state) => states.push(`${name} ${state}`))
    p.schedule('session', { tabs: [] })
    await vi.advanceTimersByTimeAsync(persistDelayMs)
    await vi.waitFor(() => expect(errors).toEqual(['session']))
    refuse = false
    p.schedule('session', { tabs: [1] })
    await p.flush()
    expect(states).toEqual(['session saving', 'session failed', 'session saving', 'session saved'])
  })

  it('closing writes what is pending at once, compressed as a debounced write is, and waits for the write being compressed', async () => {
    const { api, writes, log } = fakeApi()
    const { pack, release } = heldPacker()
    const p = createPersistence(api, () => {}, pack)
    const compressing = bigWorkspace('compressing')
    p.schedule('workspace', compressing)
    await vi.advanceTimersByTimeAsync(persistDelayMs)
    await vi.waitFor(() => expect(pack).toHaveBeenCalledTimes(1))
    const closed = p.flush()
    release()
    await closed
    expect(writes).toEqual([['workspace', JSON.stringify(compressing)]])
    // A change still in its quiet time goes out without it, and the closing waits for it.
    const newest = bigWorkspace('newest')
    p.schedule('workspace', newest)
    const again = p.flush()
    await vi.waitFor(() => expect(pack).toHaveBeenCalledTimes(2))
    release()
    await again
    expect(log).toEqual(['store packed workspace', 'store packed workspace'])
    expect(writes.at(-1)).toEqual(['workspace', JSON.stringify(newest)])
  })

  it('a change made while the close is writing is written before the close ends', async () => {
    const { api, writes } = fakeApi()
    const writeStore = api.writeStore
    const held: Array<() => void> = []
    api.writeStore = (name, text) => new Promise((resolve, reject) => held.push(() => void writeStore(name, text).then(resolve, reject)))
    const p = createPersistence(api, () => {})
    p.schedule('session', { tabs: [1] })
    let ended = false
    const closed = p.flush().then(() => (ended = true))
    await vi.waitFor(() => expect(held).toHaveLength(1))
    // An answer comes in while the session is being written: its history entry is a new change.
    p.schedule('history', { entries: ['answer'] })
    held.shift()!()
    await vi.waitFor(() => expect(held).toHaveLength(1))
    expect(ended).toBe(false)
    held.shift()!()
    await closed
    expect(writes.map(([name, text]) => [name, JSON.parse(text)])).toEqual([
      ['session', { tabs: [1] }],
      ['history', { entries: ['answer'] }],
    ])
    expect(p.pending()).toEqual([])
  })

  it('a write started at once (an import) waits for no quiet time and is still compressed; a newer one started while it is made replaces it', async () => {
    const { api, writes, log } = fakeApi()
    const p = createPersistence(api, () => {})
    const imported = bigWorkspace('imported')
    p.schedule('workspace', imported)
    p.writePending('workspace')
    await vi.waitFor(() => expect(writes).toHaveLength(1), { timeout: 60000 })
    expect(log).toEqual(['store packed workspace'])
    expect(writes[0][1]).toBe(JSON.stringify(imported))

    p.schedule('workspace', bigWorkspace('dropped'))
    p.writePending('workspace')
    const next = bigWorkspace('next')
    p.schedule('workspace', next)
    p.writePending('workspace')
    await p.flush()
    expect(log).toEqual(['store packed workspace', 'store packed workspace'])
    expect(writes.at(-1)).toEqual(['workspace', JSON.stringify(next)])
  })

  it('closing tells of each step its writes take, so a slow write can be told from one that stopped', async () => {
    const { api, writes } = fakeApi()
    const p = createPersistence(api, () => {})
    p.schedule('workspace', bigWorkspace('stepping'))
    const before: number[] = []
    await p.flush(() => before.push(writes.length))
    // Compressed a slice at a time, each slice a step, then the write's end.
    expect(before.filter((n) => n === 0).length).toBeGreaterThan(5)
    expect(before.at(-1)).toBe(1)
  })

  it('a text that cannot be compressed is written as it is', async () => {
    const { api, writes, log } = fakeApi()
    const p = createPersistence(api, () => {}, () => Promise.reject(new Error('no compression here')))
    const big = bigWorkspace('plain')
    p.schedule('workspace', big)
    await vi.advanceTimersByTimeAsync(persistDelayMs)
    await p.flush()
    expect(log).toEqual(['store workspace'])
    expect(writes[0][1]).toBe(JSON.stringify(big))
  })
})

describe('failed writes', () => {
  it('a store whose last write failed is not pending but unstored, with the failure, until a write of it lands', async () => {
    const { api, writes } = fakeApi()
    const writeStore = api.writeStore
    let reason: string | null = 'Read-only file system (30)'
    api.writeStore = (name, text) => (reason ? Promise.reject(new Error(`Could not write /d/${name}.tmp: ${reason}`)) : writeStore(name, text))
    const p = createPersistence(api, () => {})
    p.schedule('session', { tabs: [1] })
    p.schedule('settings', { zoom: 2 })
    await vi.advanceTimersByTimeAsync(persistDelayMs)
    await vi.waitFor(() => expect(p.pending()).toEqual([]))
    expect(p.failures()).toEqual({
      session: 'Could not write /d/session.tmp: Read-only file system (30)',
      settings: 'Could not write /d/settings.tmp: Read-only file system (30)',
    })

    // A newer change under way is pending, not failed; its own failure replaces the text.
    reason = 'No space left on device (28)'
    p.schedule('settings', { zoom: 3 })
    expect([p.pending(), Object.keys(p.failures())]).toEqual([['settings'], ['session']])
    await vi.advanceTimersByTimeAsync(persistDelayMs)
    await vi.waitFor(() => expect(p.failures().settings).toBe('Could not write /d/settings.tmp: No space left on device (28)'))

    // Closing tries each failed store once more with what it last held: with the disk back,
    // both land and nothing is left unstored.
    reason = null
    await p.flush()
    expect(writes.map(([name, text]) => [name, JSON.parse(text)])).toEqual(
      expect.arrayContaining([
        ['session', { tabs: [1] }],
        ['settings', { zoom: 3 }],
      ]),
    )
    expect(writes).toHaveLength(2)
    expect([p.pending(), p.failures()]).toEqual([[], {}])
  })

  it('a store still refused at the close stays failed, and its failure is reported', async () => {
    const { api } = fakeApi({ writeError: 'Could not save /d/workspace.json: Is a directory (21)' })
    const errors: string[] = []
    const p = createPersistence(api, (name, e) => errors.push(`${name}: ${(e as Error).message}`))
    p.schedule('workspace', { version: 1, collections: [] })
    await vi.advanceTimersByTimeAsync(persistDelayMs)
    await p.flush()
    expect(errors).toEqual([
      'workspace: Could not save /d/workspace.json: Is a directory (21)',
      'workspace: Could not save /d/workspace.json: Is a directory (21)',
    ])
    expect(p.failures()).toEqual({ workspace: 'Could not save /d/workspace.json: Is a directory (21)' })
  })
})
