// The records of one script phase and the messages between the script host (the page) and the
// sandbox worker. Everything here crosses the thread boundary as plain data.

/** One script of a phase: its owner's label and its text, not trimmed. */
export interface ScriptSource {
  /** "Request", "Collection “{name}”" or "Folder “{name}”". */
  source: string
  code: string
}

/** Which side of the send a phase runs on. */
export type ScriptPhase = 'pre' | 'post'

/** A header, form field or the like as scripts see it; `disabled` is present only when true. */
export interface SandboxRow {
  key: string
  value: string
  disabled?: true
}

/** The request as scripts see it: as written, variables not resolved. */
export interface SandboxRequest {
  method: string
  url: string
  headers: SandboxRow[]
  body: {
    mode: string
    raw: string
    urlencoded: SandboxRow[]
    graphql: { query: string; variables: string }
  }
}

/** A response as scripts see it. */
export interface SandboxResponse {
  code: number
  status: string
  /** [name, value] in arrival order. */
  headers: Array<[string, string]>
  /** Empty when the body came only as base64. */
  body: string
  /** Milliseconds. */
  responseTime: number
  /** Bytes. */
  responseSize: number
}

/** Variable values by name. */
export type TextMap = Record<string, string>

/** What one phase sees. */
export interface ScriptContext {
  phase: ScriptPhase
  info: { requestName: string; requestId: string; iteration: number; iterationCount: number }
  vars: {
    globals: TextMap
    collection: TextMap
    /** Null when no environment is active. */
    environment: TextMap | null
    /** Empty when no environment is active. */
    environmentName: string
    /** A collection run's data row; empty outside a run. */
    data: Record<string, unknown>
    /** Carried in from the previous phase or request. */
    local: TextMap
  }
  request: SandboxRequest
  /** Post phase only. */
  response?: SandboxResponse
}

/** The changes scripts made to one variable scope. `cleared` empties the scope before the rest
 * applies. */
export interface VariableChanges {
  set: TextMap
  unset: string[]
  cleared: boolean
}

/** The changes of the three scopes a phase can write. */
export interface ScopeChanges {
  globals: VariableChanges
  collection: VariableChanges
  environment: VariableChanges
}

/** One test of a phase. */
export interface TestResult {
  name: string
  passed: boolean
  /** Present (true) only for a skipped test. */
  skipped?: true
  /** Failed tests only. */
  error?: string
}

/** The levels a script's console writes at. */
export const logLevels = ['log', 'info', 'warn', 'error', 'debug'] as const
export type LogLevel = (typeof logLevels)[number]

/** One line a script wrote to its console. */
export interface ScriptLog {
  level: LogLevel
  phase: ScriptPhase
  /** The label of the script that wrote it. */
  source: string
  text: string
}

/** The outcome of one phase. */
export interface ScriptResult {
  changes: ScopeChanges
  local: TextMap
  /** Pre phase only: the request as the scripts left it (a raw body is reported as "text"). */
  request?: SandboxRequest
  requestChanged: boolean
  /** In the order the tests were declared. */
  tests: TestResult[]
  /** In the order written. */
  logs: ScriptLog[]
  /** Present when a script failed or the phase was stopped. */
  error?: string
  /** Present only when a script chose the next request of a collection run. */
  nextRequest?: string | null
  /** Present only when a pre-request script asked not to send the request. */
  skipped?: true
}

/** The time limit of one phase, in milliseconds. */
export const scriptTimeoutMs = 60000

/** What the page sends the worker. */
export type HostMessage =
  | { type: 'run'; scripts: ScriptSource[]; ctx: ScriptContext }
  | { type: 'sendResult'; id: number; response: SandboxResponse }
  | { type: 'sendResult'; id: number; error: string }

/**
 * What the worker sends the page. Besides one "done" per "run" and a "send" per script request,
 * the worker reports what it has so far ("progress") as it happens, so that a phase stopped by
 * its time limit or cancelled still returns the logs, tests and changes made before.
 */
export type WorkerMessage =
  | { type: 'send'; id: number; request: unknown }
  | { type: 'done'; result: ScriptResult }
  | { type: 'progress'; progress: PhaseProgress }

/** What happened since the previous "progress": logs appended, tests added or changed (by
 * their position), and, when they changed, the whole scope changes and local variables. */
export interface PhaseProgress {
  logs: ScriptLog[]
  tests: Array<[number, TestResult]>
  changes?: ScopeChanges
  local?: TextMap
}
