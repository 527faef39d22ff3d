// Placeholder until the script host lands
// The script host's calls with their final shapes. Collecting scripts, the scope variables, the
// request and response as scripts see them, writing changes back and mapping a changed request
// back are complete; running scripts is not: a phase with scripts ends at once with an error.
import type { HttpResponse } from '../api/wire'
import { newRow } from '../model/factories'
import { paramsFromUrl } from '../model/query-params'
import type { Collection, Container, KeyValRow, Request, Variable, Workspace } from '../model/records'
import type { Settings } from '../model/settings'
import { activeCollectionEnvironment } from '../model/variables'

export interface ScriptSource {
  source: string
  code: string
}

export interface ScriptRow {
  key: string
  value: string
  disabled?: boolean
}

export interface SandboxRequest {
  method: string
  url: string
  headers: ScriptRow[]
  body: { mode: string; raw: string; urlencoded: ScriptRow[]; graphql: { query: string; variables: string } }
}

export interface SandboxResponse {
  code: number
  status: string
  headers: Array<[string, string]>
  body: string
  responseTime: number
  responseSize: number
}

export interface ScriptContext {
  phase: 'pre' | 'post'
  info: { requestName: string; requestId: string; iteration: number; iterationCount: number }
  vars: {
    globals: Record<string, string>
    collection: Record<string, string>
    environment: Record<string, string> | null
    environmentName: string
    data: Record<string, unknown>
    local: Record<string, string>
  }
  request: SandboxRequest
  response?: SandboxResponse
}

export interface VariableChanges {
  set: Record<string, string>
  unset: string[]
  cleared: boolean
}

export interface ScopeChanges {
  globals: VariableChanges
  collection: VariableChanges
  environment: VariableChanges
}

export interface TestResult {
  name: string
  passed: boolean
  skipped?: boolean
  error?: string
}

export interface ScriptLog {
  level: 'log' | 'info' | 'warn' | 'error' | 'debug'
  phase: 'pre' | 'post'
  source: string
  text: string
}

export interface ScriptResult {
  changes: ScopeChanges
  local: Record<string, string>
  request?: SandboxRequest
  requestChanged: boolean
  tests: TestResult[]
  logs: ScriptLog[]
  error?: string
  nextRequest?: string | null
  skipped?: true
}

export interface RunScriptsOptions {
  settings: Settings
  signal?: AbortSignal
  timeoutMs?: number
}

const hasText = (code: string | undefined): code is string => typeof code === 'string' && code.trim() !== ''

/** The scripts of a phase: each container's from the collection inwards, then the request's. */
export function collectScripts(ancestors: readonly Container[], request: Request, phase: 'pre' | 'post'): ScriptSource[] {
  const found: ScriptSource[] = []
  for (const a of ancestors) {
    const code = a.scripts?.[phase]
    if (hasText(code)) found.push({ source: `${a.kind === 'collection' ? 'Collection' : 'Folder'} “${a.name}”`, code })
  }
  const own = request.scripts?.[phase]
  if (hasText(own)) found.push({ source: 'Request', code: own })
  return found
}

function rowsToObject(rows: readonly Variable[] | undefined, into: Record<string, string> = {}): Record<string, string> {
  for (const row of rows ?? []) {
    const key = typeof row.key === 'string' ? row.key.trim() : ''
    if (row.enabled && key !== '') into[key] = row.value ?? ''
  }
  return into
}

/** The scopes' variables a phase sees. */
export function scriptVariables(workspace: Workspace, collection: Collection | null) {
  const globalEnv =
    workspace.activeEnvironmentId == null ? undefined : workspace.environments.find((e) => e.id === workspace.activeEnvironmentId)
  const collectionEnv = activeCollectionEnvironment(collection)
  const environment =
    globalEnv || collectionEnv ? rowsToObject(collectionEnv?.variables, rowsToObject(globalEnv?.variables)) : null
  return {
    globals: rowsToObject(workspace.globals),
    collection: rowsToObject(collection?.variables),
    environment,
    environmentName: collectionEnv?.name ?? globalEnv?.name ?? '',
  }
}

const scriptRows = (rows: readonly KeyValRow[] | undefined): ScriptRow[] =>
  (rows ?? [])
    .filter((r) => r.key.trim() !== '')
    .map((r) => (r.enabled ? { key: r.key, value: r.value } : { key: r.key, value: r.value, disabled: true }))

const rawModes = new Set(['json', 'text', 'xml', 'html'])
const scriptModes: Record<string, string> = { form: 'urlencoded', multipart: 'formdata' }

/** The request as scripts see it. */
export function toScriptRequest(request: Request): SandboxRequest {
  const mode = request.body.mode
  return {
    method: request.method,
    url: request.url,
    headers: scriptRows(request.headers),
    body: {
      mode: rawModes.has(mode) ? 'raw' : (scriptModes[mode] ?? mode),
      raw: request.body.raw,
      urlencoded: scriptRows(request.body.form),
      graphql: { query: request.body.graphql.query, variables: request.body.graphql.variables },
    },
  }
}

