// Writing the store documents: each store on its own 400 ms debounce, serialised only when
// the write happens, and written in the order the changes were made. The workspace keeps the
// text of its unchanged collections, folders and requests from one write to the next, and a
// compressed write keeps the compressed stretches of its unchanged folders and requests.
import type { Api } from '../api'
import type { StoreName } from '../api/wire'
import { debounce } from './debounce'
import { errorText } from '../model/errors'
import { nextTurn } from '../model/turns'
import { createChunkPacker, type ChunkPacker } from '../model/pack-text'
import { chunkChars, createStoreParts, packFromChars, type StoreChunk } from '../model/store-text'
import type { StoredText } from '../model/import-text'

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
  /** Starts the write of the store's pending change now, without its quiet time; a large text
   * is still compressed first, off the page's frames. A failed write is reported to `onError`.
   * Nothing happens when no change waits. */
  writePending: (name: StoreName) => void
  /** Writes every pending change now, tries once more each store whose last write failed, and
   * waits for the writes under way; resolves when all writes have ended. `progress` is called
   * at each step the writes take (a slice serialised or compressed, a write ended), so whoever
   * waits can tell slow work from work that stopped. */
  flush: (progress?: () => void) => Promise<void>
  /** The stores with a change not yet written: waiting for its quiet time, or being written. */
  pending: () => StoreName[]
  /** The stores whose last ended write failed, with that failure's text, while no newer write
   * of theirs is waiting or under way. */
  failures: () => Partial<Record<StoreName, string>>
  /** Takes the stored text of workspace nodes made elsewhere (where an import was read), so the
   * next workspace write neither serialises nor compresses them again. */
  adopt: (text: StoredText) => void
}

const storeNames: readonly StoreName[] = ['workspace', 'history', 'settings', 'session']

export { packFromChars }

// A write that has not started yet: a newer write of the same store replaces it. A write that
// has started (its text is being made or compressed) always goes out, so a store changed more
// often than it can be written still reaches the disk at the pace of its writes.
interface Unsent {
  drop: () => void
}

/** Where a store's writes stand: everything written, a write waiting or under way, or the last
 * write failed and no newer one is waiting. */
export type StoreWriteState = 'saved' | 'saving' | 'failed'

const sizeOf = (chunks: readonly StoreChunk[]) => {
  let size = 0
  for (const chunk of chunks) for (const part of chunk.parts) size += part.length
  return size
}

/** The writer of the four stores; `onError` hears of every failed debounced write, `onState` of
 * every change of where a store's writes stand. `pack` compresses a large text, given as
 * stretches, for the hand-over (tests hand in another). */
