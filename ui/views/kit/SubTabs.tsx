// A row of sub-tabs, each with an optional count badge.
import type { ReactNode } from 'react'

/** One sub-tab. */
export interface SubTabItem {
  id: string
  label: ReactNode
  badge?: number | string
}

/** Properties of `SubTabs`. */
export interface SubTabsProps {
  /** The active id. */
  value: string
  onChange: (id: string) => void
  items: SubTabItem[]
  /** Placed at the right end, after a spacer. */
  right?: ReactNode
}

/** Whether a badge is drawn: not when missing, the number 0 or the empty text (the text "0" is). */
export function showsBadge(badge: number | string | undefined): badge is number | string {
  return badge !== undefined && badge !== 0 && badge !== ''
}

/** The sub-tab row. */
export function SubTabs({ value, onChange, items, right }: SubTabsProps) {
  return (
    <div className="subtabs" role="tablist">
      {items.map((item) => (
        <button
          key={item.id}
          type="button"
          role="tab"
          aria-selected={item.id === value}
          className={item.id === value ? 'active' : undefined}
          onClick={() => onChange(item.id)}
        >
          {item.label}
          {showsBadge(item.badge) ? <span className="badge">{item.badge}</span> : null}
        </button>
      ))}
      {right !== undefined ? (
        <>
          <span className="spacer" />
          <div className="subtabs-right">{right}</div>
        </>
      ) : null}
    </div>
  )
}
