// Merging an import into the workspace. Collections and environments that came from the same
// place before are updated in place (their ids, colours and OAuth 2.0 tokens stay), the rest is
// added, and global variables are merged by key.
import { newId } from './ids'
import type { ImportResult } from './import-result'
import type { Auth, Collection, Environment, ImportedFrom, Item, Variable, Workspace } from './records'

/** What happens to a global variable that already exists: "add-missing" keeps the local one,
 * "upsert" takes the imported value. Collections and environments merge the same way in both. */
export type MergeMode = 'add-missing' | 'upsert'

/** What a merge did, for the importing views' summaries. */
export interface MergeStats {
  collectionsAdded: number
  collectionsUpdated: number
  /** Global environments appended. */
  environmentsAdded: number
  /** Environments (global or in a collection) updated from the import. */
  environmentsUpdated: number
  /** Global variables added, and in "upsert" mode also those updated. */
  globals: number
}

/** The merged workspace, what was done, and the ids of the added and updated collections in
 * import order. */
export interface MergeResult {
  workspace: Workspace
  stats: MergeStats
  collectionIds: string[]
}

/** True when both marks are present and name the same record at the same source. */
export function sameImportOrigin(a: ImportedFrom | null | undefined, b: ImportedFrom | null | undefined): boolean {
  return !!a && !!b && a.source === b.source && a.id === b.id
}

/**
 * The auth to store when `imported` replaces `existing`: an imported OAuth 2.0 auth without an
 * access token keeps the tokens the user already obtained; anything else is the imported auth.
 */
export function keepOAuthTokens(existing: Auth | undefined, imported: Auth): Auth {
  const had = existing?.oauth2
  if (existing?.type !== 'oauth2' || imported?.type !== 'oauth2' || !had?.accessToken || imported.oauth2?.accessToken)
    return imported
  return {
    ...imported,
    oauth2: {
      ...imported.oauth2,
      accessToken: had.accessToken,
      refreshToken: had.refreshToken ?? '',
      tokenType: had.tokenType ?? '',
      expiresAt: had.expiresAt ?? 0,
      obtainedAt: had.obtainedAt ?? 0,
    },
  }
}

/** "kind:name#n", n counting the earlier items of the list with the same kind and name. */
function itemKeys(items: readonly Item[]): string[] {
  const seen = new Map<string, number>()
  return items.map((item) => {
    const base = `${item.kind}:${item.name}`
    const n = seen.get(base) ?? 0
    seen.set(base, n + 1)
    return `${base}#${n}`
  })
}

/**
 * The items of a container after an import: the imported items in their order, each matched to
 * the existing item of the same kind, name and rank among its namesakes, whose id and OAuth 2.0
 * tokens it keeps (folders merge their items the same way). Existing items the import lacks are
 * dropped. An imported item that matches nothing is returned as the same object.
 */
export function mergeChildren(existing: readonly Item[], imported: readonly Item[]): Item[] {
  const byKey = new Map<string, Item>()
  itemKeys(existing).forEach((key, i) => byKey.set(key, existing[i]))
  const keys = itemKeys(imported)
  return imported.map((item, i): Item => {
    const old = byKey.get(keys[i])
    if (!old) return item
    const auth = keepOAuthTokens(old.auth, item.auth)
    if (item.kind === 'folder' && old.kind === 'folder')
      return { ...item, id: old.id, auth, items: mergeChildren(old.items, item.items) }
    return { ...item, id: old.id, auth }
  })
}

/** The imported collection merged over an existing one. */
function updateCollection(old: Collection, imported: Collection): Collection {
  const merged: Collection = {
    ...imported,
    id: old.id,
    auth: keepOAuthTokens(old.auth, imported.auth),
    items: mergeChildren(old.items ?? [], imported.items ?? []),
  }
  const importedEnvs = imported.environments ?? []
  // An environment keeps the id and colour of the collection's first one of its name.
  const envs =
    importedEnvs.length > 0
      ? importedEnvs.map((env) => {
          const same = old.environments?.find((e) => e.name === env.name)
          return same ? { ...env, id: same.id, color: same.color } : env
        })
      : old.environments
  if (envs) merged.environments = envs
  else delete merged.environments
  const list = envs ?? []
  let active: string | null = null
  if (old.activeEnvironmentId && list.some((e) => e.id === old.activeEnvironmentId)) active = old.activeEnvironmentId
  else if (imported.activeEnvironmentId) {
    const at = importedEnvs.findIndex((e) => e.id === imported.activeEnvironmentId)
    if (at >= 0) active = list[at].id
  }
  merged.activeEnvironmentId = active
  return merged
}

