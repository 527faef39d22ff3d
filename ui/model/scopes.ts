// The variable scopes a variable can be moved or copied between, and the transfer itself.
import { newId } from './ids'
import type { Collection, Environment, Variable, Workspace } from './records'

/** The pseudo id that selects the globals in the Environments dialog's list. */
export const globalsId = '__globals__'

/** One place variables live: the globals, a global environment, a collection's own variables
 * or one of its environments. */
export interface VariableScope {
  /** "globals", "env:{envId}", "coll:{collectionId}" or "cenv:{collectionId}:{envId}". */
  id: string
  label: string
  /** The heading the scope is listed under. */
  group: string
}

/** Every scope of the workspace, in order: globals, the global environments, then per collection
 * its variables followed by its environments. */
export function variableScopes(ws: Workspace): VariableScope[] {
  const out: VariableScope[] = [{ id: 'globals', label: 'Globals', group: 'Workspace' }]
  for (const e of ws.environments) out.push({ id: `env:${e.id}`, label: e.name, group: 'Global environments' })
  for (const c of ws.collections) {
    out.push({ id: `coll:${c.id}`, label: `${c.name} · variables`, group: c.name })
    for (const e of c.environments ?? []) out.push({ id: `cenv:${c.id}:${e.id}`, label: `${c.name} · ${e.name}`, group: c.name })
  }
  return out
}

/** Where a scope id points; null when it names nothing of the workspace. */
type Place =
  | { kind: 'globals' }
  | { kind: 'env'; env: Environment }
  | { kind: 'coll'; collection: Collection }
  | { kind: 'cenv'; collection: Collection; env: Environment }

function locate(ws: Workspace, scope: string): Place | null {
  if (scope === 'globals') return { kind: 'globals' }
  if (scope.startsWith('env:')) {
    const env = ws.environments.find((e) => e.id === scope.slice(4))
    return env ? { kind: 'env', env } : null
  }
  if (scope.startsWith('coll:')) {
    const collection = ws.collections.find((c) => c.id === scope.slice(5))
    return collection ? { kind: 'coll', collection } : null
  }
  if (scope.startsWith('cenv:')) {
    // Ids hold no colon, so the first one after the prefix ends the collection id.
    const rest = scope.slice(5)
    const colon = rest.indexOf(':')
    if (colon < 0) return null
    const collection = ws.collections.find((c) => c.id === rest.slice(0, colon))
    const env = collection?.environments?.find((e) => e.id === rest.slice(colon + 1))
    return collection && env ? { kind: 'cenv', collection, env } : null
  }
  return null
}

/** The scope's label, or the id itself when no such scope exists. */
export function scopeLabel(ws: Workspace, scope: string): string {
  return variableScopes(ws).find((s) => s.id === scope)?.label ?? scope
}

/** The scope's variables; undefined when the scope does not exist. */
export function scopeVariables(ws: Workspace, scope: string): Variable[] | undefined {
  const place = locate(ws, scope)
  if (!place) return undefined
  switch (place.kind) {
    case 'globals':
      return ws.globals
    case 'coll':
      return place.collection.variables
    case 'env':
    case 'cenv':
      return place.env.variables
  }
}

/** A new workspace with the scope's variables replaced by `variables`; the same workspace when
 * the scope does not exist. */
export function withScopeVariables(ws: Workspace, scope: string, variables: Variable[]): Workspace {
  const place = locate(ws, scope)
  if (!place) return ws
  const withEnv = (envs: Environment[], id: string) => envs.map((e) => (e.id === id ? { ...e, variables } : e))
  switch (place.kind) {
    case 'globals':
      return { ...ws, globals: variables }
    case 'env':
      return { ...ws, environments: withEnv(ws.environments, place.env.id) }
    case 'coll':
    case 'cenv': {
      const id = place.collection.id
      return {
        ...ws,
        collections: ws.collections.map((c) => {
          if (c.id !== id) return c
          return place.kind === 'coll' ? { ...c, variables } : { ...c, environments: withEnv(c.environments ?? [], place.env.id) }
        }),
      }
    }
  }
}

/** Whether a transfer moves the variables or leaves them in the source too. */
export type TransferMode = 'move' | 'copy'
/** What happens to a variable whose key the target already holds. */
export type ClashRule = 'replace' | 'skip'

/** What `transferVariables` did. */
export interface TransferResult {
  workspace: Workspace
  added: number
  replaced: number
  /** The keys left alone because the target had them, in source order. */
  skipped: string[]
}

const keyOf = (v: Variable) => (typeof v.key === 'string' ? v.key.trim() : '')

/** The source's variables that a transfer would take: ticked and with a key that is not blank,
 * in source order. */
export function transferable(variables: readonly Variable[], ids: ReadonlySet<string> | readonly string[]): Variable[] {
  const ticked = ids instanceof Set ? ids : new Set(ids as readonly string[])
  return variables.filter((v) => ticked.has(v.id) && keyOf(v) !== '')
}

/**
 * Moves or copies the variables `ids` of scope `from` to scope `to`. A variable whose trimmed
 * key the target already holds (earlier variables of this transfer included) is skipped or
 * replaces the target's value, enabled and secret marks, and its description when it has one;
 * the target's variable keeps its id and key. A move takes out of the source what was added or
 * replaced. Missing scopes, or the same scope twice, change nothing.
 */
export function transferVariables(
  ws: Workspace,
  from: string,
  ids: ReadonlySet<string> | readonly string[],
  to: string,
  mode: TransferMode,
  clash: ClashRule,
): TransferResult {
  const unchanged: TransferResult = { workspace: ws, added: 0, replaced: 0, skipped: [] }
  const source = scopeVariables(ws, from)
  const target0 = scopeVariables(ws, to)
  if (!source || !target0 || from === to) return unchanged

  const target = [...target0]
  const taken = new Set<string>()
  let added = 0
  let replaced = 0
  const skipped: string[] = []
  for (const v of transferable(source, ids)) {
    const at = target.findIndex((t) => keyOf(t) === keyOf(v))
    if (at >= 0 && clash === 'skip') {
      skipped.push(keyOf(v))
      continue
    }
    if (at >= 0) {
      const old = target[at]
      const next: Variable = { ...old, value: v.value, enabled: v.enabled }
      if (v.secret !== undefined) next.secret = v.secret
      else delete next.secret
      if (v.description) next.description = v.description
      target[at] = next
      replaced++
    } else {
      target.push({ ...structuredClone(v), id: newId() })
      added++
    }
    taken.add(v.id)
  }

  let workspace = withScopeVariables(ws, to, target)
  if (mode === 'move' && taken.size > 0)
    workspace = withScopeVariables(workspace, from, source.filter((v) => !taken.has(v.id)))
  return { workspace, added, replaced, skipped }
}

/** The notice after a transfer, such as "Moved 2 variables to Globals (1 replaced); kept existing token". */
export function transferNotice(result: TransferResult, mode: TransferMode, targetLabel: string): string {
  const k = result.added + result.replaced
  let text = `${mode === 'move' ? 'Moved' : 'Copied'} ${k} variable${k === 1 ? '' : 's'} to ${targetLabel}`
  if (result.replaced > 0) text += ` (${result.replaced} replaced)`
  if (result.skipped.length > 0) text += `; kept existing ${result.skipped.join(', ')}`
  return text
}

/** The keys of `chosen` that the target already holds, each once, in order. */
export function clashingKeys(chosen: readonly Variable[], target: readonly Variable[] | undefined): string[] {
  const there = new Set((target ?? []).map(keyOf))
  return [...new Set(chosen.map(keyOf).filter((k) => there.has(k)))]
}
