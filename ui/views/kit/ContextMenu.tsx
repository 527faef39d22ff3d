// A menu at the pointer: stays inside the window, closes on the first outside press.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react'
import { focusBeforePress, focusMark, giveFocusBack } from './focus-return'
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

/** The item a key moves to from the item at `at` (-1: none) of `count`; null when the key is
 * not a moving key. Up and Down go round the ends. */
export function menuKeyTarget(key: string, at: number, count: number): number | null {
  if (count === 0) return null
  switch (key) {
    case 'ArrowDown':
      return at < 0 ? 0 : (at + 1) % count
    case 'ArrowUp':
      return at < 0 ? count - 1 : (at - 1 + count) % count
    case 'Home':
      return 0
    case 'End':
      return count - 1
    default:
      return null
  }
}

/** A context menu; closes on a mouse-down outside it, on Escape and when the window loses
 * focus. An item's click closes the menu first, then runs the item. */
export function ContextMenu({ x, y, items, onClose }: ContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null)
  const [pos, setPos] = useState({ x, y })
  const closeRef = useRef(onClose)
  closeRef.current = onClose
  // Where the focus was when the menu opened: it goes back there when the menu closes. A right
  // click on what takes no focus (a tab, say) has put it on the page's body: it was where it
  // was before that press.
  const [opener] = useState(() => {
    if (typeof document === 'undefined') return null
    const now = document.activeElement
    return now && now !== document.body ? now : (focusBeforePress() ?? now)
  })
  // When the menu began to go: the focus goes back after that only if the user has not moved it.
  const closing = useRef(0)
  const menuElement = useRef<HTMLElement | null>(null)
  useLayoutEffect(() => {
    const menu = ref.current
    return () => {
      closing.current = focusMark()
      menuElement.current = menu
    }
  }, [])

  // Before the frame is painted, so the menu never shows at the unclamped place.
  useLayoutEffect(() => {
    const el = ref.current
    if (!el) return
    const { width, height } = el.getBoundingClientRect()
    setPos(menuPosition({ x, y }, { width, height }, { width: window.innerWidth, height: window.innerHeight }))
  }, [x, y])

  // The first item takes the focus, so the menu works from the keyboard; closing gives it back.
  useEffect(() => {
    ref.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus({ preventScroll: true })
    return () => void giveFocusBack(opener, closing.current, menuElement.current)
  }, [])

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

  // Up and Down (round the ends), Home and End move between the items; Tab leaves the menu.
  const onMenuKey = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Tab') {
      e.preventDefault()
      closeRef.current()
      return
    }
    const buttons = Array.from(e.currentTarget.querySelectorAll<HTMLElement>('[role="menuitem"]'))
    const at = buttons.indexOf(document.activeElement as HTMLElement)
    const next = menuKeyTarget(e.key, at, buttons.length)
    if (next === null) return
    e.preventDefault()
    buttons[next]?.focus()
  }

  return (
    <div ref={ref} className="context-menu" role="menu" style={{ left: pos.x, top: pos.y }} onContextMenu={(e) => e.preventDefault()} onKeyDown={onMenuKey}>
      {items.map((item, i) =>
        item === 'sep' ? (
          <div key={i} className="sep" role="separator" />
        ) : (
          <button
            key={i}
            type="button"
            role="menuitem"
            className={item.danger ? 'danger' : undefined}
            tabIndex={-1}
            onClick={() => {
              // The focus is back where it was before the item runs, so a dialog the item
              // opens gives it back there too.
              giveFocusBack(opener, focusMark(), ref.current)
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
