// The workspaces found in the Insomnia app's own data, as the import lists and gathers them.

type Resource = Record<string, unknown>

/** One workspace of the app's data, as the import lists it. */
export interface InsomniaWorkspaceEntry {
  id: string
  name: string
  project?: string
  /** A workspace that holds only environments. */
  envOnly: boolean
  /** Requests whose nearest workspace is this one. */
  requests: number
  /** The sub-environments under its base environment. */
  envNames: string[]
}

const text = (v: unknown) => (typeof v === 'string' ? v : undefined)

/** The workspace a resource belongs to: its nearest workspace ancestor. */
function workspaceOf(resource: Resource, byId: Map<string, Resource>): string | undefined {
  const seen = new Set<string>()
  let parent = text(resource.parentId)
  while (parent !== undefined && !seen.has(parent)) {
    seen.add(parent)
    const node = byId.get(parent)
    if (!node) return undefined
    if (node._type === 'workspace') return parent
    parent = text(node.parentId)
  }
  return undefined
}

/** The workspaces of the resources, sorted by project (none as empty) and then by name. */
export function insomniaWorkspaces(resources: readonly Resource[]): InsomniaWorkspaceEntry[] {
  const byId = new Map<string, Resource>()
  for (const r of resources) if (typeof r._id === 'string') byId.set(r._id, r)
  const entries = resources
    .filter((r) => r._type === 'workspace' && typeof r._id === 'string')
    .map((w): InsomniaWorkspaceEntry => ({
      id: w._id as string,
      name: text(w.name) ?? 'Workspace',
      ...(text(w.projectName) !== undefined ? { project: text(w.projectName) } : {}),
      envOnly: w.scope === 'environment',
      requests: 0,
      envNames: [],
    }))
  const entryOf = new Map(entries.map((e) => [e.id, e]))
  for (const r of resources) {
    const owner = entryOf.get(workspaceOf(r, byId) ?? '')
    if (!owner) continue
    if (r._type === 'request') owner.requests++
    const parent = byId.get(text(r.parentId) ?? '')
    if (r._type === 'environment' && parent?._type === 'environment') owner.envNames.push(text(r.name) ?? '')
  }
  return entries.sort((a, b) => (a.project ?? '').localeCompare(b.project ?? '') || a.name.localeCompare(b.name))
}

/** A workspace with everything under it: the workspace first, then breadth first every
 * resource whose parent was gathered, in resource order. */
export function gatherWorkspace(resources: readonly Resource[], workspaceId: string): Resource[] {
  const workspace = resources.find((r) => r._id === workspaceId)
  if (!workspace) return []
  const out = [workspace]
  const gathered = new Set([workspaceId])
  // One level a pass: the children of what the earlier passes gathered.
  for (let level = new Set([workspaceId]); level.size > 0; ) {
    const next = new Set<string>()
    for (const r of resources) {
      const id = text(r._id)
      const parent = text(r.parentId)
      if (id === undefined || gathered.has(id) || parent === undefined || !level.has(parent)) continue
      out.push(r)
      gathered.add(id)
      next.add(id)
    }
    level = next
  }
  return out
}
