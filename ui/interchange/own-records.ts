// The records of an own export as read from a file, made whole: a member that is missing or
// of another type takes its default, so everything that walks the records (the tree, sending,
// the other export formats) can rely on it. Members that are there and of their type, and
// keys this version does not know, stay as they are.
import { environmentColors, newAuth, newBody } from '../model/factories'
import { newId } from '../model/ids'
import type {
  Auth,
  AuthType,
  Body,
  BodyMode,
  Collection,
  Environment,
  Example,
  Folder,
  ImportedFrom,
  Item,
  KeyValRow,
  MultipartRow,
  OAuth2Config,
  Request,
  Scripts,
  Variable,
} from '../model/records'
import { defaultOAuth2 } from '../send/oauth2'
import { isObject, type Json } from './json-object'

/** The objects of a list; anything else in it is dropped, and a member that is no list is empty. */
const objectsOf = (v: unknown): Json[] => (Array.isArray(v) ? v.filter(isObject) : [])
const textOr = (v: unknown, fallback: string) => (typeof v === 'string' ? v : fallback)
/** A text as it is, a number or boolean written out, anything else empty. */
const valueText = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' || typeof v === 'boolean' ? String(v) : '')
const numberOr = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback)
const oneOf = <T extends string>(v: unknown, allowed: readonly T[], fallback: T): T =>
  allowed.includes(v as T) ? (v as T) : fallback

const authTypes: readonly AuthType[] = ['inherit', 'none', 'basic', 'bearer', 'apikey', 'oauth2']
const bodyModes: readonly BodyMode[] = ['none', 'json', 'text', 'xml', 'html', 'form', 'multipart', 'graphql', 'binary']

function row(r: Json): KeyValRow {
  return {
    ...r,
    id: textOr(r.id, newId()),
    key: valueText(r.key),
    value: valueText(r.value),
    enabled: typeof r.enabled === 'boolean' ? r.enabled : true,
  }
}
const rows = (v: unknown): KeyValRow[] => objectsOf(v).map(row)
/** Variables keep their `secret` flag with the rest of the row. */
const variables = (v: unknown): Variable[] => rows(v)

function multipartRow(r: Json): MultipartRow {
  return { ...row(r), kind: r.kind === 'file' ? 'file' : 'text' }
}

/** The stored OAuth 2.0 keys whose value has the default's type; unknown keys stay. */
function oauth2(v: unknown): Partial<OAuth2Config> | undefined {
  if (!isObject(v)) return undefined
  const defaults: Json = { ...defaultOAuth2() }
  return Object.fromEntries(
    Object.entries(v).filter(([key, value]) => !Object.hasOwn(defaults, key) || typeof value === typeof defaults[key]),
  )
}

function auth(v: unknown, fallback: AuthType): Auth {
  const a = isObject(v) ? v : {}
  const out: Auth = {
    ...newAuth(),
    ...a,
    type: oneOf(a.type, authTypes, fallback),
    username: textOr(a.username, ''),
    password: textOr(a.password, ''),
    token: textOr(a.token, ''),
    prefix: textOr(a.prefix, 'Bearer'),
    key: textOr(a.key, ''),
    value: textOr(a.value, ''),
    addTo: a.addTo === 'query' ? 'query' : 'header',
  }
  const config = oauth2(a.oauth2)
  if (config) out.oauth2 = config
  else delete out.oauth2
  return out
}

function body(v: unknown): Body {
  const b = isObject(v) ? v : {}
  const graphql = isObject(b.graphql) ? b.graphql : {}
  return {
    ...newBody(),
    ...b,
    mode: oneOf(b.mode, bodyModes, 'none'),
    raw: textOr(b.raw, ''),
    form: rows(b.form),
    multipart: objectsOf(b.multipart).map(multipartRow),
    graphql: { ...graphql, query: textOr(graphql.query, ''), variables: textOr(graphql.variables, '') },
    binaryPath: textOr(b.binaryPath, ''),
  }
}

/** The script texts that are texts; undefined when neither is. */
function scripts(v: unknown): Scripts | undefined {
  if (!isObject(v)) return undefined
  const out: Scripts = {}
  if (typeof v.pre === 'string') out.pre = v.pre
  if (typeof v.post === 'string') out.post = v.post
  return out.pre !== undefined || out.post !== undefined ? out : undefined
}

/** Header pairs: lists of two texts; anything else is dropped. */
const pairs = (v: unknown): Array<[string, string]> =>
  (Array.isArray(v) ? v : []).filter(Array.isArray).map((p): [string, string] => [valueText(p[0]), valueText(p[1])])

