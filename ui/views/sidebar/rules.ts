// The sidebar's pure rules: which nodes a filter keeps, the tree laid out as the rows it shows,
// which rows a scrolled window holds, the history's day groups and the texts of exports and
// deletions.
import type { Container, HistoryEntry, Item, TreeNode } from '../../model/records'

/** Whether a node passes the filter `query` (trimmed, lower-cased, never empty): its name
 * contains it; or a request's URL contains it or its method equals it; or, for a container,
 * any of its items passes. */
export function matchesFilter(node: TreeNode, query: string): boolean {
  if (node.name.toLowerCase().includes(query)) return true
  if (node.kind === 'request') return node.url.toLowerCase().includes(query) || node.method.toLowerCase() === query
  return node.items.some((item) => matchesFilter(item, query))
}

/** Whether a tree row shows the same for both nodes and its actions act on the same: the same
 * id, kind and name, and for requests the same method and protocol. A row reads nothing else of
 * its node (a request's URL is its tooltip, looked up when the pointer comes). */
export function sameRowLook(a: TreeNode, b: TreeNode): boolean {
  if (a === b) return true
  if (a.id !== b.id || a.kind !== b.kind || a.name !== b.name) return false
  return a.kind !== 'request' || b.kind !== 'request' || (a.method === b.method && a.protocol === b.protocol)
}

/**
 * Whether two versions of the tree lay out as rows that draw the same (`sameRows`) under
 * `expanded` and `query`, told without laying either out. An edit replaces only the nodes on the
 * path to what it changed and keeps every other node, so only that path is walked: a key typed
 * into a request costs a few comparisons, not a pass over every shown row. A false answer only
 * means the rows must be laid out again to know.
 */
export function sameTreeLook(
  before: readonly TreeNode[],
  after: readonly TreeNode[],
  expanded: Readonly<Record<string, boolean>>,
  query: string,
): boolean {
  if (before === after) return true
  if (before.length !== after.length) return false
  for (let i = 0; i < before.length; i++) {
    const a = before[i]
    const b = after[i]
    if (a === b) continue
    if (!sameRowLook(a, b)) return false
    if (a.kind === 'request' || b.kind === 'request') {
      // With a filter, a request's URL decides whether it is shown.
      if (query && matchesFilter(a, query) !== matchesFilter(b, query)) return false
    } else if ((query !== '' || expanded[a.id] === true) && !sameTreeLook(a.items, b.items, expanded, query)) return false
  }
  return true
}

/** The filter field's text as the query: trimmed and lower-cased. */
export const filterQuery = (text: string): string => text.trim().toLowerCase()

/** One line of the tree: a node at its depth, or the "Add a request" link of an open, empty
 * container. */
export type TreeRow =
  | { kind: 'node'; node: TreeNode; depth: number; open: boolean; parentId: string | null; index: number }
  | { kind: 'hint'; container: Container; depth: number }

/**
 * The rows of the tree, top to bottom. Without a query every collection is listed and a
 * container's items follow when it is expanded; with one only the nodes that pass the filter
 * are listed and every container shows open. One pass over the tree, whatever the query.
 */
export function treeRows(collections: readonly Container[], expanded: Readonly<Record<string, boolean>>, query: string): TreeRow[] {
  const rows: TreeRow[] = []
  // Adds the node's rows and answers whether it passed; a container that did not pass takes
  // its rows back.
  const add = (node: TreeNode, depth: number, parentId: string | null, index: number): boolean => {
    if (node.kind === 'request') {
      if (query && !matchesFilter(node, query)) return false
      rows.push({ kind: 'node', node, depth, open: false, parentId, index })
      return true
    }
    const open = query !== '' || expanded[node.id] === true
    const at = rows.length
    rows.push({ kind: 'node', node, depth, open, parentId, index })
    let anyItem = false
    if (open) {
      const items: readonly Item[] = node.items
      for (let i = 0; i < items.length; i++) if (add(items[i], depth + 1, node.id, i)) anyItem = true
      if (!query && items.length === 0) rows.push({ kind: 'hint', container: node, depth })
    }
    if (query && !anyItem && !node.name.toLowerCase().includes(query)) {
      rows.length = at
      return false
    }
    return true
  }
  collections.forEach((c, i) => add(c, 0, null, i))
  return rows
}

/** Whether two lists of rows draw the same tree: row by row the same kind, place and depth,
 * the same container for a hint, and nodes that look and act the same (`sameRowLook`). */
export function sameRows(a: readonly TreeRow[], b: readonly TreeRow[]): boolean {
  if (a === b) return true
  if (a.length !== b.length) return false
  for (let i = 0; i < a.length; i++) {
    const x = a[i]
    const y = b[i]
    if (x.depth !== y.depth) return false
    if (x.kind === 'hint' || y.kind === 'hint') {
      if (x.kind !== 'hint' || y.kind !== 'hint' || x.container.id !== y.container.id) return false
    } else if (x.open !== y.open || x.parentId !== y.parentId || x.index !== y.index || !sameRowLook(x.node, y.node)) return false
  }
  return true
}

/** The rows of a list of fixed-height rows that a viewport scrolled to `scrollTop` shows,
 * with `overscan` more on each side: [first, end). */
export function visibleRange(
  scrollTop: number,
  viewportHeight: number,
  rowHeight: number,
  count: number,
  overscan = 8,
): { first: number; end: number } {
  const top = Math.max(0, scrollTop)
  const first = Math.max(0, Math.floor(top / rowHeight) - overscan)
  const end = Math.min(count, Math.ceil((top + Math.max(0, viewportHeight)) / rowHeight) + overscan)
  return { first: Math.min(first, end), end }
}

