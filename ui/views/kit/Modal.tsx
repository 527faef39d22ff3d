// The dialog frame: backdrop, header with title and close button, scrolling body, footer.
import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from 'react'
import { focusMark } from './focus-return'
import { Icon } from './Icon'
import { giveBackFocus, isTopModal, nextModalOrder, openerOf, pushModal, removeModal } from './modal-stack'

/** Properties of `Modal`. */
export interface ModalProps {
  title: ReactNode
  onClose: () => void
  children?: ReactNode
  footer?: ReactNode
  /** Pixels; 640 by default. */
  width?: number
  /** Added after "modal". */
  className?: string
  /**
   * The dialog's place among the open ones (`nextModalOrder`), when it was opened before this
   * frame mounted; without it the frame goes on top.
   */
  stackOrder?: number
  /** The frame stands in for a dialog whose code is still loading. */
  busy?: boolean
}

/**
 * A dialog over the whole window. Escape closes only the top-most dialog of the page, and no
 * other handler sees that key; a mouse-down on the backdrop itself closes it too. Closing it
 * gives the focus back to where it was when the dialog opened.
 */
export function Modal({ title, onClose, children, footer, width = 640, className, stackOrder, busy }: ModalProps) {
  const [id] = useState(() => Symbol('modal'))
  const titleId = useId()
  const closeRef = useRef(onClose)
  closeRef.current = onClose
  const dialogRef = useRef<HTMLDivElement>(null)

  // Taken while the frame is first drawn, before it or anything in it takes the focus.
  const [order] = useState(() => stackOrder ?? nextModalOrder())
  const [opener] = useState(() => openerOf(order))
  // When the frame began to go: the focus goes back after that only if the user has not moved it.
  const closing = useRef(0)
  useLayoutEffect(
    () => () => {
      closing.current = focusMark()
    },
    [],
  )
  useEffect(() => {
    pushModal(id, order)
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || !isTopModal(id)) return
      // Every open dialog listens on the window: once the top one has closed, the one beneath it
      // is on top, and would close too if its listener came after this one's.
      e.stopImmediatePropagation()
      e.preventDefault()
      closeRef.current()
    }
    // Capture phase on the window runs before any handler inside the page.
    window.addEventListener('keydown', onKey, true)
    // Focus moves into the dialog unless something inside already took it.
    const dialog = dialogRef.current
    if (dialog && !dialog.contains(document.activeElement)) dialog.focus({ preventScroll: true })
    return () => {
      window.removeEventListener('keydown', onKey, true)
      removeModal(id)
      giveBackFocus(order, opener, closing.current)
    }
  }, [id, order, opener])

  return (
    <div
      className="modal-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) closeRef.current()
      }}
    >
      <div
        ref={dialogRef}
        className={className ? `modal ${className}` : 'modal'}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-busy={busy ? true : undefined}
        tabIndex={-1}
        style={{ width }}
      >
        <div className="modal-header">
          <h2 id={titleId}>{title}</h2>
          <button type="button" className="icon-btn" title="Close (Esc)" aria-label="Close" onClick={() => closeRef.current()}>
            <Icon name="x" />
          </button>
        </div>
        <div className="modal-body">{children}</div>
        {footer ? <div className="modal-footer">{footer}</div> : null}
      </div>
    </div>
  )
}
