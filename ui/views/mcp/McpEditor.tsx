// The editor of an MCP tab: the connection bar and status, what the server offers on the
// left, the run panel or the message log on the right.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react'
import type { JsonValue } from '../../api/wire'
import type { McpServerSettings, Tab } from '../../model/records'
import { modKeyLabel } from '../../model/platform'
import { ancestorsOf, effectiveAuth } from '../../send/prepare'
import { buildConnectConfig, connectionMissingVariables, defaultMcpSettings, mcpConfigSignature, mcpTransports, stdioPreview, type StdioPreview } from '../../mcp/config'
import { closedSession, showMcpView, type McpItem, type McpListField, type McpPick, type McpSession, type McpView } from '../../mcp/session'
import { useAppStore } from '../app-context'
import { UrlEditor } from '../editor'
import { EmptyState, Field, Icon, SubTabs, TitledButton } from '../kit'
import type { InheritedAuth } from '../request/auth-model'
import { AuthEditor } from '../request/AuthEditor'
import { KeyValueEditor } from '../request/KeyValueEditor'
import { useVariableContext } from '../request/variable-context'
import { useMcp } from './mcp-context'
import { McpMessageLog } from './MessageLog'
import { PromptPanel, ResourceReader, TemplateReader, ToolCallPanel } from './RunPanels'

const str = (v: JsonValue | undefined) => (typeof v === 'string' ? v : undefined)
const isObj = (v: unknown): v is { [k: string]: JsonValue } => typeof v === 'object' && v !== null && !Array.isArray(v)

/** The tab's session, re-rendering when it changes. */
function useSession(tabId: string): McpSession {
  const { client } = useMcp()
  return useSyncExternalStore(client.sessions.subscribe, () => client.sessions.getState().byTab[tabId] ?? closedSession)
}

type Selected = McpPick | null

export interface McpEditorProps {
  tab: Tab
}

