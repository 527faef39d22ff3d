// One row of the collections tree: chevron or method, icon, name or rename box, the unsaved
// mark and the "More" button; clicks, the row's menu, and HTML5 drag and drop of folders and
// requests onto other rows.
import { memo, useContext, useLayoutEffect, useRef, useState, type DragEvent, type MouseEvent } from 'react'
import { methodClass, methodLabel, shortText } from '../../model/format'
import { findNode } from '../../model/tree'
import type { Container, TreeNode as Node } from '../../model/records'
import { Icon } from '../kit'
import { AppContext, useAppStore } from '../app-context'
import { RenameBox } from './RenameBox'
import { sameRowLook } from './rules'

/** Row height in pixels: every tree line has it, which the windowing relies on. */
export const rowHeight = 28

/** The node being dragged in this window, from drag start to drag end. */
let dragging: string | null = null

/** Forgets the drag in progress (its end, or a drag that came from outside the tree). */
export function endTreeDrag(): void {
  dragging = null
}

export interface TreeNodeProps {
  node: Node
  depth: number
  query: string
  open: boolean
  /** The container holding the node, and the node's place in its items (null for collections). */
  parentId: string | null
  index: number
  /** The node is the saved request of the active tab. */
  active: boolean
  /** Some tab of this request has unsaved changes. */
  unsaved: boolean
  /** The node's name is being edited. */
  renaming: boolean
  /** The row is the tree's one tab stop (the others are reached by the arrow keys). */
  tabStop: boolean
  /** Opens the row's menu at viewport pixels. */
  onMenu: (node: Node, x: number, y: number) => void
}

type Mark = 'inside' | 'before' | null

// Automatic saving replaces the edited request's record and those of its folders and collection
// on every key; a row compares what it shows of its node, so the rows of the folders and the
// collection are not drawn again while a request in them is typed into.
const sameRow = (a: TreeNodeProps, b: TreeNodeProps) =>
  (Object.keys(b) as (keyof TreeNodeProps)[]).every((k) => (k === 'node' ? sameRowLook(a.node, b.node) : a[k] === b[k]))

/**
 * One row. What it shows comes in its props, which the tree works out once for all its rows, so
 * a row subscribes to nothing and draws again only when one of them changes; the store's
 * actions are looked up when the user acts.
 */
