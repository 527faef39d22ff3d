// The stored text of what an import brings, made where the import is read (its worker), so that
// the page neither serialises nor compresses tens of megabytes again to store it: once the
// import is in the workspace, its write joins texts and compressed stretches that are ready.
import { packStretch } from './pack-text'
import { chunkChars, createStoreParts, packFromChars } from './store-text'

/** Texts and compressed stretches of tree nodes, as the workspace's write would make them. */
export interface StoredText {
  /** The text of each request (a node that holds no tree), as `JSON.stringify` gives it. */
  texts: ReadonlyArray<readonly [object, string]>
  /** Stretches of nodes that follow each other in one list, as the workspace's write cuts the
   * collections large enough to be written a stretch at a time, each with its packed stream. */
  stretches: ReadonlyArray<{ nodes: readonly object[]; lead: boolean; packed: string }>
}

/** The `items` list of a container, or null for a request. */
export const itemsOf = (node: unknown): unknown[] | null => {
  const items = (node as { items?: unknown }).items
  return Array.isArray(items) ? items : null
}

/** The text of every request in `collections`, or null when all of them together are smaller
 * than what the workspace's write compresses: such an import costs the page little to store. */
export function requestTexts(collections: readonly object[]): Map<object, string> | null {
  const texts = new Map<object, string>()
  let size = 0
  const walk = (node: unknown) => {
    if (node === null || typeof node !== 'object') return
    const items = itemsOf(node)
    if (items) {
      for (const item of items) walk(item)
      return
    }
    const text = JSON.stringify(node)
    texts.set(node, text)
    size += text.length
  }
  for (const c of collections) walk(c)
  return size >= packFromChars ? texts : null
}

/** The compressed stretches of the collections among `collections` that the workspace's write
 * cuts into stretches of their own; `texts` are their requests' texts (`requestTexts`).
 * Stretches of whole collections are left out: in the workspace they run together with its
 * other collections. `turn` comes between slices of the work. */
export async function packedStretches(
  collections: readonly object[],
  texts: ReadonlyMap<object, string>,
  turn: () => Promise<void> = () => Promise.resolve(),
): Promise<StoredText['stretches']> {
  const parts = createStoreParts()
  for (const [node, text] of texts) parts.seed(node, text)
  const tops = new Set(collections)
  const out: Array<StoredText['stretches'][number]> = []
  for (const chunk of parts.chunks({ collections }, chunkChars)) {
    if (!chunk.nodes || chunk.nodes.some((n) => tops.has(n))) continue
    out.push({ nodes: chunk.nodes, lead: chunk.lead, packed: await packStretch(chunk.parts, undefined, turn) })
  }
  return out
}

// The stored text that came with an import, until the import is merged into the workspace.
const pending = new WeakMap<object, StoredText>()

/** Keeps `text` with the import `result`, for `storedTextOf`. */
export function keepStoredText(result: object, text: StoredText): void {
  pending.set(result, text)
}

/** The stored text that came with the import `result`, if any; handed out once. */
export function storedTextOf(result: object): StoredText | undefined {
  const text = pending.get(result)
  pending.delete(result)
  return text
}
