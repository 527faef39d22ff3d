// The import from the Insomnia app's own data without its view: which workspaces an import
// would update, and the import of the chosen ones, marked with their Insomnia origin.
import type { Api } from '../api'
import type { InsomniaLocal, InsomniaResource } from '../api/wire'
import type { ImportResult } from '../model/import-result'

/** What the import converts and gathers with (loaded with the interchange code). */
export interface InsomniaReaders {
  readInsomniaExport: (document: Record<string, unknown>) => ImportResult
  gatherWorkspace: (resources: readonly Record<string, unknown>[], workspaceId: string) => Record<string, unknown>[]
}

/** What the import needs of a workspace the Insomnia data lists (an `InsomniaWorkspaceEntry`). */
export interface InsomniaWorkspaceRef {
  id: string
  /** Put before each warning of its import, as "{name}: {warning}". */
  name?: string
  /** A workspace that holds only environments. */
  envOnly?: boolean
}

const text = (v: unknown) => (typeof v === 'string' ? v : undefined)

/** Whether importing the entry updates records imported before (`existing`: the Insomnia ids
 * of earlier imports). An environment-only workspace counts when one of its environments was. */
export function updatesExisting(entry: InsomniaWorkspaceRef, resources: readonly InsomniaResource[], existing: ReadonlySet<string>): boolean {
  if (existing.has(entry.id)) return true
  if (!entry.envOnly) return false
  const byId = new Map<string, InsomniaResource>()
  for (const r of resources) if (typeof r._id === 'string') byId.set(r._id, r)
  const under = (r: InsomniaResource) => {
    const seen = new Set<string>()
    for (let p = text(r.parentId); p !== undefined && !seen.has(p); p = text(byId.get(p)?.parentId)) {
      if (p === entry.id) return true
      seen.add(p)
    }
    return false
  }
  return resources.some((r) => r._type === 'environment' && typeof r._id === 'string' && existing.has(r._id) && under(r))
}

/** The chosen workspaces (in the order given) as one import: each workspace's collections
 * marked with its `_id`, its global environments with their own Insomnia ids, and the warnings
 * of each workspace's reading, after its name. */
export function importFromInsomnia(
  resources: readonly InsomniaResource[],
  chosen: readonly InsomniaWorkspaceRef[],
  readers: InsomniaReaders,
  at: number,
): ImportResult {
  const result: ImportResult = { format: 'Insomnia', collections: [], environments: [], globals: [] }
  const warnings: string[] = []
  for (const entry of chosen) {
    const read = readers.readInsomniaExport({ _type: 'export', resources: readers.gatherWorkspace(resources, entry.id) })
    const insomniaIdOf = new Map(Object.entries(read.idMap ?? {}).map(([from, to]) => [to, from]))
    for (const c of read.collections) result.collections.push({ ...c, importedFrom: { source: 'insomnia', id: entry.id, at } })
    for (const e of read.environments)
      result.environments.push({ ...e, importedFrom: { source: 'insomnia', id: insomniaIdOf.get(e.id) ?? e.id, at } })
    for (const warning of read.warnings ?? []) warnings.push(entry.name !== undefined ? `${entry.name}: ${warning}` : warning)
  }
  if (warnings.length > 0) result.warnings = warnings
  return result
}

/** The window's reading of the Insomnia app's data. */
export interface InsomniaLink {
  /** The Insomnia app's data on this computer. */
  local: () => Promise<InsomniaLocal>
}

/** The Insomnia reading over `api`. */
export const insomniaLink = (api: Pick<Api, 'insomniaLocal'>): InsomniaLink => ({ local: () => api.insomniaLocal() })
