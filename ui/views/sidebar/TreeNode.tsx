// One row of the collections tree: chevron or method, icon, name or rename box, the unsaved
// mark and the "More" button; clicks, the row's menu, and HTML5 drag and drop of folders and
// requests onto other rows.
import { useState, type DragEvent, type MouseEvent } from 'react'
import { methodClass, methodLabel } from '../../model/format'
import type { Container, TreeNode as Node } from '../../model/records'
import { Icon } from '../kit'
import { useAppStore } from '../app-context'
import { RenameBox } from './RenameBox'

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
  /** Opens the row's menu at viewport pixels. */
  onMenu: (node: Node, x: number, y: number) => void
}

type Mark = 'inside' | 'before' | null

export function TreeNode({ node, depth, open, parentId, index, onMenu }: TreeNodeProps) {
  const isRequest = node.kind === 'request'
  const active = useAppStore((s) => isRequest && s.activeTabId !== null && s.tabs.some((t) => t.id === s.activeTabId && t.requestId === node.id))
  const unsaved = useAppStore((s) => isRequest && s.tabs.some((t) => t.requestId === node.id && t.dirty))
  const renaming = useAppStore((s) => s.renamingId === node.id)
  const toggleExpanded = useAppStore((s) => s.toggleExpanded)
  const openRequest = useAppStore((s) => s.openRequest)
  const setRenaming = useAppStore((s) => s.setRenaming)
  const renameNode = useAppStore((s) => s.renameNode)
  const moveNode = useAppStore((s) => s.moveNode)
  const [mark, setMark] = useState<Mark>(null)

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
    if (!isRequest) moveNode(id, node.id)
    else if (parentId !== null) moveNode(id, parentId, index)
  }

  const onClick = () => {
    if (isRequest) openRequest(node.id)
    else toggleExpanded(node.id)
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
      className={classes.join(' ')}
      role="treeitem"
      aria-level={depth + 1}
      aria-expanded={isRequest ? undefined : open}
      aria-selected={active}
      data-node-id={node.id}
      style={{ paddingLeft: 8 + 14 * depth }}
      draggable={canDrag}
      onDragStart={onDragStart}
      onDragEnd={endTreeDrag}
      onDragOver={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
      onClick={onClick}
      onDoubleClick={() => {
        if (!isRequest) setRenaming(node.id)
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
            if (text !== null) renameNode(node.id, text)
            setRenaming(null)
          }}
        />
      ) : (
        <span className="name" title={isRequest ? node.url : node.name}>
          {node.name}
        </span>
      )}
      {unsaved ? <span className="dirty-dot" title="Unsaved changes" /> : null}
      <button type="button" className="icon-btn row-menu" title="More" aria-label="More" onClick={onMore}>
        <Icon name="more" size={14} />
      </button>
    </div>
  )
}

/** The "Add a request" link of an open container without items. */
export function AddRequestHint({ container, depth }: { container: Container; depth: number }) {
  const addRequest = useAppStore((s) => s.addRequest)
  return (
    <div className="tree-add-hint" style={{ paddingLeft: 30 + 14 * depth, height: rowHeight }}>
      <button type="button" className="link" onClick={() => addRequest(container.id)}>
        Add a request
      </button>
    </div>
  )
}
