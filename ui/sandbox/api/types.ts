// The records a script phase receives and returns, as the host and the worker exchange them.

/** One row of a header or form list as the sandbox carries it; `disabled` only when true. */
export interface SandboxRow {
  key: string
  value: string
  disabled?: boolean
}

/** The request of a phase as written, variables not resolved. */
export interface SandboxRequest {
  method: string
  url: string
  headers: SandboxRow[]
  body: {
    /** "raw", "urlencoded", "formdata", "none", "graphql", "binary"; a result reports raw as "text". */
    mode: string
    raw: string
    urlencoded: SandboxRow[]
    graphql: { query: string; variables: string }
  }
}

/** A response as scripts receive it. */
export interface SandboxResponse {
  code: number
  status: string
  /** [name, value] in arrival order. */
  headers: Array<[string, string]>
  body: string
  /** Milliseconds. */
  responseTime: number
  /** Bytes. */
  responseSize: number
}

/** What one phase sees. */
export interface ScriptContext {
  phase: 'pre' | 'post'
  info: { requestName: string; requestId: string; iteration: number; iterationCount: number }
  vars: {
    globals: Record<string, string>
    collection: Record<string, string>
    /** Null when no environment is active. */
    environment: Record<string, string> | null
    environmentName: string
    data: Record<string, unknown>
    local: Record<string, string>
  }
  request: SandboxRequest
  /** Post phase only. */
  response?: SandboxResponse
}

/** The changes scripts made to one variable scope. */
export interface VariableChanges {
  set: Record<string, string>
  unset: string[]
  /** The scope was emptied before the other changes apply. */
  cleared: boolean
}

/** One test's outcome. */
export interface TestResult {
  name: string
  passed: boolean
  /** Only for a skipped test. */
  skipped?: true
  /** Failed tests only. */
  error?: string
}

/** One line a script wrote to the console. */
export interface ScriptLog {
  level: 'log' | 'info' | 'warn' | 'error' | 'debug'
  phase: 'pre' | 'post'
  source: string
  text: string
}

/** The outcome of one phase. */
export interface ScriptResult {
  changes: { globals: VariableChanges; collection: VariableChanges; environment: VariableChanges }
  local: Record<string, string>
  /** Pre phase only: the request as the scripts left it. */
  request?: SandboxRequest
  requestChanged: boolean
  tests: TestResult[]
  logs: ScriptLog[]
  error?: string
  /** Present only when a script chose the next request of a collection run. */
  nextRequest?: string | null
  /** Present only when a pre-request script asked not to send the request. */
  skipped?: true
}

/** What the script API hands back after the scripts ran: the result without logs and error, which
 * the worker adds. */
export type PhaseOutcome = Omit<ScriptResult, 'logs' | 'error'>