export function createPersistence(
  api: Api,
  onError: (name: StoreName, e: unknown) => void,
  pack?: ChunkPacker,
  onState: (name: StoreName, state: StoreWriteState) => void = () => {},
): Persistence {
  // Told of every step the writes take while the window closes.
  let stepped: (() => void) | undefined
  const turn = () => {
    stepped?.()
    return nextTurn()
  }
  const packer = pack ?? createChunkPacker(undefined, turn)
  const held = new Set<StoreName>()
  const writers = new Map<StoreName, ReturnType<typeof debounce<[unknown]>>>()
  // The last write of each store, so a later write never overtakes an earlier one.
  const tails = new Map<StoreName, Promise<unknown>>()
  const inFlight = new Set<Promise<unknown>>()
  const unsent = new Map<StoreName, Set<Unsent>>()
  // Writes queued and not yet ended, per store; and the stores whose last ended write failed,
  // with the failure.
  const open = new Map<StoreName, number>()
  const failed = new Map<StoreName, unknown>()
  // The value each store was last asked to write: a failed one is tried again at the close.
  const latest = new Map<StoreName, unknown>()
  const states = new Map<StoreName, StoreWriteState>()
  const busy = (name: StoreName) => (open.get(name) ?? 0) > 0 || !!writers.get(name)?.pending()
  const report = (name: StoreName) => {
    const state: StoreWriteState = busy(name) ? 'saving' : failed.has(name) ? 'failed' : 'saved'
    if (states.get(name) === state) return
    states.set(name, state)
    onState(name, state)
  }
  const workspaceText = createStoreParts()
  // The document as stretches of text: the workspace keeps its unchanged nodes' texts between
  // writes.
  const chunksOf = (name: StoreName, value: unknown): StoreChunk[] =>
    name === 'workspace' ? workspaceText.chunks(value, chunkChars) : [{ nodes: null, lead: false, parts: [JSON.stringify(value)] }]

  // Queues the write of the text `make` gives behind the store's earlier writes. A write made
  // now (`writeNow`) is serialised at once and goes out as it is. Any other is made once the
  // store's earlier writes have ended, serialised a slice at a time and, when large, compressed,
  // off the frames being typed in; until it starts, a newer write replaces it.
  const writeText = (
    name: StoreName,
    make: () => StoreChunk[],
    compress: boolean,
    ahead: () => Promise<void> = () => Promise.resolve(),
  ): Promise<void> => {
    const waiting = unsent.get(name) ?? new Set<Unsent>()
    unsent.set(name, waiting)
    for (const entry of waiting) entry.drop()
    waiting.clear()
    let made: StoreChunk[] | undefined
    const chunks = () => (made ??= make())
    const text = () => chunks().map((c) => c.parts.join('')).join('')
    let send: () => Promise<unknown>
    if (!compress) {
      // A value JSON cannot hold (a cycle, a BigInt) fails here, like a write.
      try {
        chunks()
      } catch (e) {
        return Promise.reject(e)
      }
      send = () => api.writeStore(name, text())
    } else {
      let dropped = false
      const entry: Unsent = { drop: () => (dropped = true) }
      waiting.add(entry)
      send = async () => {
        waiting.delete(entry)
        if (dropped) return
        await ahead()
        const stretches = chunks()
        // A text that cannot be compressed goes out as it is.
        const packed = sizeOf(stretches) >= packFromChars ? await packer(stretches).catch(() => null) : null
        return packed === null ? api.writeStore(name, text()) : api.writeStorePacked(name, packed)
      }
    }
    open.set(name, (open.get(name) ?? 0) + 1)
    const write = (tails.get(name) ?? Promise.resolve()).then(send)
    const settled = write.then(
      () => {
        failed.delete(name)
        stepped?.()
      },
      (e) => {
        failed.set(name, e)
        stepped?.()
      },
    )
    tails.set(name, settled)
    inFlight.add(settled)
    report(name)
    void settled.then(() => {
      inFlight.delete(settled)
      open.set(name, (open.get(name) ?? 1) - 1)
      report(name)
    })
    return write.then(() => {})
  }

  const serialise = (name: StoreName, value: unknown, compress: boolean): Promise<void> => {
    if (held.has(name)) return Promise.resolve()
    latest.set(name, value)
    return writeText(name, () => chunksOf(name, value), compress, () =>
      name === 'workspace' ? workspaceText.keepAhead(value, turn) : Promise.resolve(),
    )
  }

  const writerFor = (name: StoreName) => {
    let writer = writers.get(name)
    if (!writer) {
      writer = debounce((value: unknown) => {
        void serialise(name, value, true).catch((e) => onError(name, e))
        report(name)
      }, persistDelayMs)
      writers.set(name, writer)
    }
    return writer
  }

  return {
    schedule: (name, value) => {
      writerFor(name)(value)
      report(name)
    },
    writeNow: (name, value) => serialise(name, value, false),
    hold: (name) => held.add(name),
    pending: () => storeNames.filter(busy),
    failures: () => {
      const out: Partial<Record<StoreName, string>> = {}
      for (const name of storeNames) if (!busy(name) && failed.has(name)) out[name] = errorText(failed.get(name))
      return out
    },
    adopt: (text) => {
      for (const [node, t] of text.texts) workspaceText.seed(node, t)
      if (packer.seed) for (const s of text.stretches) packer.seed(s.nodes, s.lead, s.packed)
    },
    writePending: (name) => writers.get(name)?.flush(),
    flush: async (progress) => {
      stepped = progress
      // Pending changes are written now, the way a debounced write goes: a large workspace is
      // still compressed, and a write already being compressed is waited for. Handing a large
      // text over as it is costs the page and the native side far more than compressing it
      // (the unchanged stretches of a workspace are not compressed again), so when the machine
      // is busy it is the slower way, past the time a closing window is given.
      for (const writer of writers.values()) writer.flush()
      // A store whose last write failed (a full disk since freed, say) gets one more chance
      // before its change is given up.
      for (const name of storeNames)
        if (failed.has(name) && !busy(name)) void serialise(name, latest.get(name), true).catch((e) => onError(name, e))
      await Promise.allSettled([...inFlight])
      // A change made while those writes ran (an answer that came in as the window closed
      // adds to the history) is written too, before the close is told everything is stored.
      while (storeNames.some(busy)) {
        for (const writer of writers.values()) writer.flush()
        await Promise.allSettled([...inFlight])
      }
    },
  }
}
