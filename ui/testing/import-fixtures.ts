// Test support: import results and workspaces for the import merge and the store's applyImport.
import { newCollection, newEnvironment, newFolder, newRequest, newRow } from '../model/factories'
import type { ImportResult } from '../model/import-result'
import type { Collection, ImportedFrom, Item, Workspace } from '../model/records'

/** A workspace with nothing in it. */
export const emptyWorkspace = (): Workspace => ({ version: 1, collections: [], environments: [], globals: [], activeEnvironmentId: null })
/** An import result holding only `r`'s records. */
export const result = (r: Partial<ImportResult>): ImportResult => ({ format: 'test', collections: [], environments: [], globals: [], ...r })
/** The origin mark of a Postman record. */
export const postman = (id: string, at = 1): ImportedFrom => ({ source: 'postman', id, at })
/** A request named `name`, with `more` set over the defaults. */
export const req = (name: string, more = {}) => newRequest({ name, ...more })

/** Every collection, folder, request and environment id of the workspace, in order. */
export function allIds(ws: Workspace): string[] {
  const out: string[] = []
  const walk = (items: Item[]) =>
    items.forEach((i) => {
      out.push(i.id)
      if (i.kind === 'folder') walk(i.items)
    })
  for (const c of ws.collections) {
    out.push(c.id)
    walk(c.items)
    c.environments?.forEach((e) => out.push(e.id))
  }
  ws.environments.forEach((e) => out.push(e.id))
  return out
}

/** What a Postman reader gives for the same collection each time: fresh ids and the origin mark. */
export function postmanCollection(requests: string[], more: Partial<Collection> = {}): Collection {
  return {
    ...newCollection('Shop API'),
    importedFrom: postman('pm-shop'),
    items: [...requests.map((n) => req(n, { url: `/${n}` })), { ...newFolder('Admin'), items: [req('Ban')] }],
    ...more,
  }
}

/** A workspace of fixed ids: collection "c" with "a", folder "f" holding "b", and its active "dev";
 * global "g" active, and one global. */
export function ownWorkspace(): Workspace {
  const dev = { ...newEnvironment('Dev'), id: 'dev' }
  const c: Collection = {
    ...newCollection('Mine'),
    id: 'c',
    items: [req('A', { id: 'a' }), { ...newFolder('F'), id: 'f', items: [req('B', { id: 'b' })] }],
    environments: [dev],
    activeEnvironmentId: 'dev',
  }
  return { version: 1, collections: [c], environments: [{ ...newEnvironment('G'), id: 'g' }], globals: [newRow('k', 'v')], activeEnvironmentId: 'g' }
}

/** An own export of the workspace, as read back from its text. */
export const ownExport = (ws: Workspace) =>
  result({ format: 'Zembra', ...(JSON.parse(JSON.stringify({ collections: ws.collections, environments: ws.environments, globals: ws.globals })) as object) })
