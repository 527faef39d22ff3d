// The web UI's MCP client: connecting a tab's session, listing what the server offers, running
// calls, and mirroring every exchange into the console and the session's message log. It
// reaches the native client and the window's store only through what it is handed.
import type { ConnectConfig, JsonValue, McpTraffic, TraceEvent } from '../api/wire'
import { errorText } from '../model/errors'
import { randomUuid } from '../model/ids'
import type { Tab } from '../model/records'
import type { ConsoleEntry, ConsoleFinish } from '../send/console-entry'
import { buildConnectConfig, defaultMcpSettings, mcpConfigSignature, type ConfigEnv } from './config'
import {
  callLimit,
  createMcpSessionStore,
  logLimit,
  sessionOf,
  summarizeMcpMessage,
  updateMcpSession,
  type McpCall,
  type McpItem,
  type McpListField,
  type McpSession,
  type McpSessionStore,
} from './session'

/** The native commands a session uses. */
export interface McpApi {
  mcpConnect: (config: ConnectConfig) => Promise<JsonValue>
  mcpRequest: (sessionId: string, method: string, params?: JsonValue) => Promise<JsonValue>
  mcpDisconnect: (sessionId: string) => Promise<unknown>
}

/** What the client reads and calls of the window's central store. */
export interface McpHostState extends ConfigEnv {
  tabs: Tab[]
  notify: (text: string, kind?: 'info' | 'error') => void
  pushConsoleEntry: (entry: ConsoleEntry) => void
  finishConsoleEntry: (id: string, patch: ConsoleFinish) => void
  addTrace: (event: TraceEvent) => void
}

export interface McpClientDeps {
  api: McpApi
  store: {
    getState(): McpHostState
    subscribe(listener: (state: McpHostState, previous: McpHostState) => void): () => void
  }
  /** Subscribes to a native event; returns the function that stops it. */
  listen: (event: string, handler: (payload: McpTraffic) => void) => () => void
  /** ms since the epoch. */
  now?: () => number
  /** A monotonic clock in ms. */
  clock?: () => number
}

export type ListKind = 'tools' | 'prompts' | 'resources'

export interface McpClient {
  sessions: McpSessionStore
  connectMcp: (tab: Tab) => Promise<void>
  disconnectMcp: (tabId: string) => Promise<void>
  callMcp: (tabId: string, kind: McpCall['kind'], target: string, method: string, params: JsonValue) => Promise<McpCall>
  refreshMcpLists: (tabId: string, kinds?: readonly ListKind[]) => Promise<void>
  listAllPages: (tabId: string, method: string, member: string) => Promise<McpItem[]>
  listenMcpTraffic: () => () => void
  clearMcpLog: (tabId: string) => void
}

/** The most pages one listing reads. */
const maxPages = 50

const isObject = (v: unknown): v is { [key: string]: JsonValue } => typeof v === 'object' && v !== null && !Array.isArray(v)

/** The console event kind of each traffic direction. */
const eventKinds: Record<McpTraffic['dir'], string> = {
  out: 'send',
  in: 'response',
  error: 'error',
  closed: 'cancelled',
  info: 'progress',
  stderr: 'progress',
}

/** The list-changed notifications and the lists they reload. */
const listChanged: Record<string, ListKind> = {
  'notifications/tools/list_changed': 'tools',
  'notifications/prompts/list_changed': 'prompts',
  'notifications/resources/list_changed': 'resources',
}

