// What a phase is given: the scripts that apply, the variables of the scopes, and the request
// and response in the form scripts see them.
import type { HttpResponse } from '../api/wire'
import type { Collection, Container, KeyValRow, Request, Workspace } from '../model/records'
import { activeCollectionEnvironment } from '../model/variables'
import type { SandboxRequest, SandboxResponse, SandboxRow, ScopeChanges, ScriptPhase, ScriptResult, ScriptSource, TextMap, VariableChanges } from './records'

const hasCode = (code: string | undefined): code is string => typeof code === 'string' && code.trim() !== ''

/**
 * The scripts of one phase in running order: the containers' (the collection first, then its
 * folders from the outermost in), then the request's own. Scripts that hold only white space
 * are left out; the others go as written.
 */
export function collectScripts(ancestors: readonly Container[], request: Pick<Request, 'scripts'>, phase: ScriptPhase): ScriptSource[] {
  const out: ScriptSource[] = []
  for (const a of ancestors) {
    const code = a.scripts?.[phase]
    if (hasCode(code)) out.push({ source: `${a.kind === 'collection' ? 'Collection' : 'Folder'} “${a.name}”`, code })
  }
  const own = request.scripts?.[phase]
  if (hasCode(own)) out.push({ source: 'Request', code: own })
  return out
}

/** Enabled rows with a key that is not blank, keys trimmed; a later row of one key wins. */
function rowsToMap(rows: readonly KeyValRow[] | undefined, into: TextMap = {}): TextMap {
  for (const r of rows ?? []) {
    const key = typeof r.key === 'string' ? r.key.trim() : ''
    if (r.enabled && key !== '') into[key] = r.value ?? ''
  }
  return into
}

/** The global environment that is active, if any. */
export const activeGlobalEnvironment = (workspace: Workspace) =>
  workspace.activeEnvironmentId == null ? undefined : workspace.environments.find((e) => e.id === workspace.activeEnvironmentId)

/** The variable scopes of a phase for a request of `collection` (null for none). The
 * environment is the global one overlaid by the collection's own; null when neither is active. */
export function scriptVariables(workspace: Workspace, collection: Collection | null) {
  const globalEnv = activeGlobalEnvironment(workspace)
  const collectionEnv = activeCollectionEnvironment(collection)
  const environment = globalEnv || collectionEnv ? rowsToMap(collectionEnv?.variables, rowsToMap(globalEnv?.variables)) : null
  return {
    globals: rowsToMap(workspace.globals),
    collection: rowsToMap(collection?.variables),
    environment,
    environmentName: collectionEnv?.name ?? globalEnv?.name ?? '',
  }
}

/** Rows with a key that is not blank, enabled or not, untrimmed. */
const sandboxRows = (rows: readonly KeyValRow[] | undefined): SandboxRow[] =>
  (rows ?? [])
    .filter((r) => typeof r.key === 'string' && r.key.trim() !== '')
    .map((r) => (r.enabled ? { key: r.key, value: r.value } : { key: r.key, value: r.value, disabled: true }))

const rawModes = new Set(['json', 'text', 'xml', 'html'])

/** The request as scripts see it: as written, references not resolved, no multipart rows or
 * file path. */
export function toScriptRequest(request: Request): SandboxRequest {
  const mode = request.body?.mode ?? 'none'
  return {
    method: request.method,
    url: request.url,
    headers: sandboxRows(request.headers),
    body: {
      mode: rawModes.has(mode) ? 'raw' : mode === 'form' ? 'urlencoded' : mode === 'multipart' ? 'formdata' : mode,
      raw: request.body?.raw ?? '',
      urlencoded: sandboxRows(request.body?.form),
      graphql: { query: request.body?.graphql?.query ?? '', variables: request.body?.graphql?.variables ?? '' },
    },
  }
}

/** A response as scripts see it; a body that came only as base64 reads as empty. */
export function toScriptResponse(response: HttpResponse): SandboxResponse {
  return {
    code: response.status,
    status: response.statusText,
    headers: response.headers.map(([n, v]): [string, string] => [n, v]),
    body: response.bodyText ?? '',
    responseTime: response.timeMs,
    responseSize: response.size,
  }
}

/** A scope's changes when nothing changed. */
export const noChanges = (): VariableChanges => ({ set: {}, unset: [], cleared: false })

/** The three scopes' changes when nothing changed. */
export const noScopeChanges = (): ScopeChanges => ({ globals: noChanges(), collection: noChanges(), environment: noChanges() })

/** The result of a phase in which no script ran: no changes, the local variables it was given. */
export function emptyResult(local: TextMap, error?: string): ScriptResult {
  return { changes: noScopeChanges(), local: { ...local }, requestChanged: false, tests: [], logs: [], ...(error !== undefined ? { error } : {}) }
}
