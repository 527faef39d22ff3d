// The text of a store document, as `JSON.stringify` gives it, without serialising the whole
// tree again after every edit. Records are replaced, never changed in place, so the text of a
// collection, folder or request that is still the same object is still its text: it is kept
// by identity, and a write serialises only the nodes on the path to what changed and joins the
// rest. A container keeps the list of its pieces, not a copy of its text, so the kept texts
// cost little more memory than the requests' own.

/** Serialises a store value to exactly the text `JSON.stringify(value)` gives. */
export type StoreText = (value: unknown) => string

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
 * make it up. `parts` gives the document as such a list, for a hand-over that goes a piece at
 * a time; `text` joins them. Only values whose nodes are never changed in place once
 * serialised may be given to it.
 */
export function createStoreParts(): { parts: (value: unknown) => string[]; text: StoreText } {
  const kept = new WeakMap<object, string[]>()
  // The records being written, to refuse a tree that holds itself as JSON.stringify does.
  const open = new Set<object>()

  const record = (value: Record<string, unknown>, out: string[]) => {
    if (open.has(value)) throw circular()
    open.add(value)
    try {
      let separator = '{'
      for (const key of Object.keys(value)) {
        const v = value[key]
        if (treeKeys.has(key) && Array.isArray(v)) {
          out.push(separator + JSON.stringify(key) + ':')
          list(v, out)
        } else {
          const text = JSON.stringify(v) as string | undefined
          if (text === undefined) continue
          out.push(separator + JSON.stringify(key) + ':' + text)
        }
        separator = ','
      }
      out.push(separator === '{' ? '{}' : '}')
    } finally {
      open.delete(value)
    }
  }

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

  // An entry of a tree list: kept by identity.
  const node = (value: unknown, out: string[]) => {
    if (value === null || typeof value !== 'object' || !isPlainRecord(value)) {
      out.push((JSON.stringify(value) as string | undefined) ?? 'null')
      return
    }
    let known = kept.get(value)
    if (known === undefined) {
      known = []
      if (holdsTree(value)) record(value, known)
      else known.push(JSON.stringify(value))
      kept.set(value, known)
    }
    for (let i = 0; i < known.length; i++) out.push(known[i])
  }

  const parts = (value: unknown): string[] => {
    if (value !== null && typeof value === 'object' && isPlainRecord(value) && holdsTree(value)) {
      const out: string[] = []
      record(value, out)
      return out
    }
    const text = JSON.stringify(value) as string | undefined
    return text === undefined ? [] : [text]
  }
  return { parts, text: (value) => parts(value).join('') }
}

/** `createStoreParts().text`: the document's text, keeping its nodes' texts between calls. */
export function createStoreText(): StoreText {
  return createStoreParts().text
}
