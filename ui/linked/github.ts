// GitHub save and load without the dialog: the names of the files, what goes into them, and the
// conversations with the repository over the native GitHub routes.
import type { Api } from '../api'
import type { GithubReply, JsonValue } from '../api/wire'
import { errorText } from '../model/errors'
import type { ImportResult } from '../model/import-result'
import type { Auth, Collection, Environment, Example, Item, Variable, Workspace } from '../model/records'

/** One call of the allowed GitHub routes; the token is bound by the caller. Rejects only for
 * refused routes and transport failures; HTTP statuses are answers. */
export type GithubCall = (method: string, path: string, body?: JsonValue) => Promise<GithubReply>

/** An owner and a repository name. */
export interface Repository {
  owner: string
  name: string
}

const githubWeb = /^https?:\/\/github\.com\//i

/** The repository a text names (owner/name, or its web address with or without ".git" and a
 * trailing "/"); null when it names none. */
export function parseRepository(input: string): Repository | null {
  const text = input.trim().replace(githubWeb, '').replace(/\.git$/i, '').replace(/\/+$/, '')
  const m = /^([A-Za-z0-9][A-Za-z0-9-]{0,38})\/([A-Za-z0-9._-]{1,100})$/.exec(text)
  if (!m || m[2] === '.' || m[2] === '..') return null
  return { owner: m[1], name: m[2] }
}

/** The folder text as a path: parts trimmed, empty ones, "." and ".." dropped; "" for the top. */
export const normalizeFolder = (input: string) =>
  input
    .split('/')
    .map((p) => p.trim())
    .filter((p) => p !== '' && p !== '.' && p !== '..')
    .join('/')

/** The file-name slug of a collection name. */
export function fileSlug(name: string): string {
  const slug = name
    .normalize('NFKD')
    .replace(/[^A-Za-z0-9_.-]+/g, '-')
    .replace(/\.{2,}/g, '.')
    .replace(/^[-.]+|[-.]+$/g, '')
    .slice(0, 60)
  return slug || 'collection'
}

const fileEnding = '.zembra.json'
/** The file of the global environments and globals. */
export const environmentsFile = 'environments.zembra.json'

/** The file name of a collection. */
export const collectionFileName = (c: Pick<Collection, 'name' | 'id'>) => `${fileSlug(c.name)}.${c.id}${fileEnding}`

/** The collection id a file name carries, or null. */
export function fileIdOf(fileName: string): string | null {
  if (!fileName.endsWith(fileEnding) || fileName === environmentsFile) return null
  const parts = fileName.slice(0, -fileEnding.length).split('.')
  return parts.length >= 2 ? parts[parts.length - 1] : null
}

/** The git blob hash of a text: SHA-1 of "blob {length}\0{text}", as GitHub reports a file's sha. */
export async function gitBlobSha(text: string): Promise<string> {
  const body = new TextEncoder().encode(text)
  const head = new TextEncoder().encode(`blob ${body.length}\0`)
  const all = new Uint8Array(head.length + body.length)
  all.set(head)
  all.set(body, head.length)
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-1', all))
  return [...digest].map((b) => b.toString(16).padStart(2, '0')).join('')
}

const base64Utf8 = (text: string) => {
  let binary = ''
  for (const b of new TextEncoder().encode(text)) binary += String.fromCharCode(b)
  return btoa(binary)
}

const utf8OfBase64 = (b64: string) => {
  const binary = atob(b64.replace(/\s+/g, ''))
  return new TextDecoder().decode(Uint8Array.from(binary, (c) => c.charCodeAt(0)))
}

type Obj = Record<string, JsonValue>
const obj = (v: JsonValue | undefined): Obj => (v && typeof v === 'object' && !Array.isArray(v) ? v : {})

