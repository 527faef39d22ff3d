// The console's record of one send, and the pure steps that build it: a new entry from a tab
// and its prepared request, the events of script logs, errors and tests, and the entry as JSON
// text for the clipboard with every secret value masked.
import type { HttpResponse, JsonObject, TraceEvent } from '../api/wire'
import type { BodyMode, Tab, Workspace } from '../model/records'
import { maskSecretValues, secretsLongestFirst } from '../model/secret-values'
import { referencedVariables, secretVariableNames } from '../model/variables'
import type { PreparedRequest } from './prepare'
import type { ScriptLog, TestResult } from './script-host'

/** One send as the console shows it; kept in memory only. */
export interface ConsoleEntry {
  /** The send id. */
  id: string
  /** The tab that sent it; empty for collection-run sends. */
  tabId: string
  name: string
  method: string
  url: string
  /** ms since the epoch. */
  startedAt: number
  state: 'running' | 'done' | 'error' | 'cancelled'
  request: { headers: Array<[string, string]>; bodyMode: BodyMode; body: string | null; curl: string }
  variables: Array<{ name: string; value: string; secret: boolean }>
  events: TraceEvent[]
  error?: string
  response?: HttpResponse
  mcp?: Record<string, unknown>
}

/** How an entry ends. */
export interface ConsoleFinish {
  state: ConsoleEntry['state']
  response?: HttpResponse
  error?: string
  mcp?: Record<string, unknown>
}

/** The script part of a send's outcome that becomes console events. */
export interface ScriptEvents {
  tests: TestResult[]
  logs: ScriptLog[]
  preError?: string
  postError?: string
}

/** The prepared request as a cURL command. */
export type CurlRenderer = (prepared: PreparedRequest) => string

/** What a new entry needs besides the send: the workspace for the secret names, and the cURL
 * renderer (code generation loads on first use, so it may not be there; the text is then
 * empty). */
export interface EntryContext {
  workspace: Workspace
  curl?: CurlRenderer | null
  now?: number
}

/** The body as the console shows it: one "{name}: {value}" line per multipart part ("@{path}"
 * for a file part), "@{path}" for a file body, else the prepared text (null without one). */
export function requestBodyText(prepared: PreparedRequest): string | null {
  const body = prepared.body
  if (body.type === 'multipart') return body.parts.map((p) => `${p.name}: ${p.isFile ? '@' : ''}${p.value}`).join('\n')
  if (body.type === 'file') return `@${body.path}`
  return prepared.bodyText
}

/**
 * A new entry for a tab's send. With a prepared request it is "running" and shows what went
 * out; with an error (the send ended before it was prepared) it is "error" and holds one
 * "local" event at +0 ms. The variables are those the request record refers to anywhere.
 */
export function newConsoleEntry(
  sendId: string,
  tab: Pick<Tab, 'id' | 'draft' | 'collectionId'>,
  url: string,
  prepared: PreparedRequest | null,
  error: string | null,
  ctx: EntryContext,
): ConsoleEntry {
  const collection = ctx.workspace.collections.find((c) => c.id === tab.collectionId) ?? null
  const secrets = secretVariableNames(ctx.workspace, collection)
  const variables = referencedVariables(JSON.stringify(tab.draft)).map((name) => ({
    name,
    value: prepared?.vars.has(name) ? prepared.vars.get(name)! : name.startsWith('$') ? '(dynamic)' : '(undefined)',
    secret: secrets.has(name),
  }))
  const entry: ConsoleEntry = {
    id: sendId,
    tabId: tab.id,
    name: tab.draft.name,
    method: prepared?.method ?? tab.draft.method,
    url,
    startedAt: ctx.now ?? Date.now(),
    state: error !== null ? 'error' : 'running',
    request: {
      headers: prepared?.headers ?? [],
      bodyMode: tab.draft.body?.mode ?? 'none',
      body: prepared ? requestBodyText(prepared) : null,
      curl: prepared && ctx.curl ? ctx.curl(prepared) : '',
    },
    variables,
    events: [],
  }
  if (error !== null) {
    entry.error = error
    entry.events = [{ id: sendId, tMs: 0, kind: 'local', message: `Could not prepare request: ${error}`, data: null }]
  }
  return entry
}

const phaseLabel = (phase: ScriptLog['phase']) => (phase === 'pre' ? 'Pre-request' : 'Test')

/** A test's line: "PASS", "FAIL" or "SKIP" (skipped first), two spaces, the name, and
 * " — {error}" when it failed with one. */
export function testMessage(t: TestResult): string {
  const mark = t.skipped ? 'SKIP' : t.passed ? 'PASS' : 'FAIL'
  return `${mark}  ${t.name}${t.error ? ` — ${t.error}` : ''}`
}

/** The console events of a phase's output, all at `tMs`: the logs, the pre-request error, the
 * post-response error, then the tests. */
export function scriptEvents(id: string, tMs: number, scripts: ScriptEvents): TraceEvent[] {
  const event = (kind: string, message: string, data: JsonObject): TraceEvent => ({ id, tMs, kind, message, data })
  return [
    ...scripts.logs.map((log) => event('script', log.text, { level: log.level, where: `${phaseLabel(log.phase)} · ${log.source}` })),
    ...(scripts.preError !== undefined ? [event('script', `Pre-request script error: ${scripts.preError}`, { level: 'error' })] : []),
    ...(scripts.postError !== undefined ? [event('script', `Test script error: ${scripts.postError}`, { level: 'error' })] : []),
    ...scripts.tests.map((t) => event('test', testMessage(t), { ...t } as JsonObject)),
  ]
}

/** What a secret value is shown as. */
export const secretMask = '••••••'

// Values the entry lists for names that had none; they are not secrets of their own.
const placeholders = new Set(['(undefined)', '(dynamic)'])

const maskText = (text: string, secrets: readonly string[]) => maskSecretValues(text, secrets, secretMask)

function maskDeep(value: unknown, secrets: readonly string[]): unknown {
  if (typeof value === 'string') return maskText(value, secrets)
  if (Array.isArray(value)) return value.map((v) => maskDeep(v, secrets))
  if (value && typeof value === 'object')
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, maskDeep(v, secrets)]))
  return value
}

/**
 * The entry as JSON text indented by 2 spaces, for "Copy entry as JSON". The value of every
 * secret variable is replaced by "••••••" wherever it stands: in the variables list, and also
 * in the URL, the headers, the body, the cURL text, the trace events and the response, where
 * the resolved request carries it too.
 */
export function consoleEntryJson(entry: ConsoleEntry): string {
  const secrets = secretsLongestFirst(entry.variables.filter((v) => v.secret && !placeholders.has(v.value)).map((v) => v.value))
  // A name is never masked; another variable's value may hold a secret (a header built from it).
  const variables = entry.variables.map((v) => ({ ...v, value: v.secret ? secretMask : maskText(v.value, secrets) }))
  const masked = secrets.length === 0 ? { ...entry, variables } : { ...(maskDeep(entry, secrets) as ConsoleEntry), variables }
  return JSON.stringify(masked, null, 2)
}