export const TreeNode = memo(function TreeNode({ node, depth, open, parentId, index, active, unsaved, renaming, tabStop, onMenu }: TreeNodeProps) {
  const isRequest = node.kind === 'request'
  const context = useContext(AppContext)
  if (!context) throw new Error('A tree row was rendered outside its AppContext')
  const actions = context.store.getState
  // The tree hands a row's elements on to another node when it scrolls out of view, so what
  // the row holds for its node (the drop mark, the focus) is dropped when the node changes.
  const [marked, setMarked] = useState<{ id: string; mark: Mark } | null>(null)
  const mark = marked?.id === node.id ? marked.mark : null
  const setMark = (m: Mark) => setMarked(m === null ? null : { id: node.id, mark: m })
  const row = useRef<HTMLDivElement>(null)
  const label = useRef<HTMLSpanElement>(null)
  const shown = useRef(node.id)
  // The name's tooltip (a request's URL) is the node's as it is under the pointer: the row is not
  // drawn again for every key typed into its request's URL. It is looked up again only when the
  // tree has changed since.
  const titledFrom = useRef<unknown>(null)
  const showTitle = () => {
    const el = label.current
    const { collections } = actions().workspace
    if (!el || titledFrom.current === collections) return
    titledFrom.current = collections
    const current = findNode(collections, node.id)?.node ?? node
    el.title = shortText(current.kind === 'request' ? current.url : current.name)
  }
  useLayoutEffect(() => {
    if (shown.current === node.id) return
    shown.current = node.id
    const focused = document.activeElement
    if (focused instanceof HTMLElement && row.current?.contains(focused)) focused.blur()
    // Scrolled under a pointer that stays put, the name shows the new node's tooltip.
    titledFrom.current = null
    if (label.current?.title) showTitle()
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [node.id])

  const canDrag = node.kind !== 'collection' && !renaming

  const onDragStart = (e: DragEvent) => {
    if (!canDrag) {
      e.preventDefault()
      return
    }
    dragging = node.id
    e.dataTransfer.effectAllowed = 'move'
    e.dataTransfer.setData('text/plain', node.id)
  }
  const onDragOver = (e: DragEvent) => {
    if (dragging === null || dragging === node.id) return
    e.preventDefault()
    e.dataTransfer.dropEffect = 'move'
    const want: Mark = isRequest ? 'before' : 'inside'
    if (mark !== want) setMark(want)
  }
  const onDragLeave = (e: DragEvent) => {
    // Moving onto the row's own children is not leaving it.
    if (e.currentTarget.contains(e.relatedTarget as globalThis.Node | null)) return
    setMark(null)
  }
  const onDrop = (e: DragEvent) => {
    setMark(null)
    const id = dragging
    dragging = null
    if (id === null || id === node.id) return
    e.preventDefault()
    if (!isRequest) actions().moveNode(id, node.id)
    else if (parentId !== null) actions().moveNode(id, parentId, index)
  }

  const onClick = () => {
    if (isRequest) actions().openRequest(node.id)
    else actions().toggleExpanded(node.id)
  }
  const onMore = (e: MouseEvent<HTMLButtonElement>) => {
    e.stopPropagation()
    const r = e.currentTarget.getBoundingClientRect()
    onMenu(node, r.left, r.bottom)
  }

  const classes = ['tree-row', node.kind]
  if (active) classes.push('active')
  if (mark) classes.push(`drop-${mark}`)

  return (
    <div
      ref={row}
      className={classes.join(' ')}
      role="treeitem"
      aria-level={depth + 1}
      aria-expanded={isRequest ? undefined : open}
      aria-selected={active}
      data-node-id={node.id}
      tabIndex={tabStop ? 0 : -1}
      style={{ paddingLeft: 8 + 14 * depth }}
      draggable={canDrag}
      onDragStart={onDragStart}
      onDragEnd={endTreeDrag}
      onDragOver={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
      onClick={onClick}
      onDoubleClick={() => {
        if (!isRequest) actions().setRenaming(node.id)
      }}
      onContextMenu={(e) => {
        e.preventDefault()
        onMenu(node, e.clientX, e.clientY)
      }}
    >
      {isRequest ? (
        node.protocol === 'mcp' ? (
          <span className="method-badge m-mcp">MCP</span>
        ) : (
          <span className={`method-badge ${methodClass(node.method)}`}>{methodLabel(node.method)}</span>
        )
      ) : (
        <>
          <Icon name={open ? 'chevronDown' : 'chevronRight'} size={12} className="chev" />
          <Icon name={node.kind === 'folder' ? 'folder' : 'box'} size={14} className="node-icon" />
        </>
      )}
      {renaming ? (
        <RenameBox
          value={node.name}
          onDone={(text) => {
            if (text !== null) actions().renameNode(node.id, text)
            actions().setRenaming(null)
          }}
        />
      ) : (
        <span ref={label} className="name" onPointerEnter={showTitle} onPointerMove={showTitle}>
          {shortText(node.name)}
        </span>
      )}
      {unsaved ? <span className="dirty-dot" title="Unsaved changes" /> : null}
      <button type="button" className="icon-btn row-menu" title="More" aria-label="More" tabIndex={-1} onClick={onMore}>
        <Icon name="more" size={14} />
      </button>
    </div>
  )
}, sameRow)

/** The "Add a request" link of an open container without items. */
export function AddRequestHint({ container, depth }: { container: Container; depth: number }) {
  const addRequest = useAppStore((s) => s.addRequest)
  return (
    <div className="tree-add-hint" style={{ paddingLeft: 30 + 14 * depth, height: rowHeight }}>
      {/* Not a tab stop of its own: the tree is one, and its rows' menus offer "New Request". */}
      <button type="button" className="link" tabIndex={-1} onClick={() => addRequest(container.id)}>
        Add a request
      </button>
    </div>
  )
}