/** The response as post-response scripts see it. */
export function toScriptResponse(response: HttpResponse): SandboxResponse {
  return {
    code: response.status,
    status: response.statusText,
    headers: response.headers,
    body: response.bodyText ?? '',
    responseTime: response.timeMs,
    responseSize: response.size,
  }
}

const noChange = (): VariableChanges => ({ set: {}, unset: [], cleared: false })

/** Runs a phase. Without scripts it gives the empty result; the sandbox is not part of this
 * build, so a phase with scripts ends with an error. */
export async function runScripts(scripts: ScriptSource[], ctx: ScriptContext, _options: RunScriptsOptions): Promise<ScriptResult> {
  const empty: ScriptResult = {
    changes: { globals: noChange(), collection: noChange(), environment: noChange() },
    local: { ...ctx.vars.local },
    requestChanged: false,
    tests: [],
    logs: [],
  }
  if (scripts.length === 0) return empty
  return { ...empty, error: 'Could not start the script sandbox: scripts are not available in this build' }
}

/** Serves a script's own request; not available in this build. */
export async function scriptSendRequest(_request: unknown, _settings: Settings): Promise<SandboxResponse> {
  throw new Error('pm.sendRequest is not available in this build')
}

export const isEmptyChange = (c: VariableChanges) => !c.cleared && Object.keys(c.set).length === 0 && c.unset.length === 0

export const hasChanges = (c: ScopeChanges) => !isEmptyChange(c.globals) || !isEmptyChange(c.collection) || !isEmptyChange(c.environment)

/** The rows after one scope's changes. */
export function applyChangesToRows<R extends KeyValRow>(rows: readonly R[], changes: VariableChanges): R[] {
  const unset = new Set(changes.unset)
  let out = (changes.cleared ? [] : [...rows]).filter((r) => !unset.has(r.key.trim()))
  for (const [name, value] of Object.entries(changes.set)) {
    const at = out.findIndex((r) => r.key.trim() === name)
    if (at >= 0) out = out.map((r, i) => (i === at ? { ...r, value, enabled: true } : r))
    else out = [...out, newRow(name, value) as R]
  }
  return out
}

/** The workspace with the changes written into their scopes. */
export function writeBackChanges(workspace: Workspace, collectionId: string | null, changes: ScopeChanges): Workspace {
  let next = workspace
  if (!isEmptyChange(changes.globals)) next = { ...next, globals: applyChangesToRows(next.globals, changes.globals) }
  const collection = collectionId === null ? undefined : next.collections.find((c) => c.id === collectionId)
  const withCollection = (fn: (c: Collection) => Collection) => {
    next = { ...next, collections: next.collections.map((c) => (c.id === collectionId ? fn(c) : c)) }
  }
  if (collection && !isEmptyChange(changes.collection))
    withCollection((c) => ({ ...c, variables: applyChangesToRows(c.variables, changes.collection) }))
  if (!isEmptyChange(changes.environment)) {
    const own = activeCollectionEnvironment(collection)
    if (own)
      withCollection((c) => ({
        ...c,
        environments: c.environments?.map((e) => (e.id === own.id ? { ...e, variables: applyChangesToRows(e.variables, changes.environment) } : e)),
      }))
    else if (next.activeEnvironmentId != null)
      next = {
        ...next,
        environments: next.environments.map((e) =>
          e.id === next.activeEnvironmentId ? { ...e, variables: applyChangesToRows(e.variables, changes.environment) } : e,
        ),
      }
  }
  return next
}

const rowsFromScript = (rows: readonly ScriptRow[]): KeyValRow[] => rows.map((r) => newRow(r.key, r.value, !r.disabled))

/** The request as a pre-request script changed it. */
export function fromScriptRequest(request: Request, changed: SandboxRequest): Request {
  const given = toScriptRequest(request)
  const next: Request = { ...request, method: changed.method || request.method, url: changed.url }
  if (changed.url !== request.url) {
    const disabled = request.params.filter((r) => !r.enabled)
    next.params = [...paramsFromUrl(changed.url, []), ...paramsFromUrl('', disabled)]
  }
  if (JSON.stringify(changed.headers) !== JSON.stringify(given.headers)) next.headers = rowsFromScript(changed.headers)
  let body = request.body
  if (changed.body.raw !== given.body.raw || changed.body.mode !== given.body.mode) {
    const raw = changed.body.raw
    let mode = body.mode
    if (changed.body.mode === 'urlencoded') mode = 'form'
    else if (changed.body.mode === 'graphql') mode = 'graphql'
    else if (!rawModes.has(body.mode)) {
      let json = true
      try {
        JSON.parse(raw)
      } catch {
        json = false
      }
      mode = json ? 'json' : raw !== '' ? 'text' : 'none'
    }
    body = { ...body, raw, mode }
  }
  if (JSON.stringify(changed.body.urlencoded) !== JSON.stringify(given.body.urlencoded))
    body = { ...body, form: rowsFromScript(changed.body.urlencoded) }
  if (changed.body.graphql.query !== given.body.graphql.query || changed.body.graphql.variables !== given.body.graphql.variables)
    body = { ...body, graphql: { ...body.graphql, ...changed.body.graphql } }
  return body === request.body ? next : { ...next, body }
}
