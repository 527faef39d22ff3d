// The console: one collapsible row per send, with a filter, an errors-only switch and follow
// mode. Docked at the bottom of the main window (resizable) or filling the console window.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react'
import { modKeyLabel, isMac } from '../../model/platform'
import { useAppStore, useAppStoreApi, useRunAction } from '../app-context'
import { followThrottled } from '../follow-throttled'
import { useBlockWindow } from './block-window'
import { ConsoleEntryRow } from './ConsoleEntryRow'
import { consoleCountText, shownEntries } from './console-text'

export type ConsoleMode = 'docked' | 'window'

/** The height a drag gives: the start height minus the pointer's movement, kept between 120
 * and the window height minus 160. */
export function dragHeight(start: number, dy: number, windowHeight: number): number {
  return Math.max(120, Math.min(windowHeight - 160, start - dy))
}

/** The panel redraws its list at most this often while sends stream in (a collection run). */
export const consoleRedrawMs = 250

/** Entries per drawn block of the list. */
export const entryBlockSize = 10

const same = Object.is
const self = <T,>(x: T) => x

/** The console list, followed at most once per `consoleRedrawMs` (see `followThrottled`). */
function useConsoleList() {
  const store = useAppStoreApi()
  const [list, setList] = useState(() => store.getState().console)
  useEffect(() => followThrottled(store, (s) => s.console, self, same, setList, consoleRedrawMs), [store])
  return list
}

export function ConsolePanel({ mode }: { mode: ConsoleMode }) {
  const entries = useConsoleList()
  const consoleHeight = useAppStore((s) => s.settings.consoleHeight)
  const updateSettings = useAppStore((s) => s.updateSettings)
  const clearConsole = useAppStore((s) => s.clearConsole)
  const runAction = useRunAction()

  const [filter, setFilter] = useState('')
  const [errorsOnly, setErrorsOnly] = useState(false)
  const [follow, setFollow] = useState(true)
  // The user's choice per entry id; entries without one are collapsed.
  const [expanded, setExpanded] = useState<Record<string, boolean>>({})
  const [height, setHeight] = useState<number | null>(null)
  const listRef = useRef<HTMLDivElement>(null)

  const shown = useMemo(() => shownEntries(entries, errorsOnly, filter), [entries, errorsOnly, filter])
  const newest = entries[entries.length - 1]
  // Follow keeps the block of the last shown entry drawn, so that it can be scrolled to.
  const lastBlock = shown.length > 0 ? Math.floor((shown.length - 1) / entryBlockSize) : undefined
  const drawn = useBlockWindow(shown.length, entryBlockSize, follow ? lastBlock : undefined, `${errorsOnly} ${filter}`)

  // Follow: the newest entry opens when it comes, unless the user already chose for it.
  useEffect(() => {
    if (follow && newest) setExpanded((x) => (newest.id in x ? x : { ...x, [newest.id]: true }))
  }, [follow, newest?.id])

  const lastShown = shown[shown.length - 1]
  useLayoutEffect(() => {
    if (!follow || !lastShown || !listRef.current) return
    const row = listRef.current.querySelector<HTMLElement>(`[data-entry-id="${CSS.escape(lastShown.id)}"]`)
    if (row) listRef.current.scrollTop = row.offsetTop - listRef.current.offsetTop
  }, [follow, newest?.id, newest?.events.length, shown.length, lastShown?.id])

  const startDrag = (e: React.PointerEvent) => {
    e.preventDefault()
    const startY = e.clientY
    const start = height ?? consoleHeight
    let last = start
    document.body.classList.add('dragging', 'dragging-v')
    const move = (m: PointerEvent) => {
      last = dragHeight(start, m.clientY - startY, window.innerHeight)
      setHeight(last)
    }
    const up = () => {
      document.body.classList.remove('dragging', 'dragging-v')
      window.removeEventListener('pointermove', move)
      window.removeEventListener('pointerup', up)
      setHeight(null)
      updateSettings({ consoleHeight: last })
    }
    window.addEventListener('pointermove', move)
    window.addEventListener('pointerup', up)
  }

  const docked = mode === 'docked'
  return (
    <section className={docked ? 'console' : 'console detached'} aria-label="Console" style={docked ? { height: height ?? consoleHeight } : undefined}>
      {docked ? <div className="console-resizer" onPointerDown={startDrag} /> : null}
      <div className="console-bar">
        <strong>Console</strong>
        <span className="muted console-count">{consoleCountText(entries)}</span>
        <input
          className="console-search"
          type="search"
          placeholder="Filter by method, URL, status"
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
        />
        <label className="check">
          <input type="checkbox" checked={errorsOnly} onChange={(e) => setErrorsOnly(e.target.checked)} /> Errors only
        </label>
        <label className="check" title="Scroll to and expand each new request">
          <input type="checkbox" checked={follow} onChange={(e) => setFollow(e.target.checked)} /> Follow
        </label>
        <span style={{ flex: 1 }} />
        <button type="button" className="btn subtle small" onClick={() => setExpanded((x) => ({ ...x, ...Object.fromEntries(shown.map((e) => [e.id, true])) }))}>
          Expand all
        </button>
        <button type="button" className="btn subtle small" onClick={() => setExpanded((x) => ({ ...x, ...Object.fromEntries(shown.map((e) => [e.id, false])) }))}>
          Collapse all
        </button>
        <button type="button" className="btn subtle small" title="Clear finished requests" onClick={() => (docked ? clearConsole() : runAction('clear-console'))}>
          Clear
        </button>
        {docked ? (
          <>
            <button type="button" className="btn subtle small" title="Open the console in its own window" onClick={() => runAction('detach-console')}>
              Detach
            </button>
            <button
              type="button"
              className="btn subtle small"
              title={`Close console (${modKeyLabel()}${isMac ? '⌥' : 'Alt+'}C)`}
              aria-label="Close console"
              onClick={() => updateSettings({ showConsole: false })}
            >
              ✕
            </button>
          </>
        ) : (
          <button type="button" className="btn subtle small" title="Dock the console back into the main window" onClick={() => runAction('attach-console')}>
            Attach
          </button>
        )}
      </div>
      <div className="console-list" ref={listRef}>
        {entries.length === 0 ? (
          <div className="console-empty">Send a request to watch it run here.</div>
        ) : shown.length === 0 ? (
          <div className="console-empty">No requests match the filter.</div>
        ) : (
          <div ref={drawn.ref}>
            {drawn.parts.map((part, i) =>
              'space' in part ? (
                <div key={`space-${i}`} style={{ height: part.space }} />
              ) : (
                <div key={part.block} data-block={part.block}>
                  {shown.slice(part.block * entryBlockSize, (part.block + 1) * entryBlockSize).map((entry) => (
                    <ConsoleEntryRow
                      key={entry.id}
                      entry={entry}
                      expanded={!!expanded[entry.id]}
                      onToggle={() => setExpanded((x) => ({ ...x, [entry.id]: !x[entry.id] }))}
                    />
                  ))}
                </div>
              ),
            )}
          </div>
        )}
      </div>
    </section>
  )
}