export function createMcpClient(deps: McpClientDeps): McpClient {
  const { api, store } = deps
  const now = deps.now ?? (() => Date.now())
  const clock = deps.clock ?? (() => performance.now())
  const sessions = createMcpSessionStore()
  /** Session id to the console entry its traffic is added to. */
  const running = new Map<string, { id: string; startedAt: number }>()
  /** Sessions the user is disconnecting: the native side's "closed" note for them is no error. */
  const leaving = new Set<string>()

  const isOpen = (tabId: string) => store.getState().tabs.some((tab) => tab.id === tabId)
  // A closed tab's session is forgotten: what comes for it afterwards (its lists, a call's answer,
  // its last words) makes no new one.
  const update = (tabId: string, patch: Parameters<typeof updateMcpSession>[2]) => {
    if (isOpen(tabId)) updateMcpSession(sessions, tabId, patch)
  }

  const startEntry = (tab: Tab, label: string, method: string, params: JsonValue | undefined, headers: Array<[string, string]> = []) => {
    const mcp = tab.draft.mcp ?? defaultMcpSettings()
    const target = mcp.transport === 'stdio' ? mcp.command : tab.draft.url
    const entry: ConsoleEntry = {
      id: randomUuid(),
      tabId: tab.id,
      name: `${tab.draft.name} · ${label}`,
      method: 'MCP',
      url: `${label}  ·  ${target}`,
      startedAt: now(),
      state: 'running',
      request: { headers, bodyMode: 'json', body: params === undefined ? null : JSON.stringify(params, null, 2), curl: '' },
      variables: [],
      events: [],
      mcp: { method, params: params ?? null },
    }
    store.getState().pushConsoleEntry(entry)
    running.set(tab.id, { id: entry.id, startedAt: entry.startedAt })
    return entry.id
  }

  const finishEntry = (tabId: string, entryId: string, method: string, params: JsonValue | undefined, start: number, result: JsonValue | undefined, error: string | undefined) => {
    if (running.get(tabId)?.id === entryId) running.delete(tabId)
    const isError = isObject(result) && result.isError === true
    const mcp = { method, params: params ?? null, result: result ?? null, isError, timeMs: clock() - start }
    store.getState().finishConsoleEntry(entryId, error !== undefined ? { state: 'error', error, mcp } : { state: 'done', mcp })
  }

  const listAllPages = async (tabId: string, method: string, member: string): Promise<McpItem[]> => {
    const items: McpItem[] = []
    let cursor: string | undefined
    for (let page = 0; page < maxPages; page++) {
      const result = await api.mcpRequest(tabId, method, cursor !== undefined ? { cursor } : {})
      const list = isObject(result) ? result[member] : undefined
      if (Array.isArray(list)) items.push(...list.filter(isObject))
      const next = isObject(result) ? result.nextCursor : undefined
      if (typeof next !== 'string' || next === '') break
      cursor = next
    }
    return items
  }

  const refreshMcpLists = async (tabId: string, kinds: readonly ListKind[] = ['tools', 'prompts', 'resources']) => {
    const init = sessionOf(sessions, tabId).init
    const caps = init && isObject(init.capabilities) ? init.capabilities : {}
    const jobs: Array<Promise<void>> = []
    const mark = (fields: McpListField[], state: 'loaded' | 'failed', lists: Partial<Record<McpListField, McpItem[]>> = {}) =>
      update(tabId, (s) => ({ ...lists, listed: { ...s.listed, ...Object.fromEntries(fields.map((f) => [f, state])) } }))
    const load = (method: string, member: string, field: McpListField) =>
      listAllPages(tabId, method, member).then(
        (list) => mark([field], 'loaded', { [field]: list }),
        (e: unknown) => {
          mark([field], 'failed')
          throw e
        },
      )
    for (const kind of kinds) {
      // A server that does not offer a kind has none of it.
      if (caps[kind] === undefined) {
        mark(kind === 'resources' ? ['resources', 'templates'] : [kind], 'loaded')
        continue
      }
      if (kind === 'tools') jobs.push(load('tools/list', 'tools', 'tools'))
      if (kind === 'prompts') jobs.push(load('prompts/list', 'prompts', 'prompts'))
      if (kind === 'resources') {
        jobs.push(load('resources/list', 'resources', 'resources'))
        // Servers that offer no templates may answer their listing with an error: they have none.
        jobs.push(load('resources/templates/list', 'resourceTemplates', 'templates').catch(() => mark(['templates'], 'loaded')))
      }
    }
    const settled = await Promise.allSettled(jobs)
    const failed = settled.find((s): s is PromiseRejectedResult => s.status === 'rejected')
    // Lists that fail because their tab closed meanwhile are no news.
    if (failed && isOpen(tabId)) store.getState().notify(`Could not list everything: ${errorText(failed.reason)}`, 'error')
  }

  const connectMcp = async (tab: Tab) => {
    let config: ConnectConfig
    try {
      config = await buildConnectConfig(tab, store.getState())
    } catch (e) {
      update(tab.id, { status: 'error', error: errorText(e) })
      return
    }
    update(tab.id, { status: 'connecting', error: undefined, tools: [], prompts: [], resources: [], templates: [], listed: {} })
    const params: JsonValue =
      config.transport === 'stdio' ? { command: config.command, args: config.args } : { url: config.url, transport: config.transport }
    const entryId = startEntry(tab, 'connect', 'initialize', params, config.headers)
    const start = clock()
    try {
      const result = await api.mcpConnect(config)
      update(tab.id, { status: 'connected', init: isObject(result) ? result : {}, connectedAt: now(), configSig: mcpConfigSignature(config) })
      await refreshMcpLists(tab.id)
      finishEntry(tab.id, entryId, 'initialize', params, start, result, undefined)
    } catch (e) {
      update(tab.id, { status: 'error', error: errorText(e) })
      finishEntry(tab.id, entryId, 'initialize', params, start, undefined, errorText(e))
    }
  }

  const disconnectMcp = async (tabId: string) => {
    leaving.add(tabId)
    try {
      await api.mcpDisconnect(tabId)
    } catch {
      // The session may be gone already; either way it is closed now.
    } finally {
      leaving.delete(tabId)
    }
    // A disconnect the user asked for is no failure: the line reads as before the first connect.
    update(tabId, { status: 'closed', error: undefined })
  }

  const callMcp = async (tabId: string, kind: McpCall['kind'], target: string, method: string, params: JsonValue): Promise<McpCall> => {
    const call: McpCall = { id: randomUuid(), kind, target, params, startedAt: now() }
    update(tabId, (s) => ({ calls: [call, ...s.calls].slice(0, callLimit) }))
    const tab = store.getState().tabs.find((t) => t.id === tabId)
    const entryId = tab ? startEntry(tab, `${method} ${target}`, method, params) : null
    const start = clock()
    let done: McpCall
    try {
      done = { ...call, result: await api.mcpRequest(tabId, method, params), timeMs: clock() - start }
    } catch (e) {
      done = { ...call, error: errorText(e), timeMs: clock() - start }
    }
    if (entryId) finishEntry(tabId, entryId, method, params, start, done.result, done.error)
    update(tabId, (s) => ({ calls: s.calls.map((c) => (c.id === call.id ? done : c)) }))
    return done
  }

  const mirror = (t: McpTraffic) => {
    const entry = running.get(t.sessionId)
    if (!entry) return
    const summary = summarizeMcpMessage(t)
    store.getState().addTrace({
      id: entry.id,
      tMs: Math.max(0, t.t - entry.startedAt),
      kind: eventKinds[t.dir] ?? 'progress',
      message: t.dir === 'stderr' ? `stderr: ${summary}` : summary,
      data: isObject(t.message) ? t.message : null,
    })
  }

  const onTraffic = (t: McpTraffic) => {
    if (!isOpen(t.sessionId)) return
    update(t.sessionId, (s) => ({ log: [...s.log, t].slice(-logLimit) }))
    mirror(t)
    const status = sessionOf(sessions, t.sessionId).status
    if (t.dir === 'closed' && status === 'connected' && !leaving.has(t.sessionId))
      update(t.sessionId, { status: 'closed', error: typeof t.message === 'string' ? t.message : JSON.stringify(t.message) })
    if (t.dir === 'in' && isObject(t.message) && typeof t.message.method === 'string' && status === 'connected') {
      const kind = listChanged[t.message.method]
      if (kind) void refreshMcpLists(t.sessionId, [kind])
    }
  }

  const listenMcpTraffic = () => {
    const stopTraffic = deps.listen('mcp-traffic', onTraffic)
    const stopWatch = store.subscribe((state, previous) => {
      if (state.tabs === previous.tabs) return
      const open = new Set(state.tabs.map((t) => t.id))
      const gone = Object.keys(sessions.getState().byTab).filter((id) => !open.has(id))
      if (gone.length === 0) return
      for (const id of gone) void api.mcpDisconnect(id).catch(() => {})
      sessions.setState((s) => ({ byTab: Object.fromEntries(Object.entries(s.byTab).filter(([id]) => open.has(id))) }))
    })
    return () => {
      stopTraffic()
      stopWatch()
    }
  }

  return {
    sessions,
    connectMcp,
    disconnectMcp,
    callMcp,
    refreshMcpLists,
    listAllPages,
    listenMcpTraffic,
    clearMcpLog: (tabId) => update(tabId, { log: [] }),
  }
}

export type { McpSession }