/** The text of a failed GitHub answer, under `label`. */
export function githubErrorText(label: string, reply: GithubReply): string {
  const body = obj(reply.body)
  const first = Array.isArray(body.errors) ? obj(body.errors[0]) : {}
  const firstText = typeof first.message === 'string' ? first.message : typeof first.code === 'string' ? first.code : ''
  const detail = [typeof body.message === 'string' ? body.message : '', firstText].filter((t) => t !== '').join(': ')
  switch (reply.status) {
    case 401:
      return `${label}: GitHub didn’t accept the access token. It may have expired or been revoked.`
    case 403:
      return `${label}: the access token isn’t allowed to do this${detail ? ` (${detail})` : ''}. Check the token’s permissions.`
    case 404:
      return `${label}: not found, or the access token can’t see it.`
    case 409:
      return `${label}: the repository changed while saving (${detail || 'conflict'}). Try again.`
    default:
      return `${label}: GitHub answered HTTP ${reply.status}${detail ? `: ${detail}` : ''}`
  }
}

const repoPath = (r: Repository) => `/repos/${encodeURIComponent(r.owner)}/${encodeURIComponent(r.name)}`

/** The contents path of a file (or folder) of the repository; "" is the top level. */
export const contentsPath = (r: Repository, path: string) =>
  path === '' ? `${repoPath(r)}/contents` : `${repoPath(r)}/contents/${path.split('/').map(encodeURIComponent).join('/')}`

// ------------------------------------------------------------------------------------------
// What goes into the files

const noTokens = (auth: Auth): Auth =>
  auth?.oauth2 ? { ...auth, oauth2: { ...auth.oauth2, accessToken: '', refreshToken: '', tokenType: '', expiresAt: 0, obtainedAt: 0 } } : auth

const blankSecrets = (vars: readonly Variable[] | undefined, keep: boolean): Variable[] =>
  (vars ?? []).map((v) => (v.secret && !keep ? { ...v, value: '' } : { ...v }))

const envCopy = (e: Environment, keep: boolean): Environment => ({ ...e, variables: blankSecrets(e.variables, keep) })

// The cookies an example's send carried are session values of this computer's jar, like the
// tokens: they stay here.
const noCookies = (examples: Example[] | undefined) => examples?.map(({ sentCookies: _, ...rest }) => rest)

const itemCopy = (item: Item): Item =>
  item.kind === 'folder'
    ? { ...item, auth: noTokens(item.auth), items: item.items.map(itemCopy) }
    : { ...item, auth: noTokens(item.auth), ...(item.examples ? { examples: noCookies(item.examples) } : {}) }

/** A collection as it is written to its file: no OAuth 2.0 tokens or recorded cookies
 * anywhere, and secret values emptied unless `keepSecrets`. */
export function collectionForFile(c: Collection, keepSecrets: boolean): Collection {
  return {
    ...c,
    auth: noTokens(c.auth),
    variables: blankSecrets(c.variables, keepSecrets),
    items: c.items.map(itemCopy),
    ...(c.environments ? { environments: c.environments.map((e) => envCopy(e, keepSecrets)) } : {}),
  }
}

/** The own export writer (loaded with the interchange code). */
export type ExportWriter = (workspace: Workspace, collections: readonly Collection[], globals: boolean) => string

/** Without the export time stamp's line, so that unchanged content gives an identical file. */
export const withoutExportedAt = (text: string) => text.replace(/^ *"exportedAt": *"[^"\n]*",?\n/m, '')

/** The text of a collection's file. */
export function collectionFileText(write: ExportWriter, workspace: Workspace, c: Collection, keepSecrets: boolean): string {
  const one = collectionForFile(c, keepSecrets)
  return withoutExportedAt(write({ ...workspace, collections: [one], environments: [], globals: [] }, [one], false))
}

/** The text of the environments file. */
export function environmentsFileText(write: ExportWriter, workspace: Workspace, keepSecrets: boolean): string {
  const ws = {
    ...workspace,
    collections: [],
    environments: workspace.environments.map((e) => envCopy(e, keepSecrets)),
    globals: blankSecrets(workspace.globals, keepSecrets),
  }
  return withoutExportedAt(write(ws, [], true))
}

// ------------------------------------------------------------------------------------------
// Talking to the repository

/** Where in the repository. */
export interface Place {
  repo: Repository
  /** The Branch field, trimmed ("" for the default branch). */
  branch: string
  defaultBranch: string
  /** Normalised. */
  folder: string
}

/** A file of the folder's listing. */
export interface ListedFile {
  name: string
  path: string
  sha: string
}

const effectiveBranch = (p: Place) => p.branch || p.defaultBranch

