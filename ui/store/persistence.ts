// Writing the store documents: each store on its own 400 ms debounce, serialised only when
// the write happens, and written in the order the changes were made. The workspace keeps the
// text of its unchanged collections, folders and requests from one write to the next, and a
// compressed write keeps the compressed stretches of its unchanged folders and requests.
import type { Api } from '../api'
import type { StoreName } from '../api/wire'
import { debounce } from './debounce'
import { nextTurn } from '../model/turns'
import { createChunkPacker, type ChunkPacker } from './pack-text'
import { createStoreParts, type StoreChunk } from './store-text'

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
  /** Writes every pending change now, and waits for the writes under way; resolves when all
   * writes have ended. `progress` is called at each step the writes take (a slice serialised or
   * compressed, a write ended), so whoever waits can tell slow work from work that stopped. */
  flush: (progress?: () => void) => Promise<void>
}

/** Texts from this many characters on are handed over compressed by a debounced write. */
export const packFromChars = 1 << 20

/** The longest stretch of nodes compressed into one stream (see pack-text.ts). An edit
 * compresses the stretch that holds it again; the first write compresses them all, and each
 * stream costs a little besides its text, so stretches hold a few folders. */
const chunkChars = 1 << 18

// A write that has not gone out yet: its text may still be being made or compressed. Dropping
// it ends it without writing.
interface Unsent {
  drop: () => void
}

const sizeOf = (chunks: readonly StoreChunk[]) => {
  let size = 0
  for (const chunk of chunks) for (const part of chunk.parts) size += part.length
  return size
}

/** The writer of the four stores; `onError` hears of every failed debounced write. `pack`
 * compresses a large text, given as stretches, for the hand-over (tests hand in another). */
export function createPersistence(
  api: Api,
  onError: (name: StoreName, e: unknown) => void,
  pack?: ChunkPacker,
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
  const workspaceText = createStoreParts()
  // The document as stretches of text: the workspace keeps its unchanged nodes' texts between
  // writes.
  const chunksOf = (name: StoreName, value: unknown): StoreChunk[] =>
    name === 'workspace' ? workspaceText.chunks(value, chunkChars) : [{ nodes: null, lead: false, parts: [JSON.stringify(value)] }]

  // Queues the write of the text `make` gives behind the store's earlier writes. A write made
  // now (`writeNow`) is serialised at once and goes out as it is. Any other is serialised
  // a slice at a time and, when large, compressed, off the frames being typed in; a write made
  // while that goes on holds a newer text, so the older one is dropped instead of written.
  const writeText = (
    name: StoreName,
    make: () => StoreChunk[],
    compress: boolean,
    ahead: () => Promise<void> = () => Promise.resolve(),
  ): Promise<void> => {
    const earlier = unsent.get(name) ?? new Set<Unsent>()
    unsent.set(name, earlier)
    for (const entry of earlier) entry.drop()
    earlier.clear()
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
      let drop = () => {}
      const dropped = new Promise<'dropped'>((resolve) => (drop = () => resolve('dropped')))
      const entry: Unsent = { drop }
      earlier.add(entry)
      // A text that cannot be compressed goes out as it is.
      const packing = ahead().then(() => {
        const stretches = chunks()
        return sizeOf(stretches) >= packFromChars ? packer(stretches).catch(() => null) : null
      })
      void packing.catch(() => {})
      send = async () => {
        try {
          const packed = await Promise.race([packing, dropped])
          if (packed === 'dropped') return null
          return packed === null ? api.writeStore(name, text()) : api.writeStorePacked(name, packed)
        } finally {
          earlier.delete(entry)
        }
      }
    }
    const write = (tails.get(name) ?? Promise.resolve()).then(send)
    const settled = write.then(
      () => stepped?.(),
      () => stepped?.(),
    )
    tails.set(name, settled)
    inFlight.add(settled)
    void settled.then(() => inFlight.delete(settled))
    return write.then(() => {})
  }

  const serialise = (name: StoreName, value: unknown, compress: boolean): Promise<void> =>
    held.has(name)
      ? Promise.resolve()
      : writeText(name, () => chunksOf(name, value), compress, () =>
          name === 'workspace' ? workspaceText.keepAhead(value, turn) : Promise.resolve(),
        )

  const writerFor = (name: StoreName) => {
    let writer = writers.get(name)
    if (!writer) {
      writer = debounce(
        (value: unknown) => void serialise(name, value, true).catch((e) => onError(name, e)),
        persistDelayMs,
      )
      writers.set(name, writer)
    }
    return writer
  }

  return {
    schedule: (name, value) => writerFor(name)(value),
    writeNow: (name, value) => serialise(name, value, false),
    hold: (name) => held.add(name),
    writePending: (name) => writers.get(name)?.flush(),
    flush: async (progress) => {
      stepped = progress
      // Pending changes are written now, the way a debounced write goes: a large workspace is
      // still compressed, and a write already being compressed is waited for. Handing a large
      // text over as it is costs the page and the native side far more than compressing it
      // (the unchanged stretches of a workspace are not compressed again), so when the machine
      // is busy it is the slower way, past the time a closing window is given.
      for (const writer of writers.values()) writer.flush()
      await Promise.allSettled([...inFlight])
    },
  }
}
