// Variable references ("{{name}}"), the scopes they are looked up in, and the built-in
// dynamic variables.
import { newId, randomUuid } from './ids'
import type { Collection, Environment, KeyValRow, Workspace } from './records'

/** A reference: two braces, a name without braces (trimmed when used), two braces. Use with
 * `replace` or `matchAll`, which do not depend on its `lastIndex`. */
export const variablePattern = /\{\{([^{}]+)\}\}/g

/** How many times a text is resolved again, so that values may hold references. */
export const maxResolvePasses = 5

/** Variable values by name. */
export type VariableMap = Map<string, string>

/** A variable computed afresh at every use. */
export interface DynamicVariable {
  name: string
  /** Shown to users. */
  description: string
  value: () => string
}

/** The built-in variables, in the order the completion menu lists them. */
export const dynamicVariables: readonly DynamicVariable[] = [
  { name: '$uuid', description: 'Random UUID v4', value: randomUuid },
  { name: '$guid', description: 'Random UUID v4', value: randomUuid },
  { name: '$timestamp', description: 'Unix time in seconds', value: () => String(Math.floor(Date.now() / 1000)) },
  { name: '$timestampMs', description: 'Unix time in milliseconds', value: () => String(Date.now()) },
  { name: '$isoTimestamp', description: 'ISO-8601 date and time', value: () => new Date().toISOString() },
  { name: '$randomInt', description: 'Random integer 0–1000', value: () => String(Math.floor(Math.random() * 1001)) },
  { name: '$randomId', description: 'Random short id', value: newId },
]
const dynamicByName = new Map(dynamicVariables.map((d) => [d.name, d]))

/** Adds the enabled rows whose key is not blank: the key trimmed, the value as it is; a later
 * row of one key replaces an earlier one. */
export function addRowsToMap(map: VariableMap, rows: readonly KeyValRow[] | undefined): VariableMap {
  for (const row of rows ?? []) {
    const key = typeof row.key === 'string' ? row.key.trim() : ''
    if (row.enabled && key !== '') map.set(key, row.value ?? '')
  }
  return map
}

/** The collection's active environment; undefined when it has none. */
export function activeCollectionEnvironment(collection: Collection | null | undefined): Environment | undefined {
  if (!collection || collection.activeEnvironmentId == null) return undefined
  return collection.environments?.find((e) => e.id === collection.activeEnvironmentId)
}

const activeGlobalEnvironment = (workspace: Workspace): Environment | undefined =>
  workspace.activeEnvironmentId == null
    ? undefined
    : workspace.environments.find((e) => e.id === workspace.activeEnvironmentId)

/** The variables a request of `collection` sees, each scope over the one before: globals, the
 * collection's variables, the active global environment, the collection's active environment. */
export function buildVariableMap(workspace: Workspace, collection: Collection | null): VariableMap {
  const map: VariableMap = new Map()
  addRowsToMap(map, workspace.globals)
  if (collection) addRowsToMap(map, collection.variables)
  addRowsToMap(map, activeGlobalEnvironment(workspace)?.variables)
  addRowsToMap(map, activeCollectionEnvironment(collection)?.variables)
  return map
}

/** The map's value; else a fresh value of the dynamic variable of that name; else undefined. */
export function lookupVariable(name: string, map: VariableMap): string | undefined {
  return map.has(name) ? map.get(name) : dynamicByName.get(name)?.value()
}

/** True when the map or a dynamic variable has the name. */
export function isKnownVariable(name: string, map: VariableMap): boolean {
  return map.has(name) || dynamicByName.has(name)
}

/**
 * The text with every reference replaced by its value, again up to `maxResolvePasses` times
 * so that values may hold references. A reference that nothing defines, that still stands
 * after the last pass, or that refers to itself stays as written.
 */
export function resolveVariables(text: string, map: VariableMap): string {
  if (!text || !text.includes('{{')) return text
  let out = text
  for (let pass = 0; pass < maxResolvePasses && out.includes('{{'); pass++) {
    const next = out.replace(variablePattern, (ref, name: string) => lookupVariable(name.trim(), map) ?? ref)
    if (next === out) break
    out = next
  }
  return out
}

/** The distinct trimmed names the text refers to, in order of first appearance. */
export function referencedVariables(text: string): string[] {
  if (!text || !text.includes('{{')) return []
  return [...new Set(Array.from(text.matchAll(variablePattern), (m) => m[1].trim()))]
}

/** The names the text refers to that neither the map nor a dynamic variable defines. */
export function missingVariables(text: string, map: VariableMap): string[] {
  return referencedVariables(text).filter((name) => !isKnownVariable(name, map))
}

/** The names whose values are secret: rows marked secret, enabled or not, among the globals,
 * the active global environment and the collection's active environment (never collection
 * variables). */
export function secretVariableNames(workspace: Workspace, collection: Collection | null): Set<string> {
  const names = new Set<string>()
  const rows = [
    ...(workspace.globals ?? []),
    ...(activeGlobalEnvironment(workspace)?.variables ?? []),
    ...(activeCollectionEnvironment(collection)?.variables ?? []),
  ]
  for (const row of rows) {
    const key = typeof row.key === 'string' ? row.key.trim() : ''
    if (row.secret && key !== '') names.add(key)
  }
  return names
}

/** The values of the secret variables (`secretVariableNames`) as `map` gives them, with the
 * references they hold resolved; blank ones left out. */
export function secretVariableValues(workspace: Workspace, collection: Collection | null, map = buildVariableMap(workspace, collection)): string[] {
  const values: string[] = []
  for (const name of secretVariableNames(workspace, collection)) {
    const value = map.get(name)
    if (value !== undefined) values.push(resolveVariables(value, map))
  }
  return values.filter((value) => value.trim() !== '')
}
