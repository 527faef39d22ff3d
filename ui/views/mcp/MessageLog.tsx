// The live message log of a session: every message to and from the server and every note of
// the transport, filterable, each row expandable to its full JSON.
import { useState } from 'react'
import type { McpTraffic } from '../../api/wire'
import { summarizeMcpMessage } from '../../mcp/session'
import { useAppStore } from '../app-context'
import { Icon } from '../kit'
import { useMcp } from './mcp-context'

const marks: Record<McpTraffic['dir'], string> = { out: '→', in: '←', stderr: 'err', error: '✕', closed: '■', info: '•' }

const two = (n: number) => String(n).padStart(2, '0')
function clockText(t: number) {
  const d = new Date(t)
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, '0')}`
}

export function McpMessageLog({ tabId, log }: { tabId: string; log: readonly McpTraffic[] }) {
  const { client, copyText } = useMcp()
  const notify = useAppStore((s) => s.notify)
  const [filter, setFilter] = useState('')
  const [rpcOnly, setRpcOnly] = useState(false)
  const [open, setOpen] = useState<ReadonlySet<number>>(() => new Set())
  const needle = filter.trim().toLowerCase()
  const shown = log
    .map((t, i) => [t, i] as const)
    .filter(([t]) => !(rpcOnly && (t.dir === 'stderr' || t.dir === 'info')))
    .filter(([t]) => needle === '' || JSON.stringify(t.message).toLowerCase().includes(needle))
  const toggle = (i: number) => {
    const next = new Set(open)
    if (next.has(i)) next.delete(i)
    else next.add(i)
    setOpen(next)
  }
  return (
    <div className="mcp-log">
      <div className="mcp-log-bar">
        <input placeholder="Filter messages" value={filter} onChange={(e) => setFilter(e.target.value)} />
        <label>
          <input type="checkbox" checked={rpcOnly} onChange={(e) => setRpcOnly(e.target.checked)} /> JSON-RPC only
        </label>
        <span className="spacer" />
        <button
          type="button"
          className="btn subtle small"
          onClick={() => void copyText(JSON.stringify(log, null, 2)).then(() => notify('Copied all messages')).catch(() => {})}
        >
          <Icon name="copy" size={14} /> Copy all
        </button>
        <button type="button" className="btn subtle small" onClick={() => client.clearMcpLog(tabId)}>
          <Icon name="trash" size={14} /> Clear
        </button>
      </div>
      {log.length === 0 ? (
        <p className="muted mcp-log-empty">Messages to and from the server appear here.</p>
      ) : (
        <div className="mcp-log-rows">
          {shown.map(([t, i]) => {
            const structured = typeof t.message === 'object' && t.message !== null
            return (
              <div key={i} className={`mcp-msg dir-${t.dir}`}>
                <div className="mcp-msg-line" onClick={() => structured && toggle(i)}>
                  <span className="mcp-msg-time">{clockText(t.t)}</span>
                  <span className="mcp-msg-dir">{marks[t.dir] ?? t.dir}</span>
                  <span className="mcp-msg-summary">{summarizeMcpMessage(t)}</span>
                </div>
                {structured && open.has(i) ? <pre className="mono console-body">{JSON.stringify(t.message, null, 2)}</pre> : null}
              </div>
            )
          })}
        </div>
      )}
    </div>
  )
}
