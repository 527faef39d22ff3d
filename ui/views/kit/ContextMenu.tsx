// A menu at the pointer: stays inside the window, closes on the first outside press.
import { useEffect, useLayoutEffect, useRef, useState } from 'react'
import { Icon } from './Icon'

/** One entry of a context menu: a separator, or a button. */
export type ContextMenuItem =
  | 'sep'
  | {
      label: string
      onClick: () => void
      /** An icon name of the set. */
      icon?: string
      danger?: boolean
      /** Text at the right, e.g. a shortcut. */
      shortcut?: string
    }

/** Properties of `ContextMenu`. */
export interface ContextMenuProps {
  /** Viewport pixels. */
  x: number
  y: number
  items: ContextMenuItem[]
  onClose: () => void
}

/** Where a menu of the given size opened at (x, y) is drawn: moved left and up just enough to
 * stay 8 px inside the right and bottom edges; never moved at the left and top. */
export function menuPosition(
  at: { x: number; y: number },
  menu: { width: number; height: number },
  viewport: { width: number; height: number },
): { x: number; y: number } {
  return {
    x: Math.min(at.x, viewport.width - menu.width - 8),
    y: Math.min(at.y, viewport.height - menu.height - 8),
  }
}

/** A context menu; closes on a mouse-down outside it, on Escape and when the window loses
 * focus. An item's click closes the menu first, then runs the item. */
export function ContextMenu({ x, y, items, onClose }: ContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null)
  const [pos, setPos] = useState({ x, y })
  const closeRef = useRef(onClose)
  closeRef.current = onClose

  // Before the frame is painted, so the menu never shows at the unclamped place.
  useLayoutEffect(() => {
    const el = ref.current
    if (!el) return
    const { width, height } = el.getBoundingClientRect()
    setPos(menuPosition({ x, y }, { width, height }, { width: window.innerWidth, height: window.innerHeight }))
  }, [x, y])

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) closeRef.current()
    }
    // Not the capture phase: a dialog's Escape handler stops the key before it gets here.
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault()
        closeRef.current()
      }
    }
    const onBlur = () => closeRef.current()
    window.addEventListener('mousedown', onDown, true)
    window.addEventListener('keydown', onKey)
    window.addEventListener('blur', onBlur)
    return () => {
      window.removeEventListener('mousedown', onDown, true)
      window.removeEventListener('keydown', onKey)
      window.removeEventListener('blur', onBlur)
    }
  }, [])

  return (
    <div ref={ref} className="context-menu" role="menu" style={{ left: pos.x, top: pos.y }} onContextMenu={(e) => e.preventDefault()}>
      {items.map((item, i) =>
        item === 'sep' ? (
          <div key={i} className="sep" role="separator" />
        ) : (
          <button
            key={i}
            type="button"
            role="menuitem"
            className={item.danger ? 'danger' : undefined}
            onClick={() => {
              closeRef.current()
              item.onClick()
            }}
          >
            {item.icon ? <Icon name={item.icon} size={14} /> : <span className="icon-space" />}
            <span className="label">{item.label}</span>
            {item.shortcut ? <span className="shortcut">{item.shortcut}</span> : null}
          </button>
        ),
      )}
    </div>
  )
}
