// Operations on the tree of collections, folders and requests. None changes its input: a
// change returns new containers along the path to the changed node, and every other node
// keeps its identity, which the store's change detection relies on.
import { deepCopy } from './factories'
import { newId } from './ids'
import type { Collection, Container, Item, Request, TreeNode } from './records'

/** Where a node stands. */
export interface Found<N extends TreeNode = TreeNode> {
  node: N
  /** The collection that holds it, or the node itself when it is a collection. */
  collection: Collection
  /** The containers from the collection down to the node's direct container; [] for a collection. */
  parents: Container[]
}

const isContainer = (n: TreeNode): n is Container => n.kind !== 'request'

/** A copy of the list with entry `i` replaced, or dropped when `value` is null. */
function replaceAt<T>(list: readonly T[], i: number, value: T | null): T[] {
  const out = list.slice()
  if (value === null) out.splice(i, 1)
  else out[i] = value
  return out
}

/** The first node with the id, depth first in order; null when none has it. */
export function findNode(collections: readonly Collection[], id: string): Found | null {
  const search = (items: readonly Item[], collection: Collection, parents: Container[]): Found | null => {
    for (const item of items) {
      if (item.id === id) return { node: item, collection, parents }
      if (item.kind === 'folder') {
        const found = search(item.items, collection, [...parents, item])
        if (found) return found
      }
    }
    return null
  }
  for (const c of collections) {
    if (c.id === id) return { node: c, collection: c, parents: [] }
    const found = search(c.items, c, [c])
    if (found) return found
  }
  return null
}

/** The request with the id and where it stands; null when the id names no request. */
export function findRequest(
  collections: readonly Collection[],
  id: string,
): { req: Request; collection: Collection; parents: Container[] } | null {
  const found = findNode(collections, id)
  if (!found || found.node.kind !== 'request') return null
  return { req: found.node, collection: found.collection, parents: found.parents }
}

/**
 * The collections with the node `id` replaced by `fn(node)`, or dropped when that gives null.
 * When no node has the id, or `fn` returns the node itself, the very same list comes back.
 * `fn` must keep a collection a collection.
 */
export function updateNode(
  collections: Collection[],
  id: string,
  fn: (node: TreeNode) => TreeNode | null,
): Collection[] {
  // The new list of items, or null when the id is not under them.
  const inItems = (items: Item[]): Item[] | null => {
    for (let i = 0; i < items.length; i++) {
      const item = items[i]
      if (item.id === id) {
        const next = fn(item) as Item | null
        if (next === item) return items
        return replaceAt(items, i, next)
      }
      if (item.kind === 'folder') {
        const sub = inItems(item.items)
        if (sub === item.items) return items
        if (sub) return replaceAt<Item>(items, i, { ...item, items: sub })
      }
    }
    return null
  }
  for (let i = 0; i < collections.length; i++) {
    const c = collections[i]
    if (c.id === id) {
      const next = fn(c) as Collection | null
      if (next === c) return collections
      return replaceAt(collections, i, next)
    }
    const items = inItems(c.items)
    if (items === c.items) return collections
    if (items) return replaceAt(collections, i, { ...c, items })
  }
  return collections
}

/** The collections without the node `id` (and everything under it). */
export function removeNode(collections: Collection[], id: string): Collection[] {
  return updateNode(collections, id, () => null)
}

/**
 * The collections with `node` inserted into the items of the container `containerId` at
 * `index` (clamped to the list), or appended without one. A request as container, or an
 * unknown id, gives the same list back.
 */
export function insertNode(collections: Collection[], containerId: string, node: Item, index?: number): Collection[] {
  return updateNode(collections, containerId, (c) => {
    if (!isContainer(c)) return c
    const at = index === undefined ? c.items.length : Math.min(Math.max(0, Math.trunc(index)), c.items.length)
    return { ...c, items: [...c.items.slice(0, at), node, ...c.items.slice(at)] }
  })
}

/** True when the node has the id or holds a node with it at any depth. */
export function containsNode(node: TreeNode, id: string): boolean {
  if (node.id === id) return true
  return isContainer(node) && node.items.some((item) => containsNode(item, id))
}

/** A deep copy in which the node and every folder and request under it have new ids; rows,
 * examples and environments keep theirs. */
export function copyWithNewIds<N extends TreeNode>(node: N): N {
  const renew = (n: TreeNode) => {
    n.id = newId()
    if (isContainer(n)) n.items.forEach(renew)
  }
  const copy = deepCopy(node)
  renew(copy)
  return copy
}

/** The number of requests (MCP entries included) in the list and every folder under it. */
export function countRequests(items: readonly Item[]): number {
  let n = 0
  for (const item of items) n += item.kind === 'request' ? 1 : countRequests(item.items)
  return n
}

/** A collection or folder with its depth (0 for collections) and its names joined by " / ". */
export interface ContainerEntry {
  container: Container
  depth: number
  path: string
}

/** Every collection and folder in pre-order, for pickers such as the save dialog. */
export function listContainers(collections: readonly Collection[]): ContainerEntry[] {
  const out: ContainerEntry[] = []
  const walk = (container: Container, depth: number, path: string) => {
    out.push({ container, depth, path })
    for (const item of container.items) if (item.kind === 'folder') walk(item, depth + 1, `${path} / ${item.name}`)
  }
  for (const c of collections) walk(c, 0, c.name)
  return out
}
