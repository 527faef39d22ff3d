// What the send pipeline needs of the script host. The host lives in scripts/, which comes after
// this folder, so the pipeline's caller hands these functions in; the records here are the
// shapes the host's phases take and give.
import type { HttpResponse } from '../api/wire'
import type { Collection, Container, Request, Workspace } from '../model/records'
import type { Settings } from '../model/settings'

/** One script a phase runs. */
export interface ScriptSource {
  /** "Request", or "Collection “{name}”" / "Folder “{name}”". */
  source: string
  code: string
}

/** A header or form row as scripts see it; `disabled` only on a disabled row. */
export interface ScriptRow {
  key: string
  value: string
  disabled?: boolean
}

/** The request as scripts see it: variables not resolved. */
export interface SandboxRequest {
  method: string
  url: string
  headers: ScriptRow[]
  body: { mode: string; raw: string; urlencoded: ScriptRow[]; graphql: { query: string; variables: string } }
}

/** The response as post-response scripts see it. */
export interface SandboxResponse {
  code: number
  status: string
  headers: Array<[string, string]>
  body: string
  /** Milliseconds. */
  responseTime: number
  /** Bytes. */
  responseSize: number
}

/** The variables of the scopes a phase sees. */
export interface ScopeVariables {
  globals: Record<string, string>
  collection: Record<string, string>
  /** Null when no environment is active. */
  environment: Record<string, string> | null
  environmentName: string
}

/** What one phase sees. */
export interface ScriptContext {
  phase: 'pre' | 'post'
  info: { requestName: string; requestId: string; iteration: number; iterationCount: number }
  vars: ScopeVariables & { data: Record<string, unknown>; local: Record<string, string> }
  request: SandboxRequest
  response?: SandboxResponse
}

/** The changes scripts made to one variable scope. */
export interface VariableChanges {
  set: Record<string, string>
  unset: string[]
  cleared: boolean
}

/** The changes of the three scopes. */
export interface ScopeChanges {
  globals: VariableChanges
  collection: VariableChanges
  environment: VariableChanges
}

export interface TestResult {
  name: string
  passed: boolean
  skipped?: boolean
  /** Failed tests only. */
  error?: string
}

export interface ScriptLog {
  level: 'log' | 'info' | 'warn' | 'error' | 'debug'
  phase: 'pre' | 'post'
  /** The label of the script that wrote it. */
  source: string
  text: string
}

/** The outcome of one phase; it never throws, a failure is its `error`. */
export interface ScriptResult {
  changes: ScopeChanges
  local: Record<string, string>
  /** Pre phase only: the request as the scripts left it. */
  request?: SandboxRequest
  requestChanged: boolean
  tests: TestResult[]
  logs: ScriptLog[]
  error?: string
  /** Present only when a script chose the next request of a collection run. */
  nextRequest?: string | null
  /** Present only when a pre-request script asked not to send. */
  skipped?: true
}

/** Options of one phase. */
export interface RunScriptsOptions {
  settings: Settings
  signal?: AbortSignal
  /** Default 60000. */
  timeoutMs?: number
}

/** The script host's functions the pipeline calls, in the order it calls them. */
export interface ScriptHost {
  collectScripts: (ancestors: readonly Container[], request: Request, phase: 'pre' | 'post') => ScriptSource[]
  scriptVariables: (workspace: Workspace, collection: Collection | null) => ScopeVariables
  toScriptRequest: (request: Request) => SandboxRequest
  toScriptResponse: (response: HttpResponse) => SandboxResponse
  runScripts: (scripts: ScriptSource[], ctx: ScriptContext, options: RunScriptsOptions) => Promise<ScriptResult>
  hasChanges: (changes: ScopeChanges) => boolean
  writeBackChanges: (workspace: Workspace, collectionId: string | null, changes: ScopeChanges) => Workspace
  fromScriptRequest: (request: Request, changed: SandboxRequest) => Request
}
