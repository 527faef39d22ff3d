// The collections view: its actions row and the tree, drawn as a window over the rows: only
// the rows in view (and a few around them) are in the document, so a workspace of thousands
// of requests scrolls and filters as quickly as a small one.
import { useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type KeyboardEvent, type RefObject } from 'react'
import type { Container, TreeNode as Node } from '../../model/records'
import { findNode } from '../../model/tree'
import type { AppStore } from '../../store/state'
import { AppContext, useAppStore, useAppStoreShallow } from '../app-context'
import { ContextMenu, focusMark, Icon, mayTakeFocus, type ContextMenuItem } from '../kit'
import { useActiveRequestId } from '../use-active-tab'
import { AddRequestHint, endTreeDrag, rowHeight, TreeNode } from './TreeNode'
import { sameRows, sameTreeLook, scrollToShow, treeKeyMove, treeRows, visibleRange, windowSlots, type TreeRow } from './rules'
import { useSidebarHost, type SidebarHost } from './sidebar-host'
import { confirmDelete, copyAsCurl, exportCollection, loadExportFormats, type ExportFormatRow } from './tree-commands'

interface OpenMenu {
  nodeId: string
  x: number
  y: number
  formats: readonly ExportFormatRow[]
}

/** The items of a row's menu. */
function menuItems(node: Node, s: () => AppStore, host: SidebarHost, formats: readonly ExportFormatRow[]): ContextMenuItem[] {
  const rename = { label: 'Rename', icon: 'edit', onClick: () => s().setRenaming(node.id) }
  const duplicate = { label: 'Duplicate', icon: 'duplicate', onClick: () => s().duplicateNode(node.id) }
  const del = { label: 'Delete', icon: 'trash', danger: true, onClick: () => void confirmDelete(host, s, node) }
  if (node.kind === 'request') {
    const open = { label: 'Open', icon: 'external', onClick: () => s().openRequest(node.id) }
    if (node.protocol === 'mcp') return [open, rename, duplicate, 'sep', del]
    return [
      open,
      rename,
      duplicate,
      { label: 'Copy as cURL', icon: 'copy', onClick: () => void copyAsCurl(host, s, node.id) },
      {
        label: 'Generate code…',
        icon: 'code',
        onClick: () => {
          s().openRequest(node.id)
          const tab = s().tabs.find((t) => t.requestId === node.id)
          if (tab) s().openModal({ kind: 'codegen', tabId: tab.id })
        },
      },
      'sep',
      del,
    ]
  }
  const isCollection = node.kind === 'collection'
  const items: ContextMenuItem[] = [
    { label: 'New Request', icon: 'plus', onClick: () => s().addRequest(node.id) },
    { label: 'New MCP Server', icon: 'plug', onClick: () => s().addMcpRequest(node.id) },
    { label: 'New Folder', icon: 'folder', onClick: () => s().addFolder(node.id) },
    'sep',
    rename,
    duplicate,
    {
      label: isCollection ? 'Run Collection…' : 'Run Folder…',
      icon: 'play',
      onClick: () => s().openModal({ kind: 'zembra', targetId: node.id }),
    },
    {
      label: isCollection ? 'Collection Settings…' : 'Folder Settings…',
      icon: 'gear',
      onClick: () => s().openModal({ kind: 'container', id: node.id }),
    },
    'sep',
  ]
  if (node.kind === 'collection') {
    items.push({ label: 'Save to GitHub…', icon: 'branch', onClick: () => s().openModal({ kind: 'github', collectionId: node.id }) })
    for (const format of formats)
      items.push({
        label: `Export as ${format.label}…`,
        icon: 'download',
        onClick: () => {
          // The collection as it is when the item is chosen.
          const now = findNode(s().workspace.collections, node.id)?.node
          if (now?.kind === 'collection') void exportCollection(host, s, now, format)
        },
      })
    items.push('sep')
  }
  items.push(del)
  return items
}

/** The ids of the saved requests some tab holds unsaved changes of. */
const dirtyRequests = (s: AppStore): string[] => s.tabs.flatMap((t) => (t.dirty && t.requestId !== null ? [t.requestId] : []))

/** Keeps the element's height in state. */
function useHeight(ref: RefObject<HTMLElement | null>): number {
  const [height, setHeight] = useState(0)
  useLayoutEffect(() => {
    const el = ref.current
    if (!el) return
    setHeight(el.clientHeight)
    const observer = new ResizeObserver(() => setHeight(el.clientHeight))
    observer.observe(el)
    return () => observer.disconnect()
  }, [ref])
  return height
}