function example(e: Json): Example {
  const out: Example = {
    ...e,
    id: textOr(e.id, newId()),
    name: textOr(e.name, 'Example'),
    status: numberOr(e.status, 0),
    statusText: textOr(e.statusText, ''),
    headers: pairs(e.headers),
    body: textOr(e.body, ''),
    contentType: textOr(e.contentType, ''),
    savedAt: numberOr(e.savedAt, 0),
  }
  if (isObject(e.request))
    out.request = {
      ...e.request,
      method: textOr(e.request.method, 'GET'),
      url: textOr(e.request.url, ''),
      headers: pairs(e.request.headers),
      body: textOr(e.request.body, ''),
    }
  else delete out.request
  if (Array.isArray(e.sentCookies)) out.sentCookies = pairs(e.sentCookies)
  else delete out.sentCookies
  return out
}

/** An import mark that names its source and record; anything else is no mark, since two
 * marks without them would match each other. */
const importedFrom = (v: unknown): ImportedFrom | undefined =>
  isObject(v) && typeof v.source === 'string' && typeof v.id === 'string' ? (v as unknown as ImportedFrom) : undefined

/** Sets or removes an optional member. */
function setOptional<T extends object, K extends keyof T>(record: T, key: K, value: T[K] | undefined): T {
  if (value === undefined) delete record[key]
  else record[key] = value
  return record
}

function request(r: Json): Request {
  const out: Request = {
    ...r,
    id: textOr(r.id, newId()),
    kind: 'request',
    name: textOr(r.name, 'Request'),
    method: textOr(r.method, 'GET'),
    url: textOr(r.url, ''),
    params: rows(r.params),
    headers: rows(r.headers),
    body: body(r.body),
    auth: auth(r.auth, 'inherit'),
    description: textOr(r.description, ''),
  }
  setOptional(out, 'scripts', scripts(r.scripts))
  setOptional(out, 'examples', r.examples === undefined ? undefined : objectsOf(r.examples).map(example))
  if (out.protocol !== 'mcp') return out
  const mcp = isObject(r.mcp) ? r.mcp : {}
  out.mcp = {
    ...mcp,
    transport: oneOf(mcp.transport, ['http', 'sse', 'stdio'], 'http'),
    command: textOr(mcp.command, ''),
    env: variables(mcp.env),
    cwd: textOr(mcp.cwd, ''),
  }
  return out
}

function folder(f: Json): Folder {
  const out: Folder = {
    ...f,
    id: textOr(f.id, newId()),
    kind: 'folder',
    name: textOr(f.name, 'Folder'),
    description: textOr(f.description, ''),
    auth: auth(f.auth, 'inherit'),
    headers: rows(f.headers),
    items: items(f.items),
  }
  return setOptional(out, 'scripts', scripts(f.scripts))
}

/** A folder is what says it is one; anything else in an item list is a request. */
function items(v: unknown): Item[] {
  return objectsOf(v).map((i) => (i.kind === 'folder' ? folder(i) : request(i)))
}

/** An environment with its id, name, colour and variables. */
export function ownEnvironment(e: Json): Environment {
  const out: Environment = {
    ...e,
    id: textOr(e.id, newId()),
    name: textOr(e.name, 'Environment'),
    color: textOr(e.color, environmentColors[0]),
    variables: variables(e.variables),
  }
  return setOptional(out, 'importedFrom', importedFrom(e.importedFrom))
}

/** A collection with every member its tree, sending and the exports read. */
export function ownCollection(c: Json): Collection {
  const out: Collection = {
    ...c,
    id: textOr(c.id, newId()),
    kind: 'collection',
    name: textOr(c.name, 'Imported Collection'),
    description: textOr(c.description, ''),
    variables: variables(c.variables),
    auth: auth(c.auth, 'none'),
    headers: rows(c.headers),
    items: items(c.items),
  }
  setOptional(out, 'scripts', scripts(c.scripts))
  setOptional(out, 'environments', c.environments === undefined ? undefined : objectsOf(c.environments).map(ownEnvironment))
  setOptional(out, 'importedFrom', importedFrom(c.importedFrom))
  const active = c.activeEnvironmentId
  return setOptional(out, 'activeEnvironmentId', typeof active === 'string' || active === null ? active : undefined)
}

/** The rows of a variables list (the globals). */
export const ownVariables = variables