/**
 * Merges an import into the workspace. A collection or global environment matches the first
 * existing one of the same origin, or with `matchById` the first with the same id. Global
 * variables match by exact key; an existing one changes only in "upsert" mode. The result never
 * holds two records with one id: an imported record whose id is taken gets a new one.
 */
export function mergeImport(
  workspace: Workspace,
  result: ImportResult,
  mode: MergeMode = 'add-missing',
  matchById = false,
): MergeResult {
  const stats: MergeStats = { collectionsAdded: 0, collectionsUpdated: 0, environmentsAdded: 0, environmentsUpdated: 0, globals: 0 }
  const collections = workspace.collections.slice()
  const touched: number[] = []
  // The imported collections that went in as they are, not merged onto an existing one.
  const added = new Set<Collection>()

  for (const imported of result.collections ?? []) {
    let at = imported.importedFrom ? collections.findIndex((c) => sameImportOrigin(c.importedFrom, imported.importedFrom)) : -1
    if (at < 0 && matchById) at = collections.findIndex((c) => c.id === imported.id)
    if (at >= 0) {
      collections[at] = updateCollection(collections[at], imported)
      stats.collectionsUpdated++
    } else {
      at = collections.push(imported) - 1
      added.add(imported)
      stats.collectionsAdded++
    }
    touched.push(at)
  }

  const environments = workspace.environments.slice()
  for (const imported of result.environments ?? []) {
    let at = imported.importedFrom ? environments.findIndex((e) => sameImportOrigin(e.importedFrom, imported.importedFrom)) : -1
    if (at < 0 && matchById) at = environments.findIndex((e) => e.id === imported.id)
    if (at >= 0) {
      environments[at] = { ...imported, id: environments[at].id, color: environments[at].color }
      stats.environmentsUpdated++
      continue
    }
    // An environment imported as a global one may since have been moved into a collection.
    const holder = imported.importedFrom
      ? collections.findIndex((c) => c.environments?.some((e) => sameImportOrigin(e.importedFrom, imported.importedFrom)))
      : -1
    if (holder >= 0) {
      const c = collections[holder]
      const envs = c.environments!.slice()
      const i = envs.findIndex((e) => sameImportOrigin(e.importedFrom, imported.importedFrom))
      envs[i] = { ...imported, id: envs[i].id, color: envs[i].color }
      collections[holder] = { ...c, environments: envs }
      stats.environmentsUpdated++
    } else {
      environments.push(imported)
      stats.environmentsAdded++
    }
  }

  const globals = workspace.globals.slice()
  for (const imported of result.globals ?? []) {
    const at = globals.findIndex((g) => g.key === imported.key)
    if (at < 0) {
      globals.push(imported)
      stats.globals++
    } else if (mode === 'upsert') {
      const next: Variable = { ...globals[at], value: imported.value, enabled: imported.enabled }
      if (imported.secret !== undefined) next.secret = imported.secret
      globals[at] = next
      stats.globals++
    }
  }

  let merged = uniqueIds({ ...workspace, collections, environments, globals }, importedRecords(result, added))
  const same = <T>(a: T[], b: T[]) => a.length === b.length && a.every((x, i) => x === b[i])
  // An import that changed nothing (a cURL command) leaves the workspace object as it was.
  if (
    same(merged.collections, workspace.collections) &&
    same(merged.environments, workspace.environments) &&
    same(merged.globals, workspace.globals) &&
    merged.activeEnvironmentId === workspace.activeEnvironmentId
  )
    merged = workspace
  const collectionIds = [...new Set(touched.map((i) => merged.collections[i].id))]
  return { workspace: merged, stats, collectionIds }
}

/** The collection, folder, request and environment objects of the import that the workspace
 * may hold among records it had: every one of them but the contents of a collection that went
 * in as it is (`added`), which `uniqueIds` takes whole without looking at them one by one. Of
 * an import of 100,000 requests into a collection of its own, that leaves a handful. */
function importedRecords(result: ImportResult, added: ReadonlySet<Collection>): Set<object> {
  const out = new Set<object>()
  const walkItem = (item: Item) => {
    out.add(item)
    if (item.kind === 'folder') item.items?.forEach(walkItem)
  }
  for (const c of result.collections ?? []) {
    out.add(c)
    if (added.has(c)) continue
    c.items?.forEach(walkItem)
    c.environments?.forEach((e) => out.add(e))
  }
  for (const e of result.environments ?? []) out.add(e)
  return out
}

/**
 * The workspace with every id used once. The merge puts imported records that matched nothing
 * into the workspace as the very objects of the import (`fresh`); everything else carries an id
 * the workspace already used, so those claim their ids first and the imported records yield: an
 * imported record whose id is taken gets a new id, and so does every node inside it. A record
 * whose id is free keeps it, since later loads may match on it. Nothing is changed in place.
 */