/** The tree row element of a node inside `tree`, when it is drawn. */
const rowElement = (tree: HTMLElement | null, id: string): HTMLElement | null =>
  tree?.querySelector<HTMLElement>(`.tree-row[data-node-id="${CSS.escape(id)}"]`) ?? null

/** The tree's rows for `query`, the same list for as long as every row draws the same. Typing
 * into a request changes the workspace on every key; with the same list the tree is not drawn
 * again for it, and the rows are not even laid out again when the edit's path through the tree
 * shows the same. */
function useTreeRows(query: string): TreeRow[] {
  const last = useRef<{ collections: readonly Container[]; expanded: AppStore['expanded']; query: string; rows: TreeRow[] } | null>(null)
  return useAppStore((s) => {
    const { collections } = s.workspace
    const { expanded } = s
    const prev = last.current
    if (prev && prev.expanded === expanded && prev.query === query && sameTreeLook(prev.collections, collections, expanded, query)) {
      prev.collections = collections
      return prev.rows
    }
    const fresh = treeRows(collections, expanded, query)
    const rows = prev && sameRows(prev.rows, fresh) ? prev.rows : fresh
    last.current = { collections, expanded, query, rows }
    return rows
  })
}

export interface CollectionTreeProps {
  query: string
  /** Set by the tree to a function that moves the focus to its first row (the filter's Down). */
  entry?: RefObject<(() => void) | null>
}

