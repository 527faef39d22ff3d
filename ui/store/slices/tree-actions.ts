// The store actions that change the shape of the tree: adding, renaming, copying, deleting and
// moving collections, folders, requests and MCP entries, and editing containers. Each builds the
// new workspace from the current state and stores it in one step.
import { newCollection, newFolder, newMcpEntry, newRequest } from '../../model/factories'
import { newId } from '../../model/ids'
import type { Collection, Container, Item, Request, Tab, TreeNode } from '../../model/records'
import { containsNode, copyWithNewIds, findNode, insertNode, removeNode, updateNode } from '../../model/tree'
import type { GetState, SetState, TreeActions } from '../state'

/** The ids of every request at or under the node. */
function requestIds(node: TreeNode, into = new Set<string>()): Set<string> {
  if (node.kind === 'request') into.add(node.id)
  else for (const item of node.items) requestIds(item, into)
  return into
}

const isContainer = (n: TreeNode): n is Container => n.kind !== 'request'

/** A collection's copy also gets new environment ids, so that an environment can still be
 * found by its id alone; the copy's active environment follows. */
function renewEnvironments(c: Collection): Collection {
  if (!c.environments) return c
  const environments = c.environments.map((e) => ({ ...e, id: newId() }))
  const at = c.environments.findIndex((e) => e.id === c.activeEnvironmentId)
  return { ...c, environments, activeEnvironmentId: at >= 0 ? environments[at].id : (c.activeEnvironmentId ?? null) }
}

/** The tree actions of the store made by `createAppStore`. */
export function treeActions(set: SetState, get: GetState): TreeActions {
  const expand = (expanded: Record<string, boolean>, ...ids: string[]) => {
    const next = { ...expanded }
    for (const id of ids) next[id] = true
    return next
  }

  /** Appends an item to a container, expands it and puts the item into rename mode. */
  const addItem = (parentId: string, item: Item): boolean => {
    const { workspace } = get()
    const parent = findNode(workspace.collections, parentId)
    if (!parent || !isContainer(parent.node)) return false
    set((s) => ({
      workspace: { ...s.workspace, collections: insertNode(s.workspace.collections, parentId, item) },
      expanded: item.kind === 'folder' ? expand(s.expanded, parentId, item.id) : expand(s.expanded, parentId),
      renamingId: item.id,
    }))
    return true
  }

  const addRequestLike = (parentId: string, request: Request) => {
    if (!addItem(parentId, request)) return
    get().openRequest(request.id)
  }

  return {
    addCollection: (name) => {
      const c = newCollection(name)
      set((s) => ({
        workspace: { ...s.workspace, collections: [...s.workspace.collections, c] },
        expanded: expand(s.expanded, c.id),
        renamingId: name === undefined ? c.id : null,
      }))
      return c.id
    },
    addFolder: (parentId) => void addItem(parentId, newFolder()),
    addRequest: (parentId) => addRequestLike(parentId, newRequest({}, get().settings.defaultMethod)),
    addMcpRequest: (parentId) => addRequestLike(parentId, newMcpEntry()),

    renameNode: (id, name) => {
      const trimmed = name.trim()
      const { workspace } = get()
      const found = findNode(workspace.collections, id)
      if (!trimmed || !found) return
      set((s) => ({
        workspace: { ...s.workspace, collections: updateNode(s.workspace.collections, id, (n) => ({ ...n, name: trimmed })) },
        tabs:
          found.node.kind === 'request' && s.tabs.some((t) => t.requestId === id)
            ? s.tabs.map((t) => (t.requestId === id ? { ...t, draft: { ...t.draft, name: trimmed } } : t))
            : s.tabs,
      }))
    },

    duplicateNode: (id) => {
      const { workspace } = get()
      const found = findNode(workspace.collections, id)
      if (!found) return
      const { node } = found
      if (node.kind === 'collection') {
        const copy = renewEnvironments({ ...copyWithNewIds(node), name: `${node.name} Copy` })
        get().setCollections([...workspace.collections, copy])
        return
      }
      const copy: Item = { ...copyWithNewIds(node), name: `${node.name} Copy` }
      const container = found.parents[found.parents.length - 1]
      const at = container.items.findIndex((i) => i.id === id)
      get().setCollections(insertNode(workspace.collections, container.id, copy, at + 1))
      if (copy.kind === 'request') get().openRequest(copy.id)
    },

    deleteNode: (id) => {
      const { workspace } = get()
      const found = findNode(workspace.collections, id)
      if (!found) return
      const gone = requestIds(found.node)
      // The tabs stay open as unsaved scratch tabs, so nothing typed in them is lost.
      const orphan = (t: Tab): Tab => ({ ...t, requestId: null, collectionId: null, dirty: true })
      set((s) => ({
        workspace: { ...s.workspace, collections: removeNode(s.workspace.collections, id) },
        tabs: s.tabs.some((t) => t.requestId !== null && gone.has(t.requestId))
          ? s.tabs.map((t) => (t.requestId !== null && gone.has(t.requestId) ? orphan(t) : t))
          : s.tabs,
      }))
    },

    moveNode: (id, targetId, index) => {
      const { workspace } = get()
      const moved = findNode(workspace.collections, id)
      const target = findNode(workspace.collections, targetId)
      if (!moved || !target || moved.node.kind === 'collection' || !isContainer(target.node)) return
      if (containsNode(moved.node, targetId)) return
      const node = moved.node
      const from = moved.parents[moved.parents.length - 1]
      let at = index
      // The index counts the target's items as they were, the moved node included.
      if (at !== undefined && from.id === targetId && from.items.findIndex((i) => i.id === id) < at) at--
      const collections = insertNode(removeNode(workspace.collections, id), targetId, node, at)
      const shown = requestIds(node)
      const collectionId = target.collection.id
      set((s) => ({
        workspace: { ...s.workspace, collections },
        expanded: expand(s.expanded, targetId),
        tabs: s.tabs.some((t) => t.requestId !== null && shown.has(t.requestId))
          ? s.tabs.map((t) => (t.requestId !== null && shown.has(t.requestId) ? { ...t, collectionId } : t))
          : s.tabs,
      }))
    },

    updateContainer: (id, patch) => {
      const { workspace } = get()
      get().setCollections(
        updateNode(workspace.collections, id, (n) => (isContainer(n) ? ({ ...n, ...patch, id: n.id, kind: n.kind } as TreeNode) : n)),
      )
    },
  }
}
