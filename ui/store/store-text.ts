// The text of a store document, as `JSON.stringify` gives it, without serialising the whole
// tree again after every edit. Records are replaced, never changed in place, so the text of a
// collection, folder or request that is still the same object is still its text: it is kept
// by identity, and a write serialises only the nodes on the path to what changed and joins the
// rest. Strings joined with `+` share their parts, so the kept texts cost little memory.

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
 * `items` list) it wrote, for as long as that node object lives. It must only be given values
 * whose nodes are never changed in place once serialised.
 */
export function createStoreText(): StoreText {
  const kept = new WeakMap<object, string>()
  // The records being written, to refuse a tree that holds itself as JSON.stringify does.
  const open = new Set<object>()

  const record = (value: Record<string, unknown>): string => {
    if (open.has(value)) throw circular()
    open.add(value)
    try {
      let out = '{'
      for (const key of Object.keys(value)) {
        const v = value[key]
        const text = treeKeys.has(key) && Array.isArray(v) ? list(v) : (JSON.stringify(v) as string | undefined)
        if (text === undefined) continue
        out += (out.length === 1 ? '' : ',') + JSON.stringify(key) + ':' + text
      }
      return out + '}'
    } finally {
      open.delete(value)
    }
  }

  const list = (items: unknown[]): string => {
    if (open.has(items)) throw circular()
    open.add(items)
    try {
      let out = '['
      for (let i = 0; i < items.length; i++) out += (i === 0 ? '' : ',') + (node(items[i]) ?? 'null')
      return out + ']'
    } finally {
      open.delete(items)
    }
  }

  // An entry of a tree list: kept by identity.
  const node = (value: unknown): string | undefined => {
    if (value === null || typeof value !== 'object' || !isPlainRecord(value)) return JSON.stringify(value) as string | undefined
    const known = kept.get(value)
    if (known !== undefined) return known
    const text = holdsTree(value) ? record(value) : JSON.stringify(value)
    kept.set(value, text)
    return text
  }

  return (value) => {
    if (value !== null && typeof value === 'object' && isPlainRecord(value) && holdsTree(value)) return record(value)
    return JSON.stringify(value)
  }
}