/** How many rows a window from `visibleRange` holds at most, for a viewport of that height: a
 * row keyed by its place modulo this number keeps its key while it stays in the window, and
 * no two rows of one window share one. */
export function windowSlots(viewportHeight: number, rowHeight: number, overscan = 8): number {
  return Math.ceil(Math.max(0, viewportHeight) / rowHeight) + 2 * overscan + 2
}

/** The scroll position that shows the row at `index` whole with `spare` pixels around it,
 * moving as little as possible; `scrollTop` itself when it already shows. */
export function scrollToShow(scrollTop: number, viewportHeight: number, rowHeight: number, index: number, spare = 8): number {
  const top = index * rowHeight
  const bottom = top + rowHeight
  if (top - spare < scrollTop) return Math.max(0, top - spare)
  if (bottom + spare > scrollTop + viewportHeight) return bottom + spare - viewportHeight
  return scrollTop
}

/** The history entries that pass the filter: URL or name contains it, or the method equals it. */
export function filterHistory(entries: readonly HistoryEntry[], query: string): HistoryEntry[] {
  if (!query) return entries.slice()
  return entries.filter(
    (e) =>
      e.request.url.toLowerCase().includes(query) ||
      e.request.name.toLowerCase().includes(query) ||
      e.request.method.toLowerCase() === query,
  )
}

const sameLocalDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate()

/** The group label of a time: "Today" on the current local day, "Yesterday" on the local day of
 * the instant 24 hours before now, else the short weekday, month and day in the user's locale. */
export function dayLabel(at: number, now: number, locale?: string): string {
  const day = new Date(at)
  if (sameLocalDay(day, new Date(now))) return 'Today'
  if (sameLocalDay(day, new Date(now - 24 * 3600 * 1000))) return 'Yesterday'
  return day.toLocaleDateString(locale, { weekday: 'short', month: 'short', day: 'numeric' })
}

/** Consecutive entries under one label; a new group starts whenever the label changes. */
export function historyGroups(entries: readonly HistoryEntry[], now: number, locale?: string): Array<{ label: string; entries: HistoryEntry[] }> {
  const groups: Array<{ label: string; entries: HistoryEntry[] }> = []
  for (const entry of entries) {
    const label = dayLabel(entry.at, now, locale)
    const last = groups[groups.length - 1]
    if (last && last.label === label) last.entries.push(entry)
    else groups.push({ label, entries: [entry] })
  }
  return groups
}

/** "1 request", "{n} requests". */
export const requestCount = (n: number): string => `${n} ${n === 1 ? 'request' : 'requests'}`

/** The file name an export proposes: every run of characters other than ASCII letters, digits,
 * "_", "." and "-" becomes one "_", then the format's extension. */
export function exportFileName(name: string, ext: string): string {
  return `${name.replace(/[^A-Za-z0-9_.-]+/g, '_')}.${ext}`
}

/** The question asked before deleting a node holding `count` requests. */
export function deleteQuestion(node: TreeNode, count: number): string {
  const what =
    node.kind === 'request' ? 'request' : `${node.kind === 'folder' ? 'folder' : 'collection'} and its ${count} requests`
  return `Delete "${node.name}"? This deletes the ${what}.`
}

/** What an arrow, Home or End key does in the tree: move the focus to another row, or open or
 * close a container. */
export type TreeKeyMove = { kind: 'focus'; index: number } | { kind: 'expand'; id: string; open: boolean }

/** The nearest node row from `from` on in the direction `step` (hint rows are no stops). */
function nodeRowFrom(rows: readonly TreeRow[], from: number, step: 1 | -1): number | null {
  for (let i = from; i >= 0 && i < rows.length; i += step) if (rows[i].kind === 'node') return i
  return null
}

/**
 * The tree's navigation keys, for the focused row at `at`: Up and Down go to the row above or
 * below, Home and End to the first and last; Right opens a closed container and goes from an
 * open one to its first child; Left closes an open container and goes from anything else to its
 * parent. While filtering every container shows open, so Left goes to the parent there too.
 * Null when the key does nothing.
 */
export function treeKeyMove(rows: readonly TreeRow[], at: number, key: string, query: string): TreeKeyMove | null {
  const row = rows[at]
  if (!row || row.kind !== 'node') return null
  const focus = (index: number | null): TreeKeyMove | null => (index === null || index === at ? null : { kind: 'focus', index })
  switch (key) {
    case 'ArrowDown':
      return focus(nodeRowFrom(rows, at + 1, 1))
    case 'ArrowUp':
      return focus(nodeRowFrom(rows, at - 1, -1))
    case 'Home':
      return focus(nodeRowFrom(rows, 0, 1))
    case 'End':
      return focus(nodeRowFrom(rows, rows.length - 1, -1))
    case 'ArrowRight': {
      if (row.node.kind === 'request') return null
      if (!row.open) return { kind: 'expand', id: row.node.id, open: true }
      const next = rows[at + 1]
      return next?.kind === 'node' && next.depth === row.depth + 1 ? focus(at + 1) : null
    }
    case 'ArrowLeft': {
      if (row.node.kind !== 'request' && row.open && !query) return { kind: 'expand', id: row.node.id, open: false }
      // The parent is the nearest row above at a lesser depth.
      for (let i = at - 1; i >= 0; i--) {
        const r = rows[i]
        if (r.kind === 'node' && r.depth < row.depth) return focus(i)
      }
      return null
    }
    default:
      return null
  }
}
