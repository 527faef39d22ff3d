// The text of a store document, as `JSON.stringify` gives it, without serialising the whole
// tree again after every edit. Records are replaced, never changed in place, so the text of a
// collection, folder or request that is still the same object is still its text: it is kept
// by identity, and a write serialises only the nodes on the path to what changed and joins the
// rest. A container keeps the list of its pieces, not a copy of its text, so the kept texts
// cost little more memory than the requests' own.

/** Texts from this many characters on are handed over compressed by a debounced write. */
export const packFromChars = 1 << 20

/** The longest stretch of nodes compressed into one stream (see pack-text.ts). An edit
 * compresses the stretch that holds it again; the first write compresses them all, and each
 * stream costs a little besides its text, so stretches hold a few folders. */
export const chunkChars = 1 << 18

/**
 * A stretch of a document's text. With `nodes`, it is the text of those tree nodes, entries
 * that follow each other in one list, joined by commas (with the comma before the first one
 * when `lead`): the same nodes in the same order always give the same text, so what was made
 * of it once (compressed) may be kept by them. Without, it is the text between such stretches.
 */
export interface StoreChunk {
  nodes: readonly object[] | null
  lead: boolean
  parts: readonly string[]
}

// The keys along which the tree is walked: the workspace's collections and every container's
// items. Everything else of a node is serialised whole by `JSON.stringify`.
const treeKeys = new Set(['collections', 'items'])

const circular = () => new TypeError('Converting circular structure to JSON')

/** An object whose text is its enumerable own keys and values (no `toJSON`, no class). */
function isPlainRecord(value: object): value is Record<string, unknown> {
  if (Array.isArray(value)) return false
  const proto = Object.getPrototypeOf(value) as unknown
  if (proto !== Object.prototype && proto !== null) return false
  return typeof (value as { toJSON?: unknown }).toJSON !== 'function'
}

const holdsTree = (record: Record<string, unknown>) => {
  for (const key of treeKeys) if (Array.isArray(record[key])) return true
  return false
}

/**
 * A serialiser that keeps the text of every tree node (an entry of `collections` or of an
 * `items` list) it wrote, for as long as that node object lives, as the list of pieces that
 * make it up, and gives the document as stretches (`chunks`) whose texts joined are exactly
 * what `JSON.stringify` gives. Only values whose nodes are never changed in place once
 * serialised may be given to it.
 */