export function McpEditor({ tab }: McpEditorProps) {
  const { client } = useMcp()
  const session = useSession(tab.id)
  const connected = session.status === 'connected'
  // The sub-tabs and the picked item live with the session, so the tab shows them again when it
  // is shown again.
  const show = (patch: Partial<McpView>) => showMcpView(client.sessions, tab.id, patch)
  const left = session.view.left ?? (connected ? 'tools' : 'connection')
  const right = session.view.right ?? 'run'
  const selected = session.view.picked
  const [filter, setFilter] = useState('')

  // Once connected, show what the server offers instead of the settings.
  const wasConnected = useRef(connected)
  useEffect(() => {
    if (connected && !wasConnected.current && left === 'connection') show({ left: 'tools' })
    wasConnected.current = connected
    // Only the moment the session becomes connected counts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [connected])

  const openResource = (uri: string) => show({ left: 'resources', picked: { kind: 'resource', key: uri }, right: 'run' })
  const select = (picked: Selected) => show({ picked, right: 'run' })

  return (
    <div className="mcp-editor" data-tab-id={tab.id}>
      <McpTopBar tab={tab} session={session} />
      <McpStatusLine tabId={tab.id} session={session} />
      <ConnectionNotes tab={tab} session={session} />
      <div className="split mcp-split">
        <section className="pane mcp-left" aria-label="Server">
          <SubTabs
            value={left}
            onChange={(id) => {
              show({ left: id })
              setFilter('')
            }}
            items={[
              { id: 'tools', label: 'Tools', badge: session.tools.length },
              { id: 'prompts', label: 'Prompts', badge: session.prompts.length },
              { id: 'resources', label: 'Resources', badge: session.resources.length + session.templates.length },
              { id: 'server', label: 'Server' },
              { id: 'connection', label: 'Connection' },
              { id: 'docs', label: 'Docs' },
            ]}
          />
          <div className="pane-body">
            <LeftPane tab={tab} session={session} id={left} filter={filter} setFilter={setFilter} selected={selected} select={select} />
          </div>
        </section>
        <section className="pane mcp-right" aria-label="Run">
          <SubTabs value={right} onChange={(id) => show({ right: id })} items={[{ id: 'run', label: 'Run' }, { id: 'messages', label: 'Messages', badge: session.log.length }]} />
          <div className="pane-body">
            {right === 'messages' ? (
              <McpMessageLog tabId={tab.id} log={session.log} />
            ) : (
              <RunArea tab={tab} session={session} selected={selected} onOpenResource={openResource} />
            )}
          </div>
        </section>
      </div>
    </div>
  )
}

/** Edits the draft's `mcp` record, made with the defaults when absent. */
function useEditMcp(tab: Tab) {
  const updateDraft = useAppStore((s) => s.updateDraft)
  return (patch: Partial<McpServerSettings>) => updateDraft(tab.id, (d) => ({ ...d, mcp: { ...(d.mcp ?? defaultMcpSettings()), ...patch } }))
}

function McpTopBar({ tab, session }: { tab: Tab; session: McpSession }) {
  const { client } = useMcp()
  const updateDraft = useAppStore((s) => s.updateDraft)
  const saveTab = useAppStore((s) => s.saveTab)
  const editMcp = useEditMcp(tab)
  const varContext = useVariableContext(tab.collectionId)
  const mcp = tab.draft.mcp ?? defaultMcpSettings()
  const busy = session.status === 'connected' || session.status === 'connecting'
  const mod = modKeyLabel()
  const toggle = () => {
    if (session.status === 'connected') void client.disconnectMcp(tab.id)
    else if (session.status !== 'connecting') void client.connectMcp(tab)
  }
  return (
    <div className="url-bar mcp-bar">
      <select aria-label="Transport" value={mcp.transport} disabled={busy} onChange={(e) => editMcp({ transport: e.target.value as McpServerSettings['transport'] })}>
        {mcpTransports.map((t) => (
          <option key={t.id} value={t.id}>
            {t.label}
          </option>
        ))}
      </select>
      <div className="url-input">
        {mcp.transport === 'stdio' ? (
          <input
            className="mono mcp-command"
            aria-label="Command"
            placeholder="Command that starts the server, e.g. npx -y @modelcontextprotocol/server-everything"
            value={mcp.command}
            onChange={(e) => editMcp({ command: e.target.value })}
            onKeyDown={(e) => {
              if (e.key === 'Enter') toggle()
            }}
          />
        ) : (
          <UrlEditor value={tab.draft.url} onChange={(url) => updateDraft(tab.id, (d) => ({ ...d, url }))} onSubmit={toggle} varContext={varContext} />
        )}
      </div>
      {session.status === 'connecting' ? (
        <TitledButton className="btn primary send" title={undefined} disabled>
          <span className="mini-spinner" /> Connecting…
        </TitledButton>
      ) : session.status === 'connected' ? (
        <TitledButton className="btn danger send" title={`Disconnect (${mod}Enter)`} onClick={toggle}>
          <Icon name="stop" size={14} /> Disconnect
        </TitledButton>
      ) : (
        <TitledButton className="btn primary send" title={`Connect (${mod}Enter)`} onClick={toggle}>
          <Icon name="send" size={14} /> Connect
        </TitledButton>
      )}
      <button type="button" className={tab.dirty ? 'btn save' : 'btn subtle save'} title={`Save (${mod}S)`} onClick={() => saveTab(tab.id)}>
        <Icon name="save" size={14} /> Save
      </button>
    </div>
  )
}

/** Whether a list of the session is still being loaded: its counts would say 0 meanwhile. */
const listsLoading = (session: McpSession) => (['tools', 'prompts', 'resources', 'templates'] as const).some((f) => session.listed[f] === undefined)

function McpStatusLine({ tabId, session }: { tabId: string; session: McpSession }) {
  const { client } = useMcp()
  let content: ReactNode
  const info = session.init && isObj(session.init.serverInfo) ? session.init.serverInfo : null
  switch (session.status) {
    case 'connected':
      content = (
        <>
          <span className="mcp-dot" /> Connected to <b>{str(info?.title) ?? str(info?.name) ?? ''}</b>
          {str(info?.version) ? ` ${str(info?.version)}` : ''} · protocol {str(session.init?.protocolVersion) ?? ''} ·{' '}
          {listsLoading(session) ? (
            'loading tools, prompts and resources…'
          ) : (
            <>
              {session.tools.length} tools · {session.prompts.length} prompts · {session.resources.length + session.templates.length} resources
            </>
          )}
          <span className="spacer" />
          <button type="button" className="link" onClick={() => void client.refreshMcpLists(tabId)}>
            Refresh lists
          </button>
        </>
      )
      break
    case 'connecting':
      content = 'Starting session…'
      break
    case 'error':
      content = (
        <>
          <Icon name="x" size={14} /> {session.error}
        </>
      )
      break
    default:
      content = session.error ? `Disconnected: ${session.error}` : 'Not connected. Configure the server, then Connect.'
  }
  return <div className={`mcp-status ${session.status}`}>{content}</div>
}

/** Undefined variables, a stale session, and what Connect will start for a stdio entry. */
function ConnectionNotes({ tab, session }: { tab: Tab; session: McpSession }) {
  const { client } = useMcp()
  const workspace = useAppStore((s) => s.workspace)
  const settings = useAppStore((s) => s.settings)
  const appInfo = useAppStore((s) => s.appInfo)
  const missing = useMemo(() => connectionMissingVariables(tab, workspace), [tab, workspace])
  const [stale, setStale] = useState(false)
  const [preview, setPreview] = useState<StdioPreview | null>(null)
  const stdio = tab.draft.mcp?.transport === 'stdio'

  useEffect(() => {
    let live = true
    buildConnectConfig(tab, { workspace, settings, appInfo }).then(
      (config) => {
        if (!live) return
        setStale(session.status === 'connected' && session.configSig !== undefined && mcpConfigSignature(config) !== session.configSig)
        setPreview(config.transport === 'stdio' ? stdioPreview(tab, workspace, config) : null)
      },
      () => {
        if (!live) return
        setStale(false)
        setPreview(null)
      },
    )
    return () => {
      live = false
    }
  }, [tab, workspace, settings, appInfo, session.status, session.configSig])

  // A stdio server runs on this computer: the whole command, and what it finds in its
  // environment besides the user's own, is shown before it is started.
  const showCommand = stdio && preview !== null && session.status !== 'connected' && session.status !== 'connecting'
  if (missing.length === 0 && !stale && !showCommand) return null
  return (
    <div className="mcp-conn-panel">
      {missing.length > 0 ? (
        <div className="mcp-undefined" title="Define these in Globals, the collection's variables, or an environment">
          <Icon name="info" size={14} /> Undefined: {missing.map((n) => `{{${n}}}`).join(', ')}
        </div>
      ) : null}
      {stale ? (
        <div className="mcp-stale">
          The environment or connection settings changed since this session connected; it still uses the old values.{' '}
          <button type="button" className="btn small" onClick={() => void client.connectMcp(tab)}>
            Reconnect
          </button>
        </div>
      ) : null}
      {showCommand ? (
        <div className="mcp-command-line">
          <span className="muted">Connect starts this command on your computer:</span> <code className="mono">{preview.commandLine}</code>
        </div>
      ) : null}
      {showCommand && preview.env.length > 0 ? (
        <div className="mcp-command-env">
          <span className="muted">with these environment variables:</span>
          {preview.env.map((entry, i) => (
            <code key={i} className="mono">
              {entry}
            </code>
          ))}
        </div>
      ) : null}
    </div>
  )
}

const matches = (item: McpItem, keys: string[], needle: string) => needle === '' || keys.some((k) => (str(item[k]) ?? '').toLowerCase().includes(needle))

interface LeftPaneProps {
  tab: Tab
  session: McpSession
  id: string
  filter: string
  setFilter: (f: string) => void
  selected: Selected
  select: (s: Selected) => void
}

function LeftPane({ tab, session, id, filter, setFilter, selected, select }: LeftPaneProps) {
  const connected = session.status === 'connected'
  if (id === 'connection') return <ConnectionSettings tab={tab} connected={connected} />
  if (id === 'docs') return <DocsPane tab={tab} />
  if (!connected)
    return <EmptyState title="Not connected">Connect to see what this server offers.</EmptyState>
  if (id === 'server') return <ServerPane session={session} />
  const needle = filter.trim().toLowerCase()
  const isSel = (kind: NonNullable<Selected>['kind'], key: string) => selected?.kind === kind && selected.key === key
  const itemButton = (kind: NonNullable<Selected>['kind'], key: string, title: ReactNode, sub: ReactNode, extra?: ReactNode) => (
    <button key={`${kind}:${key}`} type="button" className={isSel(kind, key) ? 'mcp-item selected' : 'mcp-item'} onClick={() => select({ kind, key })}>
      <div className="mcp-item-title">
        {title}
        {extra}
      </div>
      {sub ? <div className="mcp-item-sub">{sub}</div> : null}
    </button>
  )
  let list: ReactNode
  if (id === 'tools') {
    const tools = session.tools.filter((t) => matches(t, ['name', 'title', 'description'], needle))
    list =
      session.tools.length === 0 ? (
        <NoItems session={session} fields={['tools']} what="tools" />
      ) : (
        tools.map((t) => {
          const a = isObj(t.annotations) ? t.annotations : {}
          return itemButton(
            'tool',
            str(t.name) ?? '',
            <span className="mono">{str(t.name)}</span>,
            str(t.title) ?? str(t.description),
            <>
              {a.readOnlyHint === true ? <span className="tag">read-only</span> : null}
              {a.destructiveHint === true ? <span className="tag">destructive</span> : null}
            </>,
          )
        })
      )
  } else if (id === 'prompts') {
    const prompts = session.prompts.filter((p) => matches(p, ['name', 'title', 'description'], needle))
    list =
      session.prompts.length === 0 ? (
        <NoItems session={session} fields={['prompts']} what="prompts" />
      ) : (
        prompts.map((p) => itemButton('prompt', str(p.name) ?? '', <span className="mono">{str(p.name)}</span>, str(p.title) ?? str(p.description)))
      )
  } else {
    const resources = session.resources.filter((r) => matches(r, ['uri', 'name', 'title', 'description'], needle))
    const templates = session.templates.filter((t) => matches(t, ['uriTemplate', 'name', 'title', 'description'], needle))
    list =
      session.resources.length + session.templates.length === 0 ? (
        <NoItems session={session} fields={['resources', 'templates']} what="resources" />
      ) : (
        <>
          {resources.map((r) => itemButton('resource', str(r.uri) ?? '', str(r.title) ?? str(r.name) ?? str(r.uri), <span className="mono">{str(r.uri)}</span>))}
          {session.templates.length > 0 ? <div className="section-label">Templates</div> : null}
          {templates.map((t) =>
            itemButton('template', str(t.uriTemplate) ?? '', str(t.title) ?? str(t.name) ?? str(t.uriTemplate), <span className="mono">{str(t.uriTemplate)}</span>),
          )}
        </>
      )
  }
  return (
    <div className="mcp-list">
      <input className="mcp-filter" placeholder={`Filter ${id}`} value={filter} onChange={(e) => setFilter(e.target.value)} />
      {list}
    </div>
  )
}

/** What an empty list says: loading until its calls have answered, then that there are none or
 * that they could not be listed. */
function NoItems({ session, fields, what }: { session: McpSession; fields: McpListField[]; what: string }) {
  const states = fields.map((f) => session.listed[f])
  const text = states.includes(undefined)
    ? `Loading ${what}…`
    : states.includes('failed')
      ? `Could not list the ${what}.`
      : `This server has no ${what}.`
  return <p className="muted">{text}</p>
}

function ServerPane({ session }: { session: McpSession }) {
  const init = session.init ?? {}
  const info = isObj(init.serverInfo) ? init.serverInfo : {}
  return (
    <div className="docs mcp-server">
      <Field label="Server">
        <span>
          {str(info.name)} {str(info.version)}
        </span>
      </Field>
      <Field label="Protocol">
        <span>{str(init.protocolVersion)}</span>
      </Field>
      {str(init.instructions) ? (
        <Field label="Instructions">
          <p className="mcp-instructions">{str(init.instructions)}</p>
        </Field>
      ) : null}
      <Field label="Capabilities">
        <pre className="mono console-body">{JSON.stringify(init.capabilities ?? {}, null, 2)}</pre>
      </Field>
    </div>
  )
}

function ConnectionSettings({ tab, connected }: { tab: Tab; connected: boolean }) {
  const updateDraft = useAppStore((s) => s.updateDraft)
  const workspace = useAppStore((s) => s.workspace)
  const editMcp = useEditMcp(tab)
  const mcp = tab.draft.mcp ?? defaultMcpSettings()
  const inheritedFrom = useMemo((): InheritedAuth => {
    const ancestors = ancestorsOf(workspace, tab.requestId, tab.collectionId)
    const found = effectiveAuth({ auth: { ...tab.draft.auth, type: 'inherit' } }, ancestors)
    return found.from === null ? { name: null, type: 'none' } : { name: found.from, type: found.auth.type }
  }, [workspace, tab.requestId, tab.collectionId, tab.draft.auth])
  const later = connected ? <p className="hint">Changes apply the next time you connect.</p> : null
  if (mcp.transport === 'stdio')
    return (
      <div className="mcp-connection">
        <div className="pane-label">Environment variables</div>
        <KeyValueEditor items={mcp.env} onChange={(env) => editMcp({ env })} keyPlaceholder="Variable" secrets />
        <div className="docs">
          <Field label="Working directory" hint="Optional. Values can use {{variables}}.">
            <input className="mono" placeholder="(default)" value={mcp.cwd} onChange={(e) => editMcp({ cwd: e.target.value })} />
          </Field>
          <p className="hint">
            Zembra starts the command with your login shell's PATH, so npx, uvx, node and docker are found. Closing the tab or Zembra stops the process.
          </p>
          {later}
        </div>
      </div>
    )
  return (
    <div className="mcp-connection">
      <div className="pane-label">Headers</div>
      <KeyValueEditor items={tab.draft.headers} onChange={(headers) => updateDraft(tab.id, (d) => ({ ...d, headers }))} keyPlaceholder="Header" headerSuggestions secrets />
      <div className="pane-label">Auth</div>
      <AuthEditor auth={tab.draft.auth} onChange={(auth) => updateDraft(tab.id, (d) => ({ ...d, auth }))} inheritedFrom={inheritedFrom} collectionId={tab.collectionId} />
      {later}
    </div>
  )
}

function DocsPane({ tab }: { tab: Tab }) {
  const updateDraft = useAppStore((s) => s.updateDraft)
  return (
    <div className="docs">
      <input placeholder="Server name" value={tab.draft.name} onChange={(e) => updateDraft(tab.id, (d) => ({ ...d, name: e.target.value }))} />
      <textarea rows={8} placeholder="Notes about this server" value={tab.draft.description} onChange={(e) => updateDraft(tab.id, (d) => ({ ...d, description: e.target.value }))} />
    </div>
  )
}

function RunArea({ tab, session, selected, onOpenResource }: { tab: Tab; session: McpSession; selected: Selected; onOpenResource: (uri: string) => void }) {
  if (session.status !== 'connected')
    return session.status === 'error' ? (
      <EmptyState title="Could not connect">See the Messages tab for the full exchange.</EmptyState>
    ) : (
      <EmptyState title="Not connected">Connect, then pick a tool, prompt or resource.</EmptyState>
    )
  if (!selected) return <EmptyState title="Pick something to run">Choose a tool, prompt or resource on the left.</EmptyState>
  const byKey = (list: McpItem[], member: string) => list.find((i) => i[member] === selected.key)
  // An item not (yet) in a list that is still loading is not called gone.
  const loading = (field: McpListField) => session.listed[field] === undefined
  switch (selected.kind) {
    case 'tool':
      return <ToolCallPanel key={selected.key} tab={tab} tool={byKey(session.tools, 'name')} loading={loading('tools')} calls={session.calls} onOpenResource={onOpenResource} />
    case 'prompt':
      return <PromptPanel key={selected.key} tab={tab} prompt={byKey(session.prompts, 'name')} loading={loading('prompts')} calls={session.calls} />
    case 'resource':
      return <ResourceReader key={selected.key} tab={tab} resource={byKey(session.resources, 'uri') ?? { uri: selected.key }} calls={session.calls} />
    case 'template':
      return (
        <TemplateReader
          key={selected.key}
          tab={tab}
          template={byKey(session.templates, 'uriTemplate')}
          loading={loading('templates')}
          uriTemplate={selected.key}
          calls={session.calls}
        />
      )
  }
}
