// The centred message of a place with nothing to show.
import type { ReactNode } from 'react'

/** Properties of `EmptyState`. */
export interface EmptyStateProps {
  title: ReactNode
  children?: ReactNode
}

/** A title and, below it, what the user can do. */
export function EmptyState({ title, children }: EmptyStateProps) {
  return (
    <div className="empty">
      <div className="empty-title">{title}</div>
      {children !== undefined ? <div className="empty-body">{children}</div> : null}
    </div>
  )
}
