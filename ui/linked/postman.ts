// The Postman account import without its view: reading the API's replies, fetching the chosen
// items one at a time, and turning them into one import marked with its Postman origin.
import type { Api } from '../api'
import type { JsonValue } from '../api/wire'
import { errorText } from '../model/errors'
import type { ImportResult } from '../model/import-result'
import type { Workspace } from '../model/records'

/** A read-only GET of a Postman API path; rejects with the error text. */
export type PostmanGet = (path: string) => Promise<JsonValue>

/** The account behind the key. */
export interface PostmanAccount {
  name: string
  email?: string
}

/** A workspace of the account. */
export interface PostmanWorkspace {
  id: string
  name: string
  type?: string
  visibility?: string
}

/** A collection or environment of a workspace. */
export interface PostmanItem {
  uid: string
  id?: string
  name: string
}

/** A workspace's collections and environments. */
export interface PostmanItems {
  collections: PostmanItem[]
  environments: PostmanItem[]
}

/** The readers the import converts with (loaded with the interchange code). */
export interface PostmanReaders {
  readPostmanCollection: (document: Record<string, unknown>) => ImportResult
  readPostmanEnvironment: (document: Record<string, unknown>) => ImportResult
}

type Obj = Record<string, JsonValue>
const obj = (v: JsonValue | undefined): Obj => (v && typeof v === 'object' && !Array.isArray(v) ? v : {})
const list = (v: JsonValue | undefined): Obj[] => (Array.isArray(v) ? v.map(obj) : [])
const text = (v: JsonValue | undefined) => (typeof v === 'string' ? v : undefined)
const filled = (v: JsonValue | undefined) => (typeof v === 'string' && v !== '' ? v : undefined)

/** Runs `fn`, prefixing its failure's text with `label` and ": ". */
export async function labelled<T>(label: string, fn: () => Promise<T>): Promise<T> {
  try {
    return await fn()
  } catch (e) {
    throw new Error(`${label}: ${errorText(e)}`)
  }
}

/** The account of a "/me" reply: the full name, else the user name, else "your account". */
export function accountOf(reply: JsonValue): PostmanAccount {
  const user = obj(obj(reply).user)
  const email = filled(user.email)
  return { name: filled(user.fullName) ?? filled(user.username) ?? 'your account', ...(email ? { email } : {}) }
}

/** The workspaces of a "/workspaces" reply. */
export function workspacesOf(reply: JsonValue): PostmanWorkspace[] {
  return list(obj(reply).workspaces).map((w) => ({
    id: String(w.id ?? ''),
    name: text(w.name) ?? '',
    ...(text(w.type) ? { type: text(w.type) } : {}),
    ...(text(w.visibility) ? { visibility: text(w.visibility) } : {}),
  }))
}

/** The collections and environments of a "/workspaces/{id}" reply. */
export function itemsOf(reply: JsonValue): PostmanItems {
  const ws = obj(obj(reply).workspace)
  const items = (v: JsonValue | undefined) =>
    list(v).map((i): PostmanItem => {
      const id = text(i.id)
      return { uid: text(i.uid) ?? id ?? '', ...(id !== undefined ? { id } : {}), name: text(i.name) ?? '' }
    })
  return { collections: items(ws.collections), environments: items(ws.environments) }
}

/** The path of a workspace. */
export const workspacePath = (id: string) => `/workspaces/${encodeURIComponent(id)}`

/** One collection or environment, by its uid; by its id when that fails and differs, the first
 * failure counting when both fail. */
export async function fetchItem(get: PostmanGet, kind: 'collections' | 'environments', item: PostmanItem): Promise<JsonValue> {
  try {
    return await get(`/${kind}/${encodeURIComponent(item.uid)}`)
  } catch (first) {
    if (item.id === undefined || item.id === item.uid) throw first
    try {
      return await get(`/${kind}/${encodeURIComponent(item.id)}`)
    } catch {
      throw first
    }
  }
}

/** What to import from a workspace. */
export interface PostmanSelection {
  workspaceId: string
  collections: PostmanItem[]
  environments: PostmanItem[]
  globals: boolean
}

/** The import of a selection, and a line "{name}: {error}" for each item that failed. */
export interface PostmanImportResult {
  result: ImportResult
  failures: string[]
}

