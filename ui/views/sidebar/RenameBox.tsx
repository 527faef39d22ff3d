// The inline name editor of a tree row.
import { useEffect, useRef } from 'react'

export interface RenameBoxProps {
  value: string
  /** The new text, or null when the user cancelled. Called once. */
  onDone: (text: string | null) => void
}

/** An input holding the name, focused with its text selected. Enter or leaving completes with
 * the text, Escape cancels; no click reaches the row and no key reaches the window. */
export function RenameBox({ value, onDone }: RenameBoxProps) {
  const ref = useRef<HTMLInputElement>(null)
  const done = useRef(false)
  const finish = (text: string | null) => {
    // Enter unmounts the box, and that blur must not complete it a second time.
    if (done.current) return
    done.current = true
    onDone(text)
  }

  useEffect(() => {
    ref.current?.focus()
    ref.current?.select()
  }, [])

  return (
    <input
      ref={ref}
      className="rename"
      aria-label="Name"
      defaultValue={value}
      spellCheck={false}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation()
        if (e.key === 'Enter') {
          e.preventDefault()
          finish(e.currentTarget.value)
        } else if (e.key === 'Escape') {
          e.preventDefault()
          finish(null)
        }
      }}
      onBlur={(e) => finish(e.currentTarget.value)}
    />
  )
}
