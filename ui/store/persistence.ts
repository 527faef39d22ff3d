// Writing the store documents: each store on its own 400 ms debounce, serialised only when
// the write happens, and written in the order the changes were made. The workspace keeps the
// text of its unchanged collections, folders and requests from one write to the next.
import type { Api } from '../api'
import type { StoreName } from '../api/wire'
import { debounce } from './debounce'
import { createStoreText, type StoreText } from './store-text'

/** The quiet time after a store's last change before it is written. */
export const persistDelayMs = 400

export interface Persistence {
  /** Writes the store's value once it has not changed for the quiet time; a failed write is
   * reported to `onError`. */
  schedule: (name: StoreName, value: unknown) => void
  /** Writes now, after the store's earlier writes; rejects with the write's error. */
  writeNow: (name: StoreName, value: unknown) => Promise<void>
  /** Never writes this store again (its document must not be replaced). */
  hold: (name: StoreName) => void
  /** Writes every pending change now; resolves when all writes have ended. */
  flush: () => Promise<void>
}

/** The writer of the four stores; `onError` hears of every failed debounced write. */
export function createPersistence(api: Api, onError: (name: StoreName, e: unknown) => void): Persistence {
  const held = new Set<StoreName>()
  const writers = new Map<StoreName, ReturnType<typeof debounce<[unknown]>>>()
  // The last write of each store, so a later write never overtakes an earlier one.
  const tails = new Map<StoreName, Promise<unknown>>()
  const inFlight = new Set<Promise<unknown>>()
  const workspaceText = createStoreText()
  const textOf = (name: StoreName): StoreText => (name === 'workspace' ? workspaceText : JSON.stringify)

  const writeNow = (name: StoreName, value: unknown): Promise<void> => {
    if (held.has(name)) return Promise.resolve()
    let contents: string
    try {
      contents = textOf(name)(value)
    } catch (e) {
      // A value JSON cannot hold (a cycle, a BigInt) fails like a write, not in the timer.
      return Promise.reject(e)
    }
    const write = (tails.get(name) ?? Promise.resolve()).then(() => api.writeStore(name, contents))
    const settled = write.then(
      () => {},
      () => {},
    )
    tails.set(name, settled)
    inFlight.add(settled)
    void settled.then(() => inFlight.delete(settled))
    return write.then(() => {})
  }

  const writerFor = (name: StoreName) => {
    let writer = writers.get(name)
    if (!writer) {
      writer = debounce((value: unknown) => void writeNow(name, value).catch((e) => onError(name, e)), persistDelayMs)
      writers.set(name, writer)
    }
    return writer
  }

  return {
    schedule: (name, value) => writerFor(name)(value),
    writeNow,
    hold: (name) => held.add(name),
    flush: async () => {
      for (const writer of writers.values()) writer.flush()
      await Promise.allSettled([...inFlight])
    },
  }
}