export function CollectionTree({ query, entry }: CollectionTreeProps) {
  const context = useContext(AppContext)
  const host = useSidebarHost()
  const noCollections = useAppStore((s) => s.workspace.collections.length === 0)
  const addCollection = useAppStore((s) => s.addCollection)
  const newTab = useAppStore((s) => s.newTab)
  const openModal = useAppStore((s) => s.openModal)
  const toggleExpanded = useAppStore((s) => s.toggleExpanded)
  const activeRequestId = useActiveRequestId()
  const renamingId = useAppStore((s) => s.renamingId)
  // The requests with unsaved changes in some tab, compared item by item, so that typing in a
  // tab that stays dirty does not draw the tree again.
  const dirtyIds = useAppStoreShallow(dirtyRequests)
  const dirty = useMemo(() => new Set(dirtyIds), [dirtyIds])
  const [menu, setMenu] = useState<OpenMenu | null>(null)
  // The first row in view: scrolling within one row draws nothing again.
  const [topRow, setTopRow] = useState(0)
  const scroller = useRef<HTMLDivElement>(null)
  const height = useHeight(scroller)
  if (!context) throw new Error('The sidebar was rendered outside its AppContext')
  const getState = context.store.getState

  const rows = useTreeRows(query)
  // Each node's row, so that finding the focused one costs nothing per render.
  const rowIndex = useMemo(() => {
    const index = new Map<string, number>()
    rows.forEach((r, i) => {
      if (r.kind === 'node') index.set(r.node.id, i)
    })
    return index
  }, [rows])

  // The tree is one tab stop: the row last focused, else the open request's, else the first.
  const [focusId, setFocusId] = useState<string | null>(null)
  // Whether the user moves in the tree by keys (the focused row then draws its ring; engines
  // differ on whether a focus moved by the page counts as visible).
  const [byKeys, setByKeys] = useState(false)
  const stopIndex =
    (focusId !== null ? rowIndex.get(focusId) : undefined) ??
    (activeRequestId !== null ? rowIndex.get(activeRequestId) : undefined) ??
    (rows.findIndex((r) => r.kind === 'node') as number)
  const stopRow = rows[stopIndex]
  const stopId = stopRow?.kind === 'node' ? stopRow.node.id : null
  // The row to focus once it is drawn, and a count that draws the tree again to do so.
  const pendingFocus = useRef<string | null>(null)
  const [, setFocusAsked] = useState(0)
  const focusRow = useCallback(
    (index: number) => {
      const row = rows[index]
      const el = scroller.current
      if (!row || row.kind !== 'node' || !el) return
      setFocusId(row.node.id)
      pendingFocus.current = row.node.id
      const next = scrollToShow(el.scrollTop, el.clientHeight, rowHeight, index)
      if (next !== el.scrollTop) {
        el.scrollTop = next
        setTopRow(Math.floor(el.scrollTop / rowHeight))
      }
      setFocusAsked((n) => n + 1)
    },
    [rows],
  )
  // Runs after the rows' own layout effects, which let go of the focus of a row element that
  // now shows another node.
  useLayoutEffect(() => {
    const id = pendingFocus.current
    if (id === null) return
    pendingFocus.current = null
    rowElement(scroller.current, id)?.focus({ preventScroll: true })
  })
  useEffect(() => {
    if (!entry) return
    entry.current = () => {
      const first = rows.findIndex((r) => r.kind === 'node')
      if (first < 0) return
      setByKeys(true)
      focusRow(first)
    }
    return () => {
      entry.current = null
    }
  }, [entry, rows, focusRow])
  // A rename that ends by a key leaves the focus nowhere (the box is gone): it goes back to the
  // row, unless the user pressed outside the tree since the rename began. A layout effect, so the
  // row has the focus before the page takes its next key: the Down pressed right after the Enter
  // that ends a rename walks on from the row. (From a passive effect, the focus would come in a
  // later render of its own, and a key handled before it would land on the page's body.)
  const lastRenaming = useRef(renamingId)
  const renameBegan = useRef(0)
  useLayoutEffect(() => {
    const ended = lastRenaming.current
    lastRenaming.current = renamingId
    if (renamingId !== null && renamingId !== ended) renameBegan.current = focusMark()
    if (ended === null || ended === renamingId) return
    if (!mayTakeFocus(renameBegan.current, scroller.current)) return
    const at = rowIndex.get(ended)
    if (at !== undefined) focusRow(at)
  }, [renamingId, rowIndex, focusRow])

  // The open request's collection and folders open whenever another saved request shows.
  useEffect(() => {
    if (activeRequestId === null) return
    const s = getState()
    const found = findNode(s.workspace.collections, activeRequestId)
    if (!found) return
    for (const parent of found.parents) if (!s.expanded[parent.id]) toggleExpanded(parent.id, true)
  }, [activeRequestId, getState, toggleExpanded])

  // A row that becomes the active one is scrolled into view once it is among the rows.
  const pendingScroll = useRef<string | null>(null)
  const lastActive = useRef<string | null>(null)
  useLayoutEffect(() => {
    if (activeRequestId !== lastActive.current) {
      lastActive.current = activeRequestId
      pendingScroll.current = activeRequestId
    }
    const id = pendingScroll.current
    const el = scroller.current
    if (id === null || !el || el.clientHeight === 0) return
    const at = rows.findIndex((r) => r.kind === 'node' && r.node.id === id)
    if (at < 0) return
    pendingScroll.current = null
    const next = scrollToShow(el.scrollTop, el.clientHeight, rowHeight, at)
    if (next !== el.scrollTop) {
      el.scrollTop = next
      setTopRow(Math.floor(el.scrollTop / rowHeight))
    }
  }, [rows, activeRequestId, height])

  // A drag that ends anywhere, or one from outside the window, ends the tree's drag.
  useEffect(() => {
    const end = () => endTreeDrag()
    window.addEventListener('dragend', end, true)
    window.addEventListener('drop', end)
    return () => {
      window.removeEventListener('dragend', end, true)
      window.removeEventListener('drop', end)
    }
  }, [])

  // The same function for every render, so that rows that stay in view are not drawn again.
  const openMenu = useCallback((node: Node, x: number, y: number) => {
    if (node.kind !== 'collection') {
      setMenu({ nodeId: node.id, x, y, formats: [] })
      return
    }
    void loadExportFormats().then(
      (formats) => setMenu({ nodeId: node.id, x, y, formats }),
      () => setMenu({ nodeId: node.id, x, y, formats: [] }),
    )
  }, [])
  // Looked up as the menu opens: the rows may hold an earlier version of the node.
  const menuNode = menu ? findNode(getState().workspace.collections, menu.nodeId)?.node : undefined

  const onTreeFocus = (e: FocusEvent<HTMLDivElement>) => {
    // The tree itself takes the focus only while its tab stop is scrolled out of the drawn rows.
    if (e.target === e.currentTarget) {
      // By the keyboard only: a click on the tree's empty space does not scroll back to the row.
      if (stopId !== null && e.currentTarget.matches(':focus-visible')) focusRow(stopIndex)
      return
    }
    const id = (e.target as HTMLElement).closest<HTMLElement>('.tree-row')?.dataset.nodeId
    if (id !== undefined && id !== focusId) setFocusId(id)
  }
  const onTreeKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const target = e.target as HTMLElement
    if (!byKeys) setByKeys(true)
    // Keys on a row itself: not in its rename box (which keeps its keys) or on its buttons.
    if (target.getAttribute('role') !== 'treeitem' || e.ctrlKey || e.metaKey || e.altKey) return
    const id = target.dataset.nodeId
    const at = id === undefined ? undefined : rowIndex.get(id)
    if (at === undefined) return
    const row = rows[at]
    if (row.kind !== 'node') return
    const node = row.node
    if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      e.preventDefault()
      const r = target.getBoundingClientRect()
      openMenu(node, r.left + 8 + 14 * row.depth, r.bottom)
      return
    }
    if (e.shiftKey) return
    if (e.key === 'Enter') {
      e.preventDefault()
      if (node.kind === 'request') getState().openRequest(node.id)
      else toggleExpanded(node.id)
      return
    }
    if (e.key === 'F2') {
      e.preventDefault()
      getState().setRenaming(node.id)
      return
    }
    const move = treeKeyMove(rows, at, e.key, query)
    if (!move && !['ArrowDown', 'ArrowUp', 'ArrowLeft', 'ArrowRight', 'Home', 'End'].includes(e.key)) return
    // The navigation keys never scroll the tree by themselves.
    e.preventDefault()
    if (move?.kind === 'focus') focusRow(move.index)
    else if (move?.kind === 'expand') toggleExpanded(move.id, move.open)
  }

  // One row more than the viewport's height covers the row cut at the bottom.
  const { first, end } = visibleRange(topRow * rowHeight, height + rowHeight, rowHeight, rows.length)
  // Rows are keyed by their place modulo the window's size: a row that scrolls in takes the
  // elements of one that scrolled out (moved into place, with new texts and attributes) instead
  // of a new set of elements being built for it on every scrolled frame.
  const slots = windowSlots(height + rowHeight, rowHeight)
  // Without its tab stop among the drawn rows, the tree itself stands in for it.
  const stopDrawn = stopId !== null && stopIndex >= first && stopIndex < end

  return (
    <>
      <div className="sidebar-actions">
        <button type="button" className="btn subtle small" title="New collection" onClick={() => addCollection()}>
          <Icon name="plus" size={14} /> Collection
        </button>
        <button type="button" className="btn subtle small" title="New scratch request" onClick={() => newTab()}>
          <Icon name="plus" size={14} /> Request
        </button>
        <span className="spacer" style={{ flex: 1 }} />
        <button type="button" className="icon-btn" title="Find MCP servers" aria-label="Find MCP servers" onClick={() => openModal({ kind: 'mcp-finder' })}>
          <Icon name="plug" size={15} />
        </button>
        <button type="button" className="icon-btn" title="Import (cURL, Postman, Insomnia)" aria-label="Import" onClick={() => openModal({ kind: 'import' })}>
          <Icon name="import" size={15} />
        </button>
        <button type="button" className="icon-btn" title="Save to or load from GitHub" aria-label="GitHub" onClick={() => openModal({ kind: 'github' })}>
          <Icon name="branch" size={15} />
        </button>
      </div>
      <div
        ref={scroller}
        className="tree windowed-tree"
        role="tree"
        aria-label="Collections"
        tabIndex={stopId !== null && !stopDrawn ? 0 : undefined}
        onFocus={onTreeFocus}
        onKeyDown={onTreeKey}
        onMouseDown={() => {
          if (byKeys) setByKeys(false)
        }}
        data-by-keys={byKeys ? '' : undefined}
        onScroll={(e) => setTopRow(Math.floor(e.currentTarget.scrollTop / rowHeight))}
        onDragEnter={(e) => {
          // Files from the desktop are no tree drag, whatever was dragged before.
          if (e.dataTransfer.types.includes('Files')) endTreeDrag()
        }}
      >
        {noCollections ? (
          <div className="tree-empty">
            <p>No collections yet.</p>
            <button type="button" className="btn primary small" onClick={() => addCollection()}>
              Create a collection
            </button>
            <p>
              <button type="button" className="link" onClick={() => openModal({ kind: 'import' })}>
                or import one
              </button>
            </p>
          </div>
        ) : rows.length === 0 ? (
          <div className="tree-empty">No matches</div>
        ) : (
          <div className="tree-rows" style={{ height: rows.length * rowHeight, paddingTop: first * rowHeight }}>
            {rows.slice(first, end).map((row, i) =>
              row.kind === 'hint' ? (
                <AddRequestHint key={`h${(first + i) % slots}`} container={row.container} depth={row.depth} />
              ) : (
                <TreeNode
                  key={`n${(first + i) % slots}`}
                  node={row.node}
                  depth={row.depth}
                  query={query}
                  open={row.open}
                  parentId={row.parentId}
                  index={row.index}
                  active={row.node.kind === 'request' && row.node.id === activeRequestId}
                  unsaved={row.node.kind === 'request' && dirty.has(row.node.id)}
                  renaming={row.node.id === renamingId}
                  tabStop={row.node.id === stopId}
                  onMenu={openMenu}
                />
              ),
            )}
          </div>
        )}
      </div>
      {menu && menuNode ? (
        <ContextMenu x={menu.x} y={menu.y} items={menuItems(menuNode, getState, host, menu.formats)} onClose={() => setMenu(null)} />
      ) : null}
    </>
  )
}
