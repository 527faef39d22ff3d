// "Find MCP servers": servers configured in other MCP clients, servers running on localhost
// and the public MCP Registry, each addable as an MCP entry. Adding only writes the entry and
// opens it; nothing is started until the user connects, with the whole command in view.
import { useEffect, useRef, useState } from 'react'
import type { DiscoveredServer } from '../../api/wire'
import { errorText } from '../../model/errors'
import { addFoundServerTo, commandLineOf, parsePorts, recordKey, transportTag } from '../../mcp/finder'
import { useAppStore } from '../app-context'
import type { DialogFrameProps } from '../dialogs/frame'
import { EmptyState, Icon, Modal, SubTabs } from '../kit'
import { useMcp } from './mcp-context'

const registryHost = 'registry.modelcontextprotocol.io'

interface RegistryState {
  items: DiscoveredServer[]
  next: string | null
  loading: boolean
  error?: string
}

export interface FoundServerRowProps {
  f: DiscoveredServer
  onAdd: () => void
  added: boolean
}

export function FoundServerRow({ f, onAdd, added }: FoundServerRowProps) {
  const target = f.url ?? commandLineOf(f)
  const extras = [
    f.notes.join(' · '),
    f.env.length > 0 ? `env: ${f.env.map(([n]) => n).join(', ')}` : '',
    f.headers.length > 0 ? `headers: ${f.headers.map(([n]) => n).join(', ')}` : '',
  ].filter((t) => t !== '')
  return (
    <div className={f.disabled ? 'finder-row disabled' : 'finder-row'}>
      <div className="finder-main">
        <div className="finder-title">
          <b>{f.name}</b> <span className={`tag t-${f.transport}`}>{transportTag(f.transport)}</span> <span className="tag">{f.source}</span>
          {f.disabled ? <span className="tag">disabled there</span> : null}
        </div>
        <div className="mono finder-target" title={target}>
          {target}
        </div>
        {f.description ? <div className="finder-desc">{f.description}</div> : null}
        {extras.length > 0 ? <div className="muted small">{extras.join(' · ')}</div> : null}
      </div>
      {added ? (
        <button type="button" className="btn subtle" disabled>
          <Icon name="check" size={14} /> Added
        </button>
      ) : (
        <button type="button" className="btn primary" onClick={onAdd}>
          <Icon name="plus" size={14} /> Add
        </button>
      )}
    </div>
  )
}

