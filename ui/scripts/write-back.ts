// What outlives a phase: its variable changes written into the workspace, and the request a
// pre-request script changed mapped back onto the request record.
import { newRow } from '../model/factories'
import { parseQuery, splitUrl } from '../model/query-params'
import type { Body, BodyMode, Environment, KeyValRow, Request, Variable, Workspace } from '../model/records'
import { activeCollectionEnvironment } from '../model/variables'
import { activeGlobalEnvironment } from './context'
import type { SandboxRequest, SandboxRow, ScopeChanges, VariableChanges } from './records'

/** True when the changes do nothing. */
export const isEmptyChange = (c: VariableChanges) => !c.cleared && Object.keys(c.set).length === 0 && c.unset.length === 0

/** True when any of the three scopes changed. */
export const hasChanges = (c: ScopeChanges) => !isEmptyChange(c.globals) || !isEmptyChange(c.collection) || !isEmptyChange(c.environment)

const trimmedKey = (r: KeyValRow) => (typeof r.key === 'string' ? r.key.trim() : '')

/**
 * The rows after one scope's changes: start empty when cleared, drop every row whose trimmed
 * key is unset, then for each set name in order the first row of that key takes the value and
 * is enabled (its id and other keys stay), or a new enabled row is appended.
 */
export function applyChangesToRows<R extends Variable>(rows: readonly R[], changes: VariableChanges): Array<R | Variable> {
  const unset = new Set(changes.unset)
  const out: Array<R | Variable> = changes.cleared ? [] : rows.filter((r) => !unset.has(trimmedKey(r)))
  for (const [name, value] of Object.entries(changes.set)) {
    const at = out.findIndex((r) => trimmedKey(r) === name)
    if (at >= 0) out[at] = { ...out[at], value, enabled: true }
    else out.push(newRow(name, value))
  }
  return out
}

/** Where the environment changes of a request of `collectionId` go: the collection's active
 * environment, else the active global one; null when neither is active. */
function environmentTarget(ws: Workspace, collectionId: string | null): { env: Environment; collectionId: string | null } | null {
  const collection = collectionId ? ws.collections.find((c) => c.id === collectionId) : undefined
  const own = activeCollectionEnvironment(collection)
  if (own && collection) return { env: own, collectionId: collection.id }
  const global = activeGlobalEnvironment(ws)
  return global ? { env: global, collectionId: null } : null
}

/** True when the environment changed but no environment is active to take the changes. */
export function environmentChangesDropped(ws: Workspace, collectionId: string | null, changes: ScopeChanges): boolean {
  return !isEmptyChange(changes.environment) && environmentTarget(ws, collectionId) === null
}

/**
 * The workspace after a phase's variable changes: globals to the globals, collection changes to
 * the collection `collectionId` (when it exists), environment changes to the collection's active
 * environment, else the active global one, else nowhere. Untouched parts keep their identity.
 */
export function writeBackChanges(ws: Workspace, collectionId: string | null, changes: ScopeChanges): Workspace {
  let out = ws
  if (!isEmptyChange(changes.globals)) out = { ...out, globals: applyChangesToRows(out.globals, changes.globals) }
  if (!isEmptyChange(changes.collection) && collectionId && out.collections.some((c) => c.id === collectionId))
    out = {
      ...out,
      collections: out.collections.map((c) => (c.id === collectionId ? { ...c, variables: applyChangesToRows(c.variables, changes.collection) } : c)),
    }
  const target = isEmptyChange(changes.environment) ? null : environmentTarget(out, collectionId)
  if (target) {
    const edit = (e: Environment): Environment => (e.id === target.env.id ? { ...e, variables: applyChangesToRows(e.variables, changes.environment) } : e)
    out =
      target.collectionId === null
        ? { ...out, environments: out.environments.map(edit) }
        : { ...out, collections: out.collections.map((c) => (c.id === target.collectionId ? { ...c, environments: c.environments?.map(edit) } : c)) }
  }
  return out
}

/** Rows from a script's list: new ids, enabled unless the script disabled them. */
const rowsFromScript = (rows: readonly SandboxRow[]): KeyValRow[] =>
  rows.map((r) => newRow(String(r.key), String(r.value ?? ''), r.disabled !== true))

const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b)
const rawModes: readonly BodyMode[] = ['json', 'text', 'xml', 'html']

/** The body mode for a changed raw text of a script's mode other than form and GraphQL. */
function modeForRaw(own: BodyMode, raw: string): BodyMode {
  if (rawModes.includes(own)) return own
  try {
    JSON.parse(raw)
    return 'json'
  } catch {
    return raw === '' ? 'none' : 'text'
  }
}

/**
 * The request a pre-request script left, mapped onto the request record for this send only.
 * `given` is what the phase was given, `changed` what it returned. Only what the script changed
 * moves: a new URL rebuilds the query rows (its pairs, then the disabled rows), a changed header
 * list replaces the header rows, and the body takes the changed raw text, form rows or GraphQL
 * fields.
 */
export function fromScriptRequest(request: Request, given: SandboxRequest, changed: SandboxRequest): Request {
  const out: Request = { ...request }
  if (changed.method !== '') out.method = changed.method
  if (changed.url !== request.url) {
    out.url = changed.url
    const pairs = parseQuery(splitUrl(changed.url).query).map((p) => newRow(p.key, p.value))
    out.params = [...pairs, ...request.params.filter((r) => !r.enabled)]
  }
  if (!sameJson(changed.headers, given.headers)) out.headers = rowsFromScript(changed.headers)

  let body: Body = request.body
  const b = changed.body
  if (b.raw !== given.body.raw || b.mode !== given.body.mode) {
    const mode: BodyMode = b.mode === 'urlencoded' ? 'form' : b.mode === 'graphql' ? 'graphql' : modeForRaw(body.mode, b.raw)
    body = { ...body, raw: b.raw, mode }
  }
  if (!sameJson(b.urlencoded, given.body.urlencoded)) body = { ...body, form: rowsFromScript(b.urlencoded) }
  if (b.graphql.query !== given.body.graphql.query || b.graphql.variables !== given.body.graphql.variables)
    body = { ...body, graphql: { ...body.graphql, query: b.graphql.query, variables: b.graphql.variables } }
  if (body !== request.body) out.body = body
  return out
}