function uniqueIds(workspace: Workspace, fresh: Set<object>): Workspace {
  const used = new Set<string>()
  const unusedId = () => {
    let id = newId()
    while (used.has(id)) id = newId()
    used.add(id)
    return id
  }
  /** Marks `id` used; false when it was already. One look-up, not two: a large import makes
   * 100,000 of them. */
  const take = (id: string) => {
    const before = used.size
    return used.add(id).size > before
  }
  // A later record with a taken id gets a new one.
  const claim = (id: string) => (take(id) ? id : unusedId())
  const renewAll = (item: Item): Item => {
    const id = unusedId()
    return item.kind === 'folder' ? { ...item, id, items: item.items.map(renewAll) } : { ...item, id }
  }
  const mapList = <T>(list: T[], fn: (x: T) => T): T[] => {
    const out = list.map(fn)
    return out.every((x, i) => x === list[i]) ? list : out
  }
  /** The list with `fn` applied to each environment, and the active id following a renamed one. */
  const mapEnvs = (envs: Environment[], active: string | null | undefined, fn: (e: Environment) => Environment) => {
    const renamed = new Map<string, string>()
    const out = mapList(envs, (e) => {
      const next = fn(e)
      if (next.id !== e.id && !renamed.has(e.id)) renamed.set(e.id, next.id)
      return next
    })
    const stillThere = active != null && out.some((e) => e.id === active)
    return { envs: out, active: !stillThere && active != null && renamed.has(active) ? renamed.get(active)! : active }
  }
  const withCollectionEnvs = (c: Collection, fn: (e: Environment) => Environment): Collection => {
    if (!c.environments) return c
    const { envs, active } = mapEnvs(c.environments, c.activeEnvironmentId, fn)
    return envs === c.environments ? c : { ...c, environments: envs, activeEnvironmentId: active }
  }

  // First pass: the records the workspace had, and the imported ones merged onto them.
  const keepEnv = (e: Environment): Environment => {
    if (fresh.has(e)) return e
    const id = claim(e.id)
    return id === e.id ? e : { ...e, id }
  }
  const keepItem = (item: Item): Item => {
    if (fresh.has(item)) return item
    const id = claim(item.id)
    const items = item.kind === 'folder' ? mapList(item.items, keepItem) : undefined
    if (id === item.id && (item.kind !== 'folder' || items === item.items)) return item
    return item.kind === 'folder' ? { ...item, id, items: items! } : { ...item, id }
  }
  const keepCollection = (c: Collection): Collection => {
    if (fresh.has(c)) return c
    const id = claim(c.id)
    const items = mapList(c.items, keepItem)
    const next = id === c.id && items === c.items ? c : { ...c, id, items }
    return withCollectionEnvs(next, keepEnv)
  }
  let collections = mapList(workspace.collections, keepCollection)
  let globalEnvs = mapEnvs(workspace.environments, workspace.activeEnvironmentId, keepEnv)

  // Second pass: the imported records that matched nothing.
  const placeEnv = (e: Environment): Environment => {
    const id = claim(e.id)
    return id === e.id ? e : { ...e, id }
  }
  const placeItem = (item: Item): Item => {
    if (!take(item.id)) return renewAll(item)
    if (item.kind !== 'folder') return item
    const items = mapList(item.items, placeItem)
    return items === item.items ? item : { ...item, items }
  }
  const placeIn = (item: Item): Item => {
    if (fresh.has(item)) return placeItem(item)
    if (item.kind !== 'folder') return item
    const items = mapList(item.items, placeIn)
    return items === item.items ? item : { ...item, items }
  }
  const placeCollection = (c: Collection): Collection => {
    if (fresh.has(c)) {
      let next: Collection
      if (used.has(c.id)) next = { ...c, id: unusedId(), items: c.items.map(renewAll) }
      else {
        used.add(c.id)
        const items = mapList(c.items, placeItem)
        next = items === c.items ? c : { ...c, items }
      }
      return withCollectionEnvs(next, placeEnv)
    }
    const items = mapList(c.items, placeIn)
    return withCollectionEnvs(items === c.items ? c : { ...c, items }, (e) => (fresh.has(e) ? placeEnv(e) : e))
  }
  collections = mapList(collections, placeCollection)
  globalEnvs = mapEnvs(globalEnvs.envs, globalEnvs.active, (e) => (fresh.has(e) ? placeEnv(e) : e))

  return {
    ...workspace,
    collections,
    environments: globalEnvs.envs,
    activeEnvironmentId: globalEnvs.active ?? null,
  }
}
