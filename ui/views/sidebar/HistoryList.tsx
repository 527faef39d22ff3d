// The history view: the count and "Clear", then the entries newest first, grouped by day.
import { useState } from 'react'
import { formatAgo, methodClass, methodLabel, statusClass } from '../../model/format'
import type { HistoryEntry } from '../../model/records'
import { useAppStore } from '../app-context'
import { ContextMenu } from '../kit'
import { filterHistory, historyGroups, requestCount } from './rules'
import { useSidebarHost } from './sidebar-host'

function HistoryRow({ entry, now, onMenu }: { entry: HistoryEntry; now: number; onMenu: (id: string, x: number, y: number) => void }) {
  const openHistory = useAppStore((s) => s.openHistory)
  const { request } = entry
  return (
    <div
      className="tree-row history-row"
      role="listitem"
      data-history-id={entry.id}
      title={`${request.method} ${request.url}\n${new Date(entry.at).toLocaleString()}`}
      onClick={() => openHistory(entry.id)}
      onContextMenu={(e) => {
        e.preventDefault()
        onMenu(entry.id, e.clientX, e.clientY)
      }}
    >
      <span className={`method-badge ${methodClass(request.method)}`}>{methodLabel(request.method)}</span>
      <span className="name">{request.url || request.name}</span>
      {entry.error !== undefined ? (
        <span className="status-mini s-server">ERR</span>
      ) : (
        <span className={`status-mini ${statusClass(entry.status)}`}>{entry.status ?? ''}</span>
      )}
      <span className="when">{formatAgo(entry.at, now)}</span>
    </div>
  )
}

export function HistoryList({ query }: { query: string }) {
  const history = useAppStore((s) => s.history)
  const openHistory = useAppStore((s) => s.openHistory)
  const deleteHistory = useAppStore((s) => s.deleteHistory)
  const clearHistory = useAppStore((s) => s.clearHistory)
  const host = useSidebarHost()
  const [menu, setMenu] = useState<{ id: string; x: number; y: number } | null>(null)
  // The day labels and ages are taken as of the render.
  const now = Date.now()
  const groups = historyGroups(filterHistory(history, query), now)

  const clear = async () => {
    const ok = await host.confirm({ title: 'Clear history', message: 'Clear all request history?', okLabel: 'Clear', cancelLabel: 'Cancel' })
    if (ok) clearHistory()
  }

  return (
    <>
      <div className="sidebar-actions">
        <span className="history-count">{requestCount(history.length)}</span>
        <span className="spacer" style={{ flex: 1 }} />
        {history.length > 0 ? (
          <button type="button" className="btn subtle small" onClick={() => void clear()}>
            Clear
          </button>
        ) : null}
      </div>
      <div className="tree history" role="list" aria-label="History">
        {history.length === 0 ? <div className="tree-empty">Requests you send appear here.</div> : null}
        {groups.map((g, i) => (
          <div key={`${i}:${g.label}`} role="group" aria-label={g.label}>
            <div className="history-group">{g.label}</div>
            {g.entries.map((e) => (
              <HistoryRow key={e.id} entry={e} now={now} onMenu={(id, x, y) => setMenu({ id, x, y })} />
            ))}
          </div>
        ))}
      </div>
      {menu ? (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          onClose={() => setMenu(null)}
          items={[
            { label: 'Open in new tab', icon: 'external', onClick: () => openHistory(menu.id) },
            { label: 'Delete', icon: 'trash', danger: true, onClick: () => deleteHistory(menu.id) },
          ]}
        />
      ) : null}
    </>
  )
}
