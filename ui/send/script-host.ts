// The records of one script phase and what the send pipeline needs of the script host. The
// host lives in scripts/, which comes after this folder, so the pipeline's caller hands the
// host in; the records are declared here, the lowest folder that uses them, and the host, the
// sandbox worker and the console take them from here. Everything here crosses the thread
// boundary to the sandbox worker as plain data.
import type { HttpResponse } from '../api/wire'
import type { Collection, Container, Request, Workspace } from '../model/records'
import type { Settings } from '../model/settings'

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

/** The variables of the scopes a phase sees. */
export interface ScopeVariables {
  globals: TextMap
  collection: TextMap
  /** Null when no environment is active. */
  environment: TextMap | null
  /** Empty when no environment is active. */
  environmentName: string
}

/** What one phase sees. */
export interface ScriptContext {
  phase: ScriptPhase
  info: { requestName: string; requestId: string; iteration: number; iterationCount: number }
  vars: ScopeVariables & {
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

/** The outcome of one phase; running a phase never throws, a failure is its `error`. */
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
  /** Present, with `error`, when the host stopped the phase: by a cancel, or at its time limit. */
  stopped?: 'cancelled' | 'timed-out'
  /** Present only when a script chose the next request of a collection run. */
  nextRequest?: string | null
  /** Present only when a pre-request script asked not to send the request. */
  skipped?: true
}

/** Options of one phase. */
export interface RunScriptsOptions {
  /** The settings script requests are sent with. */
  settings: Settings
  signal?: AbortSignal
  /** Milliseconds; 60000 when left out. */
  timeoutMs?: number
}

/** The script host's calls the pipeline makes, in the order it makes them. Writing a phase's
 * variable changes into the workspace is the caller's (the pipeline's hooks). */
export interface ScriptHost {
  collectScripts: (ancestors: readonly Container[], request: Pick<Request, 'scripts'>, phase: ScriptPhase) => ScriptSource[]
  scriptVariables: (workspace: Workspace, collection: Collection | null) => ScopeVariables
  toScriptRequest: (request: Request) => SandboxRequest
  toScriptResponse: (response: HttpResponse) => SandboxResponse
  runScripts: (scripts: readonly ScriptSource[], ctx: ScriptContext, options: RunScriptsOptions) => Promise<ScriptResult>
  hasChanges: (changes: ScopeChanges) => boolean
  /** The request a pre-request script left (`changed`), mapped onto `request`; `given` is the
   * form the phase was given, so only what the scripts changed moves. */
  fromScriptRequest: (request: Request, given: SandboxRequest, changed: SandboxRequest) => Request
}
