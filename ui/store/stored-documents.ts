// Reading the four store documents at start-up, and keeping a damaged one aside before
// anything replaces it.
import type { Api } from '../api'
import type { AppInfo, StoreName } from '../api/wire'
import { errorText } from '../model/errors'
import { newRequest } from '../model/factories'
import type { HistoryEntry, Tab, Workspace } from '../model/records'

/** What the "session" store holds; a key missing from the stored document is left out. */
export interface Session {
  tabs?: Tab[]
  activeTabId?: string | null
  expanded?: Record<string, boolean>
  sidebarView?: 'collections' | 'history'
}

/** One store document as read. `unreadable` means the file exists but could not be used:
 * `text` is its content when it could be read at all, and `problem` says what is wrong. */
export type Loaded<T> =
  | { kind: 'absent' }
  | { kind: 'ok'; value: T }
  | { kind: 'unreadable'; problem: string; text: string | null }

/** Everything `init` reads, in parallel. */
export interface StoredDocuments {
  appInfo: AppInfo | null
  settings: Loaded<Record<string, unknown>>
  workspace: Loaded<Workspace>
  history: Loaded<HistoryEntry[]>
  session: Loaded<Session>
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)

/** Any JSON object is a settings document: its keys are checked where they are used. */
const asSettings = (v: unknown): Record<string, unknown> | null => (isObject(v) ? v : null)

function isItemList(v: unknown): boolean {
  return (
    Array.isArray(v) &&
    v.every(
      (n) =>
        isObject(n) &&
        typeof n.id === 'string' &&
        (n.kind === 'request' || (n.kind === 'folder' && isItemList(n.items))),
    )
  )
}

/** The workspace with its top-level lists filled in, or null when it is no workspace: the
 * tree must be whole, since every tree operation walks it. */
function asWorkspace(v: unknown): Workspace | null {
  if (!isObject(v) || !Array.isArray(v.collections)) return null
  const treeOk = v.collections.every(
    (c) => isObject(c) && c.kind === 'collection' && typeof c.id === 'string' && isItemList(c.items),
  )
  if (!treeOk) return null
  return {
    ...v,
    version: typeof v.version === 'number' ? v.version : 1,
    collections: v.collections as Workspace['collections'],
    environments: Array.isArray(v.environments) ? v.environments : [],
    globals: Array.isArray(v.globals) ? v.globals : [],
    activeEnvironmentId: typeof v.activeEnvironmentId === 'string' ? v.activeEnvironmentId : null,
  }
}

const asHistory = (v: unknown): HistoryEntry[] | null =>
  Array.isArray(v) && v.every((e) => isObject(e) && isObject(e.request)) ? (v as HistoryEntry[]) : null

/** The session's keys that are usable; a tab's draft gets the request defaults under it. */
function asSession(v: unknown): Session | null {
  if (!isObject(v)) return null
  const session: Session = {}
  if (Array.isArray(v.tabs))
    session.tabs = v.tabs
      .filter((t): t is Record<string, unknown> => isObject(t) && typeof t.id === 'string' && isObject(t.draft))
      .map((t) => ({
        requestId: null,
        collectionId: null,
        dirty: false,
        ...t,
        draft: { ...newRequest(), ...(t.draft as object) },
      }) as Tab)
  if (typeof v.activeTabId === 'string' || v.activeTabId === null) session.activeTabId = v.activeTabId
  if (isObject(v.expanded)) session.expanded = v.expanded as Record<string, boolean>
  if (v.sidebarView === 'collections' || v.sidebarView === 'history') session.sidebarView = v.sidebarView
  return session
}

async function readDocument<T>(api: Api, name: StoreName, shape: (v: unknown) => T | null): Promise<Loaded<T>> {
  let text: string | null
  try {
    text = await api.readStore(name)
  } catch (e) {
    console.warn(`Could not load ${name}`, e)
    return { kind: 'unreadable', problem: errorText(e), text: null }
  }
  if (!text) return { kind: 'absent' }
  let parsed: unknown
  try {
    // Editors on Windows may save the file with a byte-order mark, which JSON.parse refuses.
    parsed = JSON.parse(text.startsWith('\uFEFF') ? text.slice(1) : text)
  } catch (e) {
    console.warn(`Could not load ${name}`, e)
    return { kind: 'unreadable', problem: `${name}.json is not valid JSON`, text }
  }
  const value = shape(parsed)
  if (value === null) {
    console.warn(`Could not load ${name}: not a ${name} document`)
    return { kind: 'unreadable', problem: `${name}.json does not hold a ${name} document`, text }
  }
  return { kind: 'ok', value }
}

/** Reads the application information and the four stores in parallel; never fails. */
export async function readStoredDocuments(api: Api): Promise<StoredDocuments> {
  const [appInfo, settings, workspace, history, session] = await Promise.all([
    api.appInfo().catch(() => null),
    readDocument(api, 'settings', asSettings),
    readDocument(api, 'workspace', asWorkspace),
    readDocument(api, 'history', asHistory),
    readDocument(api, 'session', asSession),
  ])
  return { appInfo, settings, workspace, history, session }
}

/** `name` joined to the folder with the folder's own separator. */
function inFolder(dir: string, name: string): string {
  if (dir.endsWith('/') || dir.endsWith('\\')) return dir + name
  return dir + (dir.includes('\\') && !dir.includes('/') ? '\\' : '/') + name
}

/** The name of the copy: "workspace.json.corrupt-20250314T101502123Z" for that moment in UTC. */
export function corruptCopyName(name: StoreName, at: number): string {
  return `${name}.json.corrupt-${new Date(at).toISOString().replace(/[-:.]/g, '')}`
}

/** Writes the damaged document's text beside it in the data folder and answers the copy's
 * path; rejects with the write's error text. */
export async function keepCorruptCopy(api: Api, dataDir: string, name: StoreName, text: string, at: number): Promise<string> {
  const path = inFolder(dataDir, corruptCopyName(name, at))
  await api.writeFile(path, { text })
  return path
}
