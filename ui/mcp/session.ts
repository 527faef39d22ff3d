// The MCP sessions of the window's tabs: one record per tab id, in a store of its own that is
// never saved. The session id the native side knows is the tab's id.
import { createStore, type StoreApi } from 'zustand/vanilla'
import type { JsonValue, McpTraffic } from '../api/wire'

export type McpStatus = 'closed' | 'connecting' | 'connected' | 'error'
export type McpItem = { [key: string]: JsonValue }

/** One call run from the view. */
export interface McpCall {
  id: string
  kind: 'tool' | 'prompt' | 'resource'
  /** The tool or prompt name, or the resource URI read. */
  target: string
  params: JsonValue
  /** ms since the epoch. */
  startedAt: number
  result?: JsonValue
  error?: string
  /** Monotonic duration in ms; absent while the call runs. */
  timeMs?: number
}

export interface McpSession {
  status: McpStatus
  tools: McpItem[]
  prompts: McpItem[]
  resources: McpItem[]
  templates: McpItem[]
  /** Every traffic event, oldest first, the last `logLimit`. */
  log: McpTraffic[]
  /** Newest first, at most `callLimit`. */
  calls: McpCall[]
  /** The server's `initialize` result. */
  init?: { [key: string]: JsonValue }
  connectedAt?: number
  configSig?: string
  error?: string
}

export const logLimit = 3000
export const callLimit = 100

export const defaultSession = (): McpSession => ({
  status: 'closed',
  tools: [],
  prompts: [],
  resources: [],
  templates: [],
  log: [],
  calls: [],
})

/** The session of a tab that has none yet: read as closed. */
export const closedSession: McpSession = defaultSession()

export interface McpSessionState {
  byTab: Record<string, McpSession>
}

export type McpSessionStore = StoreApi<McpSessionState>

export const createMcpSessionStore = (): McpSessionStore => createStore<McpSessionState>(() => ({ byTab: {} }))

export type SessionPatch = Partial<McpSession> | ((old: McpSession) => Partial<McpSession>)

/** Lays the patch over the tab's session (or a fresh one). */
export function updateMcpSession(store: McpSessionStore, tabId: string, patch: SessionPatch): void {
  store.setState((s) => {
    const old = s.byTab[tabId] ?? defaultSession()
    const fields = typeof patch === 'function' ? patch(old) : patch
    return { byTab: { ...s.byTab, [tabId]: { ...old, ...fields } } }
  })
}

/** The tab's session; a closed one when it has none. */
export const sessionOf = (store: McpSessionStore, tabId: string): McpSession => store.getState().byTab[tabId] ?? closedSession

/** A one-line text for a message of the log. */
export function summarizeMcpMessage(t: Pick<McpTraffic, 'message'>): string {
  const m = t.message
  if (m === null || m === undefined) return ''
  if (typeof m === 'string') return m
  if (typeof m === 'object' && !Array.isArray(m)) {
    const id = m.id
    if (typeof m.method === 'string') return id !== undefined ? `${m.method} #${String(id)}` : m.method
    if (m.error !== undefined) {
      const err = m.error
      const text = typeof err === 'object' && err !== null && !Array.isArray(err) && typeof err.message === 'string' ? err.message : ''
      return `error #${String(id)}: ${text}`
    }
    if (id !== undefined) return `result #${String(id)}`
  }
  return JSON.stringify(m).slice(0, 100)
}
