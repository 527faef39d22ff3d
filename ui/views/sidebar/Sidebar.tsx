// The left column of the main window: brand, the switch between collections and history, the
// filter, the chosen view and the resizer on the right edge.
import { useRef, useState, type KeyboardEvent, type MouseEvent } from 'react'
import { useAppStore } from '../app-context'
import { Icon } from '../kit'
import { CollectionTree } from './CollectionTree'
import { HistoryList } from './HistoryList'
import { filterQuery } from './rules'

export const minSidebarWidth = 200
export const maxSidebarWidth = 520

/** A width bounded to what the sidebar may take. */
export const boundedWidth = (w: number): number => Math.min(maxSidebarWidth, Math.max(minSidebarWidth, Math.round(w)))

/** The strip on the right edge: a drag sets the width live in the CSS variable and saves the
 * last width once, at mouse-up. */
function Resizer() {
  const width = useAppStore((s) => s.settings.sidebarWidth)
  const updateSettings = useAppStore((s) => s.updateSettings)
  const drag = useRef<{ x: number; start: number; last: number } | null>(null)

  const onMouseDown = (e: MouseEvent) => {
    e.preventDefault()
    drag.current = { x: e.clientX, start: width, last: width }
    document.body.classList.add('dragging', 'dragging-h')
    const onMove = (m: globalThis.MouseEvent) => {
      const d = drag.current
      if (!d) return
      d.last = boundedWidth(d.start + m.clientX - d.x)
      document.documentElement.style.setProperty('--sidebar-w', `${d.last}px`)
    }
    const onUp = () => {
      const d = drag.current
      drag.current = null
      document.body.classList.remove('dragging', 'dragging-h')
      window.removeEventListener('mousemove', onMove)
      window.removeEventListener('mouseup', onUp)
      if (d) updateSettings({ sidebarWidth: d.last })
    }
    window.addEventListener('mousemove', onMove)
    window.addEventListener('mouseup', onUp)
  }
  return <div className="sidebar-resizer" role="separator" aria-orientation="vertical" aria-label="Resize sidebar" onMouseDown={onMouseDown} />
}

export function Sidebar() {
  const view = useAppStore((s) => s.sidebarView)
  const setSidebarView = useAppStore((s) => s.setSidebarView)
  const [text, setText] = useState('')
  const query = filterQuery(text)
  // Down in the filter goes on into the (filtered) tree.
  const treeEntry = useRef<(() => void) | null>(null)
  const onFilterKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== 'ArrowDown' || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || !treeEntry.current) return
    e.preventDefault()
    treeEntry.current()
  }

  return (
    <aside className="sidebar" aria-label="Sidebar">
      <div className="brand">
        <img className="brand-icon" src="/icon.png" alt="" draggable={false} />
        <span className="brand-text">
          <span className="brand-name">
            Zem<span className="brand-accent">bra</span>
          </span>
          <span className="brand-by">by Kestrov</span>
        </span>
      </div>
      <div className="sidebar-top">
        <div className="seg full" role="group" aria-label="Sidebar view">
          <button type="button" className={view === 'collections' ? 'active' : undefined} aria-pressed={view === 'collections'} onClick={() => setSidebarView('collections')}>
            <Icon name="box" size={14} /> Collections
          </button>
          <button type="button" className={view === 'history' ? 'active' : undefined} aria-pressed={view === 'history'} onClick={() => setSidebarView('history')}>
            <Icon name="history" size={14} /> History
          </button>
        </div>
        <label className="search">
          <Icon name="search" size={14} />
          <input
            type="text"
            className="sidebar-filter"
            placeholder={view === 'history' ? 'Filter history' : 'Filter requests'}
            spellCheck={false}
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={onFilterKey}
          />
          {text ? (
            <button type="button" className="icon-btn" title="Clear filter" aria-label="Clear filter" onClick={() => setText('')}>
              <Icon name="x" size={12} />
            </button>
          ) : null}
        </label>
      </div>
      {view === 'history' ? <HistoryList query={query} /> : <CollectionTree query={query} entry={treeEntry} />}
      <Resizer />
    </aside>
  )
}
