// The MCP sessions of the window's tabs: one record per tab id, in a store of its own that is
// never saved. The session id the native side knows is the tab's id. Beside the sessions it
// keeps what each tab's editor shows and the run forms' values, so a tab shown again looks as
// it was left.
import { createStore, type StoreApi } from 'zustand/vanilla'
import type { JsonValue, McpTraffic } from '../api/wire'
import type { FormValue } from './schema'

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

/** The lists a session holds of what its server offers. */
export type McpListField = 'tools' | 'prompts' | 'resources' | 'templates'

/** The item a tab's run panel shows: a tool or prompt by name, a resource by URI, a template by
 * its URI template. */
export interface McpPick {
  kind: 'tool' | 'prompt' | 'resource' | 'template'
  key: string
}

/** What a tab's editor shows; a sub-tab not chosen yet is absent. */
export interface McpView {
  /** The left pane's sub-tab id ("tools", "prompts", "resources", "server", "connection", "docs"). */
  left?: string
  /** The right pane's sub-tab id ("run" or "messages"). */
  right?: string
  picked: McpPick | null
}

export interface McpSession {
  status: McpStatus
  tools: McpItem[]
  prompts: McpItem[]
  resources: McpItem[]
  templates: McpItem[]
  /** Which lists have answered since the session was last connected; a list whose call is still
   * running is absent. A server that does not offer a kind answers none: its lists are "loaded". */
  listed: Partial<Record<McpListField, 'loaded' | 'failed'>>
  view: McpView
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
  listed: {},
  view: { picked: null },
  log: [],
  calls: [],
})

/** The session of a tab that has none yet: read as closed. */
export const closedSession: McpSession = defaultSession()

export interface McpSessionState {
  byTab: Record<string, McpSession>
  /** The run forms' values by "{tab id}:{item key}" (`formKey`), kept while the window lives. */
  forms: Record<string, FormValue>
}

export type McpSessionStore = StoreApi<McpSessionState>

export const createMcpSessionStore = (): McpSessionStore => createStore<McpSessionState>(() => ({ byTab: {}, forms: {} }))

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

/** Lays the patch over what the tab's editor shows. */
export function showMcpView(store: McpSessionStore, tabId: string, patch: Partial<McpView>): void {
  updateMcpSession(store, tabId, (s) => ({ view: { ...s.view, ...patch } }))
}

/** The key of a run form's value: the item keys are "tool:{name}", "prompt:{name}" and
 * "template:{URI template}". */
export const formKey = (tabId: string, itemKey: string) => `${tabId}:${itemKey}`

/** The value of a form nothing was set in. */
export const emptyForm: FormValue = Object.freeze({}) as FormValue

/** A run form's value; `emptyForm` when nothing was set. */
export const formValueOf = (store: McpSessionStore, tabId: string, itemKey: string): FormValue =>
  store.getState().forms[formKey(tabId, itemKey)] ?? emptyForm

/** Keeps a run form's value. */
export function setFormValue(store: McpSessionStore, tabId: string, itemKey: string, value: FormValue): void {
  store.setState((s) => ({ forms: { ...s.forms, [formKey(tabId, itemKey)]: value } }))
}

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