/**
 * Fetches and converts the selection one item at a time, telling `progress` the busy text
 * before each. Each record carries the origin mark (source "postman", the item's uid, `at`), so
 * importing again updates it. A failed item is listed and the rest goes on; a collection's
 * import warnings go to the result's, each as "{name}: {warning}". Nothing here runs the scripts
 * the items hold: they are only read.
 */
export async function importFromPostman(
  get: PostmanGet,
  selection: PostmanSelection,
  readers: PostmanReaders,
  at: number,
  progress: (busy: string) => void,
): Promise<PostmanImportResult> {
  const result: ImportResult = { format: 'Postman', collections: [], environments: [], globals: [] }
  const failures: string[] = []
  const warnings: string[] = []
  const total = selection.collections.length + selection.environments.length + (selection.globals ? 1 : 0)
  let n = 0
  for (const item of selection.collections) {
    progress(`Importing ${++n} of ${total}: ${item.name}`)
    try {
      const reply = await fetchItem(get, 'collections', item)
      const read = readers.readPostmanCollection(obj(obj(reply).collection ?? reply))
      for (const c of read.collections) result.collections.push({ ...c, importedFrom: { source: 'postman', id: item.uid, at } })
      for (const warning of read.warnings ?? []) warnings.push(`${item.name}: ${warning}`)
    } catch (e) {
      failures.push(`${item.name}: ${errorText(e)}`)
    }
  }
  for (const item of selection.environments) {
    progress(`Importing ${++n} of ${total}: ${item.name}`)
    try {
      const reply = await fetchItem(get, 'environments', item)
      const read = readers.readPostmanEnvironment(obj(obj(reply).environment ?? reply))
      for (const e of read.environments) result.environments.push({ ...e, importedFrom: { source: 'postman', id: item.uid, at } })
    } catch (e) {
      failures.push(`${item.name}: ${errorText(e)}`)
    }
  }
  if (selection.globals) {
    progress(`Importing ${++n} of ${total}: workspace globals`)
    try {
      const reply = await get(`${workspacePath(selection.workspaceId)}/global-variables`)
      const values = obj(reply).values ?? []
      result.globals.push(...readers.readPostmanEnvironment({ values, _postman_variable_scope: 'globals' }).globals)
    } catch (e) {
      failures.push(`Globals: ${errorText(e)}`)
    }
  }
  if (warnings.length > 0) result.warnings = warnings
  return { result, failures }
}

/** The ids of records imported from `source` before: collections, their environments and the
 * global environments. */
export function importedIds(workspace: Workspace, source: 'postman' | 'insomnia'): Set<string> {
  const ids = new Set<string>()
  const add = (mark: { source: string; id: string } | undefined) => {
    if (mark?.source === source) ids.add(mark.id)
  }
  for (const c of workspace.collections) {
    add(c.importedFrom)
    if (source === 'postman') c.environments?.forEach((e) => add(e.importedFrom))
  }
  workspace.environments.forEach((e) => add(e.importedFrom))
  return ids
}

/** The window's Postman conversation over the native commands. A key is only passed through:
 * a typed one goes to the native side as an argument, null means the one saved in the
 * credential store. Calls reject with the command's error text. */
export interface PostmanLink {
  /** The masked saved key, or null (also when the store cannot be read). */
  keyStatus: () => Promise<string | null>
  keySave: (key: string) => Promise<void>
  /** Deletes the saved key; failures are ignored. */
  keyDelete: () => Promise<void>
  /** A read-only GET of the Postman API, with the `verifyTls` setting. */
  get: (path: string, key: string | null) => Promise<JsonValue>
}

/** The Postman conversation over `api`, reading the `verifyTls` setting at each call. */
export function postmanLink(
  api: Pick<Api, 'postmanKeyStatus' | 'postmanKeySave' | 'postmanKeyDelete' | 'postmanGet'>,
  verifyTls: () => boolean,
): PostmanLink {
  return {
    keyStatus: () => api.postmanKeyStatus().catch(() => null),
    keySave: async (key) => {
      await api.postmanKeySave(key)
    },
    keyDelete: () => api.postmanKeyDelete().then(() => undefined, () => undefined),
    get: (path, key) => api.postmanGet(path, key, verifyTls()),
  }
}