/** The files of the folder (none when it does not exist). */
export async function listFolder(call: GithubCall, p: Place): Promise<ListedFile[]> {
  const full = `${p.repo.owner}/${p.repo.name}`
  if (p.branch) {
    const reply = await call('GET', `${repoPath(p.repo)}/branches/${encodeURIComponent(p.branch)}`)
    if (reply.status === 404)
      throw new Error(
        `The branch “${p.branch}” doesn’t exist in ${full}. Leave Branch empty to use the default branch (${p.defaultBranch || 'main'}).`,
      )
  }
  const reply = await call('GET', `${contentsPath(p.repo, p.folder)}?ref=${encodeURIComponent(effectiveBranch(p))}`)
  if (reply.status === 404) return []
  if (reply.status !== 200) throw new Error(githubErrorText('Reading the folder', reply))
  if (!Array.isArray(reply.body)) throw new Error(`“${p.folder}” is a file in ${full}, not a folder. Choose another folder.`)
  return reply.body
    .map(obj)
    .filter((e) => e.type === 'file')
    .map((e) => ({ name: String(e.name ?? ''), path: String(e.path ?? ''), sha: String(e.sha ?? '') }))
}

/** A file the save writes. */
export interface PlannedFile {
  name: string
  text: string
  /** For a collection's file. */
  collectionId?: string
}

/** What a save did. */
export interface SaveCounts {
  saved: number
  unchanged: number
  renamed: number
}

/**
 * Writes the planned files that changed (compared by git blob hash with the listing), and
 * removes the old file of each renamed collection. A failure throws, saying how many files were
 * already saved.
 */
export async function saveFiles(
  call: GithubCall,
  p: Place,
  planned: readonly PlannedFile[],
  message: string,
  progress: (busy: string) => void,
): Promise<SaveCounts> {
  const counts: SaveCounts = { saved: 0, unchanged: 0, renamed: 0 }
  const branch = effectiveBranch(p)
  const inFolder = (name: string) => (p.folder ? `${p.folder}/${name}` : name)
  try {
    progress('Reading the repository…')
    const listing = await listFolder(call, p)
    for (const [k, file] of planned.entries()) {
      progress(`Saving ${k + 1} of ${planned.length}: ${file.name}`)
      const existing = listing.find((f) => f.name === file.name)
      if (existing && existing.sha === (await gitBlobSha(file.text))) {
        counts.unchanged++
      } else {
        const body: Obj = { message, content: base64Utf8(file.text), branch }
        if (existing) body.sha = existing.sha
        const reply = await call('PUT', contentsPath(p.repo, inFolder(file.name)), body)
        if (reply.status !== 200 && reply.status !== 201) throw new Error(githubErrorText(`Saving ${file.name}`, reply))
        counts.saved++
      }
      if (file.collectionId === undefined) continue
      for (const old of listing.filter((f) => fileIdOf(f.name) === file.collectionId && f.name !== file.name)) {
        const reply = await call('DELETE', contentsPath(p.repo, old.path), { message, sha: old.sha, branch })
        if (reply.status !== 200) throw new Error(githubErrorText(`Removing the old file ${old.name}`, reply))
        counts.renamed++
      }
    }
    return counts
  } catch (e) {
    const before = counts.saved ? ` (${counts.saved} file${counts.saved === 1 ? ' was' : 's were'} saved before this)` : ''
    throw new Error(errorText(e) + before)
  }
}

/** Reads every program file of the folder into one import ("GitHub"). `detect` is the import
 * detector; it only reads the files, so nothing in them runs. */