export function McpFinderDialog({ frame }: { frame: DialogFrameProps }) {
  const mcp = useMcp()
  const collections = useAppStore((s) => s.workspace.collections)
  const setCollections = useAppStore((s) => s.setCollections)
  const toggleExpanded = useAppStore((s) => s.toggleExpanded)
  const openRequest = useAppStore((s) => s.openRequest)
  const [active, setActive] = useState('local')
  const [targetId, setTargetId] = useState('')
  const [added, setAdded] = useState<ReadonlySet<string>>(() => new Set())
  const [local, setLocal] = useState<DiscoveredServer[] | null>(null)
  const [running, setRunning] = useState<DiscoveredServer[] | null>(null)
  const [ports, setPorts] = useState('')
  const [scanning, setScanning] = useState(false)
  const [query, setQuery] = useState('')
  const [registry, setRegistry] = useState<RegistryState | null>(null)
  const searchInput = useRef<HTMLInputElement>(null)

  useEffect(() => {
    let live = true
    mcp.findLocal().then(
      (list) => live && setLocal(list),
      () => live && setLocal([]),
    )
    return () => {
      live = false
    }
  }, [mcp])

  const scan = () => {
    setScanning(true)
    mcp
      .probeLocalhost(parsePorts(ports))
      .then(
        (list) => setRunning(list),
        () => setRunning([]),
      )
      .finally(() => setScanning(false))
  }

  const search = (more: boolean) => {
    const previous = more ? (registry?.items ?? []) : []
    const cursor = more ? (registry?.next ?? null) : null
    setRegistry({ items: previous, next: null, loading: true })
    mcp.registrySearch(query, cursor).then(
      ([items, next]) => setRegistry({ items: [...previous, ...items], next, loading: false }),
      (e) => setRegistry({ items: [], next: null, loading: false, error: errorText(e) }),
    )
  }

  const show = (id: string) => {
    setActive(id)
    if (id === 'running' && running === null && !scanning) scan()
    if (id === 'registry' && registry === null) search(false)
  }

  useEffect(() => {
    if (active === 'registry') searchInput.current?.focus()
  }, [active])

  const add = (f: DiscoveredServer) => {
    const result = addFoundServerTo(collections, f, targetId === '' ? null : targetId)
    setCollections(result.collections)
    toggleExpanded(result.collectionId, true)
    openRequest(result.entry.id)
    setAdded((s) => new Set(s).add(recordKey(f)))
  }
  const rows = (list: DiscoveredServer[]) =>
    list.map((f, i) => <FoundServerRow key={`${recordKey(f)}#${i}`} f={f} added={added.has(recordKey(f))} onAdd={() => add(f)} />)

  let body
  if (active === 'local') {
    body =
      local === null ? (
        <p className="muted">Looking…</p>
      ) : local.length > 0 ? (
        <>
          <p className="muted">
            Servers configured in other MCP clients. Adding copies the command, environment variables (marked secret where they look like keys) or URL and
            headers into Zembra.
          </p>
          {rows(local)}
        </>
      ) : (
        <EmptyState title="No MCP servers configured on this computer">
          Zembra looked in Claude Desktop (config and extensions), Claude Code (user, project and .mcp.json), Cursor, VS Code, Windsurf, Zed, Gemini CLI, Codex,
          LM Studio, Cline, Roo Code and Amazon Q.
        </EmptyState>
      )
  } else if (active === 'running') {
    body = (
      <>
        <div className="finder-bar">
          <span className="muted">Checks common ports on localhost for MCP over HTTP (/mcp, /) and legacy SSE (/sse).</span>
          <span className="spacer" />
          <input
            className="mono"
            aria-label="More ports"
            placeholder="More ports, e.g. 4321 9999"
            value={ports}
            onChange={(e) => setPorts(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !scanning) scan()
            }}
          />
          <button type="button" className="btn" disabled={scanning} onClick={scan}>
            {scanning ? <span className="mini-spinner" /> : <Icon name="search" size={14} />} Scan
          </button>
        </div>
        {scanning || running === null ? (
          <p className="muted">Scanning…</p>
        ) : running.length > 0 ? (
          rows(running)
        ) : (
          <EmptyState title="Nothing found on the usual ports">Start a server, or add its port above and scan again.</EmptyState>
        )}
      </>
    )
  } else {
    body = (
      <>
        <div className="finder-bar">
          <Icon name="search" size={14} />
          <input
            ref={searchInput}
            aria-label="Search the registry"
            placeholder={`Search ${registryHost}`}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') search(false)
            }}
          />
          <button type="button" className="btn" onClick={() => search(false)}>
            Search
          </button>
        </div>
        <p className="hint">
          Public servers are published by third parties. Check the source before you run one. Required keys become <code>{'{{variables}}'}</code> you set in an
          environment.
        </p>
        {registry?.error ? <div className="banner error">{registry.error}</div> : null}
        {registry ? rows(registry.items) : null}
        {registry?.loading ? <p className="muted">Searching…</p> : null}
        {registry && !registry.loading && !registry.error && registry.items.length === 0 ? <EmptyState title="No servers found" /> : null}
        {registry?.next && !registry.loading ? (
          <button type="button" className="btn" onClick={() => search(true)}>
            Load more
          </button>
        ) : null}
      </>
    )
  }

  const footer = (
    <>
      <span className="muted small">Add to</span>
      <select aria-label="Add to" value={targetId} onChange={(e) => setTargetId(e.target.value)}>
        <option value="">MCP Servers (created if needed)</option>
        {collections.map((c) => (
          <option key={c.id} value={c.id}>
            {c.name}
          </option>
        ))}
      </select>
      <span className="spacer" />
      <button type="button" className="btn" onClick={frame.onClose}>
        Done
      </button>
    </>
  )

  return (
    <Modal {...frame} footer={footer}>
      <SubTabs
        value={active}
        onChange={show}
        items={[
          { id: 'local', label: 'On this computer', badge: local === null ? undefined : local.length },
          { id: 'running', label: 'Running locally', badge: running === null ? undefined : running.length },
          { id: 'registry', label: 'MCP Registry' },
        ]}
      />
      <div className="finder-body">{body}</div>
    </Modal>
  )
}