export function createStoreParts(): {
  chunks: (value: unknown, size: number) => StoreChunk[]
  keepAhead: (value: unknown, turn: () => Promise<void>, budgetMs?: number) => Promise<void>
  /** Takes `text` as the text of `node`, a tree node that holds no tree (a request), made
   * elsewhere: it must be what `JSON.stringify(node)` gives. */
  seed: (node: object, text: string) => void
} {
  // Each node's texts and their length in characters.
  const kept = new WeakMap<object, { pieces: string[]; size: number }>()
  // The records being written, to refuse a tree that holds itself as JSON.stringify does.
  const open = new Set<object>()

  // Writes a record's text through `push`, each tree list of it through `listOf`.
  const writeRecord = (value: Record<string, unknown>, push: (text: string) => void, listOf: (items: unknown[]) => void) => {
    if (open.has(value)) throw circular()
    open.add(value)
    try {
      let separator = '{'
      for (const key of Object.keys(value)) {
        const v = value[key]
        if (treeKeys.has(key) && Array.isArray(v)) {
          push(separator + JSON.stringify(key) + ':')
          listOf(v)
        } else {
          const text = JSON.stringify(v) as string | undefined
          if (text === undefined) continue
          push(separator + JSON.stringify(key) + ':' + text)
        }
        separator = ','
      }
      push(separator === '{' ? '{}' : '}')
    } finally {
      open.delete(value)
    }
  }

  const record = (value: Record<string, unknown>, out: string[]) =>
    writeRecord(value, (text) => out.push(text), (items) => list(items, out))

  const list = (items: unknown[], out: string[]) => {
    if (open.has(items)) throw circular()
    open.add(items)
    try {
      out.push('[')
      for (let i = 0; i < items.length; i++) {
        if (i > 0) out.push(',')
        node(items[i], out)
      }
      out.push(']')
    } finally {
      open.delete(items)
    }
  }

  const keep = (value: Record<string, unknown>) => {
    let known = kept.get(value)
    if (known === undefined) {
      const pieces: string[] = []
      if (holdsTree(value)) record(value, pieces)
      else pieces.push(JSON.stringify(value))
      let size = 0
      for (let i = 0; i < pieces.length; i++) size += pieces[i].length
      known = { pieces, size }
      kept.set(value, known)
    }
    return known
  }

  // An entry of a tree list: kept by identity.
  const node = (value: unknown, out: string[]) => {
    if (value === null || typeof value !== 'object' || !isPlainRecord(value)) {
      out.push((JSON.stringify(value) as string | undefined) ?? 'null')
      return
    }
    const { pieces } = keep(value)
    for (let i = 0; i < pieces.length; i++) out.push(pieces[i])
  }

  // The document as stretches: runs of whole nodes of about `size` characters at most, and
  // the text between them. A node longer than `size` that holds a tree is opened and its
  // entries are run instead; one that does not is a run of its own.
  const chunks = (value: unknown, size: number): StoreChunk[] => {
    const out: StoreChunk[] = []
    let loose: string[] = []
    const flushLoose = () => {
      if (loose.length > 0) out.push({ nodes: null, lead: false, parts: loose })
      loose = []
    }

    // `loose` is replaced when a run closes, so the text goes to whichever is current.
    const recordIn = (value: Record<string, unknown>) =>
      writeRecord(value, (text) => loose.push(text), listIn)

    const listIn = (items: unknown[]) => {
      if (open.has(items)) throw circular()
      open.add(items)
      try {
        loose.push('[')
        let nodes: object[] = []
        let parts: string[] = []
        let lead = false
        let total = 0
        const close = () => {
          if (nodes.length === 0) return
          flushLoose()
          out.push({ nodes, lead, parts })
          nodes = []
          parts = []
          total = 0
        }
        for (let i = 0; i < items.length; i++) {
          const item = items[i]
          if (item === null || typeof item !== 'object' || !isPlainRecord(item)) {
            close()
            if (i > 0) loose.push(',')
            loose.push((JSON.stringify(item) as string | undefined) ?? 'null')
            continue
          }
          const known = keep(item)
          if (known.size > size && holdsTree(item)) {
            close()
            if (i > 0) loose.push(',')
            recordIn(item)
            continue
          }
          if (nodes.length > 0 && total + known.size > size) close()
          if (nodes.length === 0) lead = i > 0
          if (i > 0) parts.push(',')
          nodes.push(item)
          for (let p = 0; p < known.pieces.length; p++) parts.push(known.pieces[p])
          total += known.size
        }
        close()
        loose.push(']')
      } finally {
        open.delete(items)
      }
    }

    if (value !== null && typeof value === 'object' && isPlainRecord(value) && holdsTree(value)) recordIn(value)
    else {
      const text = JSON.stringify(value) as string | undefined
      if (text !== undefined) loose.push(text)
    }
    flushLoose()
    return out
  }

  // Serialises the tree nodes of `value` that have no kept text yet, deepest first, a few
  // milliseconds at a time with `turn` between: `chunks` then only joins kept texts, so the first
  // write of a large tree (an import of many thousand requests) holds no frame for long. A node
  // met twice (a tree that holds itself) is left to `chunks`, which refuses it.
  const keepAhead = async (value: unknown, turn: () => Promise<void>, budgetMs = 8) => {
    if (value === null || typeof value !== 'object' || !isPlainRecord(value)) return
    const stack: Array<{ node: Record<string, unknown>; opened: boolean }> = []
    const seen = new Set<object>([value])
    const pushEntries = (record: Record<string, unknown>) => {
      for (const key of treeKeys) {
        const items = record[key]
        if (!Array.isArray(items)) continue
        for (const item of items as unknown[]) {
          if (item === null || typeof item !== 'object' || !isPlainRecord(item) || kept.has(item) || seen.has(item)) continue
          seen.add(item)
          stack.push({ node: item, opened: false })
        }
      }
    }
    pushEntries(value)
    let due = performance.now() + budgetMs
    while (stack.length > 0) {
      const top = stack[stack.length - 1]
      if (!top.opened && holdsTree(top.node)) {
        top.opened = true
        pushEntries(top.node)
        continue
      }
      stack.pop()
      if (!kept.has(top.node)) keep(top.node)
      if (performance.now() >= due) {
        await turn()
        due = performance.now() + budgetMs
      }
    }
  }

  const seed = (node: object, text: string) => {
    if (!kept.has(node)) kept.set(node, { pieces: [text], size: text.length })
  }

  return { chunks, keepAhead, seed }
}