export async function loadFiles(
  call: GithubCall,
  p: Place,
  detect: (text: string) => ImportResult,
  progress: (busy: string) => void,
): Promise<ImportResult> {
  progress('Reading the repository…')
  const files = (await listFolder(call, p)).filter((f) => f.name.endsWith(fileEnding))
  if (files.length === 0)
    throw new Error(
      `There are no Zembra files in ${p.folder ? `“${p.folder}” in ` : ''}${p.repo.owner}/${p.repo.name}${p.branch ? ` (${p.branch})` : ''} yet. Save some collections first.`,
    )
  const result: ImportResult = { format: 'GitHub', collections: [], environments: [], globals: [] }
  for (const [k, file] of files.entries()) {
    progress(`Loading ${k + 1} of ${files.length}: ${file.name}`)
    const reply = await call('GET', `${repoPath(p.repo)}/git/blobs/${encodeURIComponent(file.sha)}`)
    if (reply.status !== 200) throw new Error(githubErrorText(`Loading ${file.name}`, reply))
    let read: ImportResult
    try {
      const content = obj(reply.body).content
      read = detect(utf8OfBase64(typeof content === 'string' ? content : ''))
    } catch (e) {
      throw new Error(`${file.name} isn’t a Zembra file: ${errorText(e)}`)
    }
    result.collections.push(...read.collections)
    result.environments.push(...read.environments)
    result.globals.push(...read.globals)
  }
  return result
}

const restoreVars = (loaded: readonly Variable[], local: readonly Variable[] | undefined): Variable[] =>
  loaded.map((v) => {
    if (!v.secret || v.value !== '') return v
    const mine = local?.find((l) => l.key === v.key)
    return mine ? { ...v, value: mine.value } : v
  })

const restoreEnvs = (loaded: readonly Environment[], local: readonly Environment[] | undefined): Environment[] =>
  loaded.map((e) => {
    const mine = local?.find((l) => l.id === e.id) ?? local?.find((l) => l.name === e.name)
    return mine ? { ...e, variables: restoreVars(e.variables, mine.variables) } : e
  })

/** The loaded records with each empty secret value taken from this computer's variable of the
 * same key: collections matched by id, their environments and the global ones by id, else by
 * name, and the globals by key. */
export function restoreSecrets(result: ImportResult, workspace: Workspace): ImportResult {
  return {
    ...result,
    collections: result.collections.map((c) => {
      const mine = workspace.collections.find((l) => l.id === c.id)
      if (!mine) return c
      return {
        ...c,
        variables: restoreVars(c.variables ?? [], mine.variables),
        ...(c.environments ? { environments: restoreEnvs(c.environments, mine.environments) } : {}),
      }
    }),
    environments: restoreEnvs(result.environments, workspace.environments),
    globals: restoreVars(result.globals, workspace.globals),
  }
}

/** The number of secret variables the save would write: the selected collections' own and
 * their environments', and with `environments` the global environments' and the globals. */
export function secretCount(workspace: Workspace, selected: ReadonlySet<string>, environments: boolean): number {
  const count = (vars: readonly Variable[] | undefined) => (vars ?? []).filter((v) => v.secret).length
  let n = 0
  for (const c of workspace.collections) {
    if (!selected.has(c.id)) continue
    n += count(c.variables)
    for (const e of c.environments ?? []) n += count(e.variables)
  }
  if (environments) {
    for (const e of workspace.environments) n += count(e.variables)
    n += count(workspace.globals)
  }
  return n
}

/** The window's GitHub conversation over the native commands. A token is only passed through:
 * a typed one goes to the native side as an argument, null means the one saved in the
 * credential store. Calls reject with the command's error text. */
export interface GithubLink {
  /** The masked saved token, or null (also when the store cannot be read). */
  tokenStatus: () => Promise<string | null>
  tokenSave: (token: string) => Promise<void>
  /** Deletes the saved token; failures are ignored. */
  tokenDelete: () => Promise<void>
  /** One call of the GitHub routes the native side allows, with the `verifyTls` setting. */
  request: (method: string, path: string, body: JsonValue | undefined, token: string | null) => Promise<GithubReply>
}

/** The GitHub conversation over `api`, reading the `verifyTls` setting at each call. */
export function githubLink(
  api: Pick<Api, 'githubTokenStatus' | 'githubTokenSave' | 'githubTokenDelete' | 'githubRequest'>,
  verifyTls: () => boolean,
): GithubLink {
  return {
    tokenStatus: () => api.githubTokenStatus().catch(() => null),
    tokenSave: async (token) => {
      await api.githubTokenSave(token)
    },
    tokenDelete: () => api.githubTokenDelete().then(() => undefined, () => undefined),
    request: (method, path, body, token) => api.githubRequest(method, path, body, token, verifyTls()),
  }
}
