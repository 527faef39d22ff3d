// Postman documents: collections (v2.0 and v2.1) and environment and globals files read into
// workspace records, and collections written as Collection v2.1. Reading never fails on a
// missing or odd member: it takes the default instead.
import { newAuth, newBody, newCollection, newEnvironment, newFolder, newMultipartRow, newRequest, newRow } from '../model/factories'
import { newId } from '../model/ids'
import type { ImportResult } from '../model/import-result'
import { paramsFromUrl, parseQuery, splitUrl } from '../model/query-params'
import type {
  Auth,
  Body,
  Collection,
  Example,
  Folder,
  Item,
  KeyValRow,
  MultipartRow,
  OAuth2Config,
  PostmanBehavior,
  Request,
  Scripts,
  Variable,
} from '../model/records'
import { activeCollectionEnvironment, addRowsToMap, referencedVariables, resolveVariables, type VariableMap } from '../model/variables'
import { defaultOAuth2, oauth2Of } from '../send/oauth2'
import { enabledRows, mergeHeaderLevels, pickOperationName } from '../send/prepare'
import { exportWarning, type ExportLoss, type FromOutside } from './export-warnings'
import { authNotImported, isLostAuthType, placesByKind } from './import-warnings'
import { isObject, type Json } from './json-object'
import { importedMethod } from './method'

/** The Collection v2.1 schema, written into `info` and sought by the import detector. */
export const postmanCollectionSchema = 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json'

const asObject = (v: unknown): Json => (isObject(v) ? v : {})
const asList = (v: unknown): unknown[] => (Array.isArray(v) ? v : [])
/** Text as it is; anything else is empty. */
const asText = (v: unknown): string => (typeof v === 'string' ? v : '')
/** Text as it is, numbers and booleans written out, nothing as empty, the rest as JSON. */
function valueText(v: unknown): string {
  if (typeof v === 'string') return v
  if (typeof v === 'number' || typeof v === 'boolean') return String(v)
  if (v === undefined || v === null) return ''
  return JSON.stringify(v) ?? ''
}
/** A key: text as it is, a number or boolean written out, anything else empty. */
const keyText = (v: unknown): string => (typeof v === 'string' || typeof v === 'number' || typeof v === 'boolean' ? String(v) : '')
const textOr = (v: unknown, fallback: string) => (typeof v === 'string' && v !== '' ? v : fallback)
/** A description: text, or an object whose `content` is the text. */
const descriptionOf = (v: unknown): string => (typeof v === 'string' ? v : asText(asObject(v).content))

// ---------------------------------------------------------------------------------------------
// Reading

/** A header, urlencoded field or disabled query entry as a row. */
function readRow(entry: unknown): KeyValRow {
  const e = asObject(entry)
  const row = newRow(keyText(e.key), asText(e.value), e.disabled !== true)
  if (typeof e.description === 'string') row.description = e.description
  return row
}

/** Collection variables and environment values; entries with a blank key are dropped. */
function readVariables(list: unknown): Variable[] {
  if (!Array.isArray(list)) return []
  const out: Variable[] = []
  for (const entry of list) {
    const e = asObject(entry)
    const key = [e.key, e.id, e.name].find((k) => typeof k === 'string' && k !== '') as string | undefined
    if (key === undefined || key.trim() === '') continue
    const variable: Variable = newRow(key, valueText(e.value), e.enabled !== false && e.disabled !== true)
    if (e.type === 'secret') variable.secret = true
    if (typeof e.description === 'string' && e.description !== '') variable.description = e.description
    out.push(variable)
  }
  return out
}

/** An auth parameter by name: v2.1 keeps a list of `key`/`value` entries, v2.0 an object. */
function authParam(params: unknown, name: string): string {
  if (Array.isArray(params)) return asText(asObject(params.find((p) => asObject(p).key === name)).value)
  return asText(asObject(params)[name])
}

// Postman's grant types by name, as this program's; any other is an authorization code grant.
const postmanGrants = new Map([
  ['client_credentials', 'client_credentials'],
  ['password_credentials', 'password'],
  ['implicit', 'implicit'],
])

function readOAuth2(params: unknown): OAuth2Config {
  const p = (name: string) => authParam(params, name)
  const grantType = p('grant_type')
  const accessToken = p('accessToken')
  const config: OAuth2Config = {
    ...defaultOAuth2(),
    grant: postmanGrants.get(grantType) ?? 'authorization_code',
    authUrl: p('authUrl'),
    tokenUrl: p('accessTokenUrl'),
    clientId: p('clientId'),
    clientSecret: p('clientSecret'),
    scope: p('scope'),
    state: p('state'),
    username: p('username'),
    password: p('password'),
    redirectUri: p('redirect_uri') || defaultOAuth2().redirectUri,
    pkce: grantType === 'authorization_code_with_pkce',
    pkceMethod: p('challengeAlgorithm') === 'plain' ? 'plain' : 'S256',
    clientAuth: p('client_authentication') === 'body' ? 'body' : 'header',
    addTo: p('addTokenTo') === 'queryParams' ? 'query' : 'header',
    headerPrefix: p('headerPrefix') || 'Bearer',
    accessToken,
    tokenType: accessToken !== '' ? 'Bearer' : '',
  }
  if (Array.isArray(params)) {
    const extra = asObject(params.find((e) => ['tokenRequestParams', 'authRequestParams'].includes(asObject(e).key as string)))
    if (Array.isArray(extra.value)) config.audience = asText(asObject(extra.value.find((e) => asObject(e).key === 'audience')).value)
  }
  return config
}

/** A Postman auth; `fallback` stands for an absent auth or a type this program does not know,
 * whose name goes to `dropped`. */
function readAuth(value: unknown, fallback: 'none' | 'inherit', dropped: (type: string) => void): Auth {
  if (!isObject(value)) return newAuth(fallback)
  const type = value.type
  const params = typeof type === 'string' && Object.hasOwn(value, type) ? value[type] : undefined
  const p = (name: string) => authParam(params, name)
  switch (type) {
    case 'noauth':
      return newAuth('none')
    case 'basic':
      return { ...newAuth('basic'), username: p('username'), password: p('password') }
    case 'bearer':
      return { ...newAuth('bearer'), token: p('token') }
    case 'apikey':
      return { ...newAuth('apikey'), key: p('key'), value: p('value'), addTo: p('in') === 'query' ? 'query' : 'header' }
    case 'oauth2':
      return { ...newAuth('oauth2'), oauth2: readOAuth2(params) }
    default:
      if (isLostAuthType(type)) dropped(type)
      return newAuth(fallback)
  }
}

/** The path variables of a Postman URL object that are put in: `variable` entries with a key or
 * id, a value that is not empty, and not disabled. Any other leaves its ":name" segment as
 * written, as Postman's runner does for an empty one, where putting it in would erase the
 * segment and the variable's name with it. */
function pathVariables(url: Json): Map<string, string> {
  const vars = new Map<string, string>()
  for (const entry of asList(url.variable).map(asObject)) {
    const key = keyText(entry.key ?? entry.id)
    const value = valueText(entry.value)
    if (key !== '' && value !== '' && entry.disabled !== true) vars.set(key, value)
  }
  return vars
}

/** The URL with each whole path segment ":name" that names a path variable replaced by its value,
 * as Postman sends it. */
function withPathVariables(url: string, vars: Map<string, string>): string {
  if (vars.size === 0) return url
  const scheme = url.indexOf('://')
  const pathAt = url.indexOf('/', scheme < 0 ? 0 : scheme + 3)
  if (pathAt < 0) return url
  const endAt = url.slice(pathAt).search(/[?#]/)
  const end = endAt < 0 ? url.length : pathAt + endAt
  const path = url
    .slice(pathAt, end)
    .split('/')
    .map((segment) => (segment.startsWith(':') && vars.has(segment.slice(1)) ? vars.get(segment.slice(1))! : segment))
    .join('/')
  return url.slice(0, pathAt) + path + url.slice(end)
}

/** A query key or value as it stands in a URL: a "#" or "&" of its own would end the query or
 * the pair, so they are percent-encoded as Postman sends them; variable references stay whole. */
const queryText = (text: string) =>
  text
    .split(/(\{\{[^{}]*\}\})/)
    .map((part, i) => (i % 2 === 1 ? part : part.replaceAll('#', '%23').replaceAll('&', '%26')))
    .join('')

/** The URL a Postman URL object's parts make (the hash left out): what Postman sends. */
function structuredUrl(url: Json): string {
  const joined = (v: unknown, separator: string) => (Array.isArray(v) ? v.map(valueText).join(separator) : asText(v))
  let text = ''
  if (typeof url.protocol === 'string' && url.protocol !== '') text += `${url.protocol}://`
  // Credentials in the URL: Postman sends them as Basic authentication, and so does the engine.
  const auth = asObject(url.auth)
  const user = valueText(auth.user)
  const password = valueText(auth.password)
  if (user !== '' || password !== '') text += `${user}${password !== '' ? `:${password}` : ''}@`
  text += joined(url.host, '.')
  // Without its port the URL would name another server.
  const port = valueText(url.port)
  if (port !== '') text += `:${port}`
  // Postman writes a path text with or without its leading "/".
  const hasPath = Array.isArray(url.path) ? url.path.length > 0 : asText(url.path) !== ''
  if (hasPath) text += `/${Array.isArray(url.path) ? joined(url.path, '/') : asText(url.path).replace(/^\//, '')}`
  // A query entry whose value is null is the key alone ("?a"); an empty value is "a=".
  const query = asList(url.query)
    .map(asObject)
    .filter((q) => q.disabled !== true)
    .map((q) => (q.value === null ? queryText(keyText(q.key)) : `${queryText(keyText(q.key))}=${queryText(asText(q.value))}`))
  if (query.length > 0) text += `?${query.join('&')}`
  return text
}

/**
 * The URL text of a Postman URL: a text, or an object. Postman sends an object's parts, not its
 * `raw`: when the object has a host and its parts make another URL than `raw` (without the
 * hash), the parts win; else `raw`, else the parts. Path variables (`:name` segments with a value
 * in `variable`) are put in, as Postman sends them; a segment without one stays ":name".
 */
function readUrl(url: unknown): string {
  if (typeof url === 'string') return url
  if (!isObject(url)) return ''
  const vars = pathVariables(url)
  const raw = typeof url.raw === 'string' ? url.raw : ''
  const hasHost = Array.isArray(url.host) ? url.host.length > 0 : asText(url.host) !== ''
  const parts = structuredUrl(url)
  const rawWithoutHash = raw.replace(/#.*$/s, '')
  const sameAsRaw = (text: string) => text === rawWithoutHash || `http://${text}` === rawWithoutHash || text === `http://${rawWithoutHash}`
  if (raw !== '' && (!hasHost || sameAsRaw(parts))) return withPathVariables(raw, vars)
  return withPathVariables(parts, vars)
}

function readBody(value: unknown): Body {
  const body = newBody()
  if (!isObject(value) || value.disabled === true) return body
  switch (value.mode) {
    case 'raw': {
      body.raw = asText(value.raw)
      const language = asObject(asObject(value.options).raw).language
      if (language === 'json' || language === 'xml' || language === 'html') body.mode = language
      else body.mode = /^\s*[[{]/.test(body.raw) ? 'json' : 'text'
      break
    }
    case 'urlencoded':
      body.mode = 'form'
      body.form = asList(value.urlencoded).map(readRow)
      break
    case 'formdata':
      body.mode = 'multipart'
      body.multipart = asList(value.formdata).map((entry) => {
        const e = asObject(entry)
        const row: MultipartRow =
          e.type === 'file'
            ? newMultipartRow(keyText(e.key), Array.isArray(e.src) ? valueText(e.src[0]) : asText(e.src), 'file')
            : newMultipartRow(keyText(e.key), asText(e.value), 'text')
        row.enabled = e.disabled !== true
        if (typeof e.contentType === 'string' && e.contentType !== '') row.contentType = e.contentType
        return row
      })
      break
    case 'graphql': {
      const graphql = asObject(value.graphql)
      body.mode = 'graphql'
      body.graphql = { query: asText(graphql.query), variables: asText(graphql.variables) }
      if (typeof graphql.operationName === 'string' && graphql.operationName !== '') body.graphql.operationName = graphql.operationName
      break
    }
    case 'file':
      body.mode = 'binary'
      body.binaryPath = asText(asObject(value.file).src)
      break
  }
  return body
}

/** The pre-request and post-response scripts of an `event` list (or of one event written without
 * its list); undefined when both are empty. */
function readScripts(events: unknown): Scripts | undefined {
  const list = isObject(events) ? [events] : asList(events)
  const scriptOf = (listen: string) =>
    list
      .map(asObject)
      .filter((e) => e.listen === listen && e.disabled !== true)
      .map((e) => {
        const exec = asObject(e.script).exec
        return Array.isArray(exec) ? exec.map(valueText).join('\n') : asText(exec)
      })
      .filter((text) => text.trim() !== '')
      .join('\n\n')
  const pre = scriptOf('prerequest')
  const post = scriptOf('test')
  if (pre === '' && post === '') return undefined
  return { ...(pre !== '' ? { pre } : {}), ...(post !== '' ? { post } : {}) }
}

/** The methods whose body Postman leaves out unless the request's behaviour says to keep it. */
const bodyPrunedMethods = new Set(['GET', 'COPY', 'HEAD', 'PURGE', 'UNLOCK'])

/** An entry's `protocolProfileBehavior`, copied, or undefined when it has none. */
const readBehavior = (entry: Json): PostmanBehavior | undefined =>
  isObject(entry.protocolProfileBehavior) ? structuredClone(entry.protocolProfileBehavior) : undefined

/** A `request` member as an object: a text is a GET of that URL. */
const requestObject = (value: unknown): Json => (typeof value === 'string' ? { method: 'GET', url: value } : asObject(value))
const methodOf = (request: Json) => importedMethod(textOr(request.method, 'GET'))
const headerPairs = (list: unknown): Array<[string, string]> =>
  asList(list)
    .map(asObject)
    .map((h) => [keyText(h.key), asText(h.value)])

function readExample(entry: unknown): Example {
  const e = asObject(entry)
  const headers = headerPairs(e.header)
  const typeHeader = headers.find(([name]) => name.toLowerCase() === 'content-type')
  const example: Example = {
    id: newId(),
    name: textOr(e.name, 'Example'),
    status: typeof e.code === 'number' && Number.isFinite(e.code) ? e.code : 0,
    statusText: asText(e.status),
    headers,
    body: asText(e.body),
    contentType: typeHeader ? typeHeader[1] : e._postman_previewlanguage === 'json' ? 'application/json' : '',
    savedAt: Date.now(),
    // A response saved without its request has no snapshot; the writer stands the request in.
  }
  if (e.originalRequest !== undefined && e.originalRequest !== null) {
    const original = requestObject(e.originalRequest)
    example.request = {
      method: methodOf(original),
      url: readUrl(original.url),
      headers: headerPairs(original.header),
      body: asText(asObject(original.body).raw),
    }
  }
  return example
}

/** Called for each auth of a type this program does not know, with the path of names of the item
 * that held it ("Folder / Request"), or "the collection". */
type AuthDropped = (type: string, where: string) => void

function readRequest(entry: Json, folders: readonly string[], authDropped: AuthDropped): Request {
  const r = requestObject(entry.request)
  const name = textOr(entry.name, 'Request')
  const url = readUrl(r.url)
  const disabledQuery = isObject(r.url)
    ? asList(r.url.query)
        .filter((q) => asObject(q).disabled === true)
        .map(readRow)
    : []
  const request = newRequest({
    name,
    method: methodOf(r),
    url,
    params: [...paramsFromUrl(url, []), ...disabledQuery],
    headers: asList(r.header).map(readRow),
    body: readBody(r.body),
    auth: readAuth(r.auth, 'inherit', (type) => authDropped(type, [...folders, name].join(' / '))),
    description: descriptionOf(r.description),
  })
  const scripts = readScripts(entry.event)
  if (scripts) request.scripts = scripts
  const examples = asList(entry.response).map(readExample)
  if (examples.length > 0) request.examples = examples
  // A body that Postman leaves out stays in the request; an empty behaviour records that the
  // file asked for nothing, so the export does not ask Postman to send that body either.
  const behavior = readBehavior(entry) ?? (bodyPrunedMethods.has(request.method) && request.body.mode !== 'none' ? {} : undefined)
  if (behavior) request.postmanBehavior = behavior
  return request
}

function readItems(list: unknown, folders: readonly string[], authDropped: AuthDropped): Item[] {
  return asList(list).map((value) => {
    const entry = asObject(value)
    if (!Array.isArray(entry.item)) return readRequest(entry, folders, authDropped)
    const folder = newFolder(textOr(entry.name, 'Folder'))
    const path = [...folders, folder.name]
    folder.description = asText(entry.description)
    folder.auth = readAuth(entry.auth, 'inherit', (type) => authDropped(type, path.join(' / ')))
    folder.items = readItems(entry.item, path, authDropped)
    const scripts = readScripts(entry.event)
    if (scripts) folder.scripts = scripts
    const behavior = readBehavior(entry)
    if (behavior) folder.postmanBehavior = behavior
    return folder
  })
}

/**
 * A Postman collection (v2.0 or v2.1) as one collection with new ids. A collection whose auth
 * is absent or of an unknown type sends none: there is nothing above it to inherit from; a
 * folder or request with an unknown type inherits. One warning names every item whose auth
 * was not imported, grouped by type:
 * "Authentication not imported (digest): the collection; Folder / Request; (hawk): Other".
 */
export function readPostmanCollection(document: Json): ImportResult {
  const d = asObject(document)
  const info = asObject(d.info)
  const collection = newCollection(textOr(info.name, 'Imported Collection'))
  const droppedAuth = placesByKind()
  const authDropped: AuthDropped = (type, where) => droppedAuth.add(type, where)
  collection.description = descriptionOf(info.description)
  collection.variables = readVariables(d.variable)
  collection.auth = readAuth(d.auth, 'none', (type) => authDropped(type, 'the collection'))
  collection.items = readItems(d.item, [], authDropped)
  const scripts = readScripts(d.event)
  if (scripts) collection.scripts = scripts
  const behavior = readBehavior(d)
  if (behavior) collection.postmanBehavior = behavior
  const result: ImportResult = { format: 'Postman collection', collections: [collection], environments: [], globals: [] }
  const warning = droppedAuth.warning(authNotImported)
  if (warning !== null) result.warnings = [warning]
  return result
}

/** A Postman environment file as one environment, or a globals file as globals only. */
export function readPostmanEnvironment(document: Json): ImportResult {
  const d = asObject(document)
  const variables = readVariables(d.values)
  if (d._postman_variable_scope === 'globals') return { format: 'Postman globals', collections: [], environments: [], globals: variables }
  const environment = newEnvironment(textOr(d.name, 'Imported Environment'), 0)
  environment.variables = variables
  return { format: 'Postman environment', collections: [], environments: [environment], globals: [] }
}

// ---------------------------------------------------------------------------------------------
// Writing

/**
 * A Postman URL object for a URL text: `raw`, and the parts Postman's own runner and libraries
 * build the request from (they ignore `raw` in an object). The URL is cut at "#", "?", "://",
 * the first "/" and the last ":" of the host, as Postman cuts it, so that joining the parts
 * again gives the text back; variable references stay as they are.
 */
export function postmanUrl(raw: string): Json {
  let rest = raw
  const url: Json = { raw }
  const hashAt = indexOutsideVariables(rest, '#')
  const hash = hashAt < 0 ? undefined : rest.slice(hashAt + 1)
  if (hashAt >= 0) rest = rest.slice(0, hashAt)
  const queryAt = indexOutsideVariables(rest, '?')
  const query = queryAt < 0 ? undefined : rest.slice(queryAt + 1)
  if (queryAt >= 0) rest = rest.slice(0, queryAt)
  const protocolAt = indexOutsideVariables(rest, '://')
  if (protocolAt >= 0) {
    url.protocol = rest.slice(0, protocolAt)
    rest = rest.slice(protocolAt + 3)
  }
  const pathAt = indexOutsideVariables(rest, '/')
  const path = pathAt < 0 ? undefined : splitOutsideVariables(rest.slice(pathAt + 1), '/')
  if (pathAt >= 0) rest = rest.slice(0, pathAt)
  // Credentials end at the last "@" (a password may hold one); the user ends at the first ":".
  const authAt = lastIndexOutsideVariables(rest, '@')
  if (authAt >= 0) {
    const credentials = rest.slice(0, authAt)
    const colon = indexOutsideVariables(credentials, ':')
    url.auth = colon < 0 ? { user: credentials } : { user: credentials.slice(0, colon), password: credentials.slice(colon + 1) }
    rest = rest.slice(authAt + 1)
  }
  const portAt = lastIndexOutsideVariables(rest, ':')
  const port = portAt < 0 || rest.includes(']', portAt) ? undefined : rest.slice(portAt + 1)
  if (port !== undefined) rest = rest.slice(0, portAt)
  if (rest !== '') url.host = splitOutsideVariables(rest, '.')
  if (port !== undefined) url.port = port
  if (path !== undefined) url.path = path
  if (query !== undefined) {
    // A piece without "=" has no value at all, which Postman tells apart from an empty one.
    url.query = splitOutsideVariables(query, '&').map((piece) => {
      const eq = indexOutsideVariables(piece, '=')
      return eq < 0 ? { key: piece, value: null } : { key: piece.slice(0, eq), value: piece.slice(eq + 1) }
    })
  }
  if (hash !== undefined) url.hash = hash
  return url
}

/** The spans of the text that are variable references ("{{" to the next "}}"). */
function variableSpans(text: string): Array<[number, number]> {
  const spans: Array<[number, number]> = []
  for (const m of text.matchAll(/\{\{[^{}]*\}\}/g)) spans.push([m.index!, m.index! + m[0].length])
  return spans
}

/** Where `needle` first (or last) stands outside every variable reference, else -1: a "#", "&",
 * "/" or ":" in a variable's name is part of the name. */
function indexOutsideVariables(text: string, needle: string, last = false): number {
  const spans = variableSpans(text)
  const outside = (i: number) => !spans.some(([from, to]) => i + needle.length > from && i < to)
  let i = last ? text.lastIndexOf(needle) : text.indexOf(needle)
  while (i >= 0 && !outside(i)) i = last ? (i === 0 ? -1 : text.lastIndexOf(needle, i - 1)) : text.indexOf(needle, i + 1)
  return i
}
const lastIndexOutsideVariables = (text: string, needle: string) => indexOutsideVariables(text, needle, true)

/** The text split at each `separator` that stands outside the variable references. */
function splitOutsideVariables(text: string, separator: string): string[] {
  const out: string[] = []
  let rest = text
  for (let at = indexOutsideVariables(rest, separator); at >= 0; at = indexOutsideVariables(rest, separator)) {
    out.push(rest.slice(0, at))
    rest = rest.slice(at + separator.length)
  }
  out.push(rest)
  return out
}

const writeRow = (row: KeyValRow): Json => ({ key: row.key, value: row.value, ...(row.enabled ? {} : { disabled: true }) })
/** A header or form field: a row with its description, which Postman keeps on these. */
const writeDescribedRow = (row: KeyValRow): Json => ({
  ...writeRow(row),
  ...(row.description !== undefined && row.description.trim() !== '' ? { description: row.description } : {}),
})

function writeFormDataRow(row: MultipartRow): Json {
  const content = row.kind === 'file' ? { type: 'file', src: row.value } : { type: 'text', value: row.value }
  // Postman sends a part's own content type as the send does.
  const contentType = row.contentType?.trim() ? { contentType: row.contentType } : {}
  return { key: row.key, ...content, ...contentType, ...(row.enabled ? {} : { disabled: true }) }
}

/** The oauth2 parameters in Postman's order, empty ones left out; tokens are never written, but an
 * access token that is a variable reference is. */
function oauth2Params(auth: Auth): Json[] {
  const c = oauth2Of(auth)
  const grantType =
    c.grant === 'client_credentials'
      ? 'client_credentials'
      : c.grant === 'password'
        ? 'password_credentials'
        : c.grant === 'implicit'
          ? 'implicit'
          : c.pkce
            ? 'authorization_code_with_pkce'
            : 'authorization_code'
  const params: Array<[string, unknown]> = [
    ['grant_type', grantType],
    ['authUrl', c.authUrl],
    ['accessTokenUrl', c.tokenUrl],
    ['clientId', c.clientId],
    ['clientSecret', c.clientSecret],
    ['scope', c.scope],
    ['redirect_uri', c.redirectUri],
    ['state', c.state],
    ['challengeAlgorithm', c.pkceMethod],
    ['client_authentication', c.clientAuth === 'body' ? 'body' : 'header'],
    ['username', c.username],
    ['password', c.password],
    ['addTokenTo', c.addTo === 'query' ? 'queryParams' : 'header'],
    ['headerPrefix', c.headerPrefix],
  ]
  // A token that is only a variable reference is no secret: it names where the token lives.
  if (/^\s*\{\{[^{}]+\}\}\s*$/.test(c.accessToken)) params.push(['accessToken', c.accessToken])
  if (c.audience !== '')
    params.push(['tokenRequestParams', [{ key: 'audience', value: c.audience, enabled: true, send_as: 'request_body' }]])
  return params
    .filter(([, value]) => value !== '')
    .map(([key, value]) => ({ key, value, type: typeof value === 'string' ? 'string' : 'any' }))
}

/**
 * The Authorization value a bearer auth sends when its prefix is not "Bearer", which is the only
 * prefix Postman's bearer auth sends: the prefix and the token, or the token alone under a blank
 * prefix. Null for any other auth, and for a token that is empty (no header is sent then).
 */
function customBearerValue(auth: Auth): string | null {
  if (auth.type !== 'bearer' || auth.token === '') return null
  const prefix = auth.prefix.trim()
  if (prefix === 'Bearer') return null
  return prefix === '' ? auth.token : `${prefix} ${auth.token}`
}

/** The Postman auth, or undefined for "inherit" (which Postman expresses by leaving it out). A
 * bearer auth with another prefix than "Bearer" is written as none: its Authorization header
 * goes onto each request that sends it (`writeRequest`). */
function writeAuth(auth: Auth): Json | undefined {
  const entry = (key: string, value: string) => ({ key, value, type: 'string' })
  switch (auth.type) {
    case 'inherit':
      return undefined
    case 'none':
      return { type: 'noauth' }
    case 'basic':
      return { type: 'basic', basic: [entry('username', auth.username), entry('password', auth.password)] }
    case 'bearer':
      if (customBearerValue(auth) !== null) return { type: 'noauth' }
      return { type: 'bearer', bearer: [entry('token', auth.token)] }
    case 'apikey':
      return {
        type: 'apikey',
        apikey: [
          { key: 'key', value: auth.key },
          { key: 'value', value: auth.value },
          { key: 'in', value: auth.addTo === 'query' ? 'query' : 'header' },
        ],
      }
    case 'oauth2':
      return { type: 'oauth2', oauth2: oauth2Params(auth) }
  }
}

function writeBody(body: Body, operationName: string | undefined): Json | undefined {
  switch (body.mode) {
    case 'json':
    case 'text':
    case 'xml':
    case 'html':
      return { mode: 'raw', raw: body.raw, options: { raw: { language: body.mode } } }
    case 'form':
      return { mode: 'urlencoded', urlencoded: body.form.map(writeDescribedRow) }
    case 'multipart':
      return { mode: 'formdata', formdata: body.multipart.map(writeFormDataRow) }
    case 'graphql':
      // Postman's runner sends the operation name in the body, as the send does.
      return { mode: 'graphql', graphql: { query: body.graphql.query, ...(operationName !== undefined ? { operationName } : {}), variables: body.graphql.variables } }
    case 'binary':
      return { mode: 'file', file: { src: body.binaryPath } }
    case 'none':
      return undefined
  }
}

/** One event per script that is not blank; undefined when there is none. */
function writeEvents(scripts: Scripts | undefined): Json[] | undefined {
  const events: Json[] = []
  const add = (listen: string, text: string | undefined) => {
    if (text !== undefined && text.trim() !== '') events.push({ listen, script: { type: 'text/javascript', exec: text.split('\n') } })
  }
  add('prerequest', scripts?.pre)
  add('test', scripts?.post)
  return events.length > 0 ? events : undefined
}

function previewLanguage(contentType: string): string {
  const type = contentType.toLowerCase()
  return type.includes('json') ? 'json' : type.includes('html') ? 'html' : type.includes('xml') ? 'xml' : 'text'
}

const pairsToHeaders = (pairs: ReadonlyArray<readonly [string, string]>) => pairs.map(([key, value]) => ({ key, value }))

function writeExample(example: Example, request: Request): Json {
  // Examples saved before snapshots were kept have none: they stand for the request itself.
  const snapshot = example.request
  const originalRequest = snapshot
    ? {
        method: snapshot.method,
        header: pairsToHeaders(snapshot.headers ?? []),
        url: postmanUrl(snapshot.url),
        ...(snapshot.body ? { body: { mode: 'raw', raw: snapshot.body } } : {}),
      }
    : { method: request.method, header: [], url: postmanUrl(request.url) }
  return {
    name: example.name,
    originalRequest,
    status: example.statusText,
    code: example.status,
    _postman_previewlanguage: previewLanguage(example.contentType ?? ''),
    header: pairsToHeaders(example.headers ?? []),
    cookie: [],
    body: example.body,
  }
}

/** A behaviour as written: left out when there is none or it is empty. */
const writeBehavior = (behavior: PostmanBehavior | undefined) =>
  behavior !== undefined && Object.keys(behavior).length > 0 ? behavior : undefined

/** The behaviour of a request: the one its file gave, else, for a body that we send and Postman
 * would leave out (HEAD aside, whose body the engine never sends), the ask to keep it. */
function requestBehavior(request: Request, body: Json | undefined): PostmanBehavior | undefined {
  if (request.postmanBehavior !== undefined) return writeBehavior(request.postmanBehavior)
  const method = request.method.toUpperCase()
  return body !== undefined && method !== 'HEAD' && bodyPrunedMethods.has(method) ? { disableBodyPruning: true } : undefined
}

/** What the export takes from where the collection stands now, beyond the collection itself. */
export interface PostmanExportContext {
  /** The variables a send uses now (the globals, the collection's variables, the active
   * environments). The header rows of the collection, its folders and a request, and an API
   * key's name, are merged by the names these values give them, as a send merges them; the rows
   * keep their references as written. Default: the collection's own variables and its active
   * environment's. */
  vars?: VariableMap
  /** The operation each GraphQL request names, by request id (`postmanOperationNames`). */
  operationNames?: ReadonlyMap<string, string>
}

/** The variables of the collection alone: its own, then its active environment's. */
function collectionVariables(collection: Collection): VariableMap {
  const map: VariableMap = new Map()
  addRowsToMap(map, collection.variables)
  addRowsToMap(map, activeCollectionEnvironment(collection)?.variables)
  return map
}

/** What the writing of one collection goes by. */
interface Writer {
  /** A header row's name as a send compares it: trimmed, variables resolved. */
  nameOf: (row: KeyValRow) => string
  /** An API key's header name as a send puts it. */
  resolve: (text: string) => string
  operationNames: ReadonlyMap<string, string>
}

function writerOf(collection: Collection, context: PostmanExportContext): Writer {
  const vars = context.vars ?? collectionVariables(collection)
  const resolve = (text: string) => resolveVariables(text, vars)
  return { nameOf: (row) => resolve(row.key.trim()), resolve, operationNames: context.operationNames ?? new Map() }
}

/** What a request takes from the collection and folders above it. */
interface Inherited {
  /** The nearest auth that does not inherit; "inherit" when there is none. */
  auth: Auth
  /** The headers each container sends, outermost first: its enabled rows with a name. */
  headers: KeyValRow[][]
}

/** Whether the auth puts an Authorization header of its own, which a header the request sends
 * under that name replaces in our send, where Postman's auth replaces the header. */
const authorizationAuth = (auth: Auth) =>
  auth.type === 'basic' || auth.type === 'bearer' || (auth.type === 'oauth2' && oauth2Of(auth).addTo !== 'query')

/** The auth a request sends: its own, or the one it inherits. */
const effectiveOf = (request: Request, inherited: Inherited) => (request.auth.type === 'inherit' ? inherited.auth : request.auth)

/** The header rows the request sends of its own and its containers' (enabled, named), merged as
 * a send merges them: by the names their variables give them, an inner row replacing the outer
 * ones of its name in any letter case. */
const sentRows = (request: Request, inherited: Inherited, w: Writer) =>
  mergeHeaderLevels([...inherited.headers, enabledRows(request.headers)], w.nameOf)

/**
 * The request's header rows, after the collection's and folders' headers it sends (Postman's
 * containers hold no headers), and the Postman auth that sends what ours does. Names are
 * compared as the send compares them, with their variables resolved: a request's own row
 * `{{name}}` replaces an inherited row that its value names.
 * - A bearer auth with another prefix than "Bearer" (its own or inherited) becomes an
 *   Authorization header, since Postman's sends "Bearer".
 * - An auth that would put an Authorization header beside one the request sends is written as
 *   none, since ours then sends the header and Postman's would send the auth.
 * - An API key in a header that the request also sends a header of that name: our send sends
 *   both, where Postman's API-key auth replaces the header. The key is written as one more
 *   header row, under the name as the other row writes it (Postman sends one of two rows whose
 *   names differ in letter case only), with no auth.
 */
function writeHeadersAndAuth(request: Request, inherited: Inherited, w: Writer): { header: Json[]; auth: Json | undefined } {
  const own = enabledRows(request.headers)
  const sent = sentRows(request, inherited, w)
  // Of two rows sent whose names differ in letter case only, Postman sends the last alone; written
  // as the first names it, both go (a header's name has no letter case in HTTP).
  const firstNamed = new Map<string, string>()
  for (const row of sent) if (!firstNamed.has(w.nameOf(row).toLowerCase())) firstNamed.set(w.nameOf(row).toLowerCase(), row.key)
  const written = (row: KeyValRow): Json => {
    const json = writeDescribedRow(row)
    const first = sent.includes(row) ? firstNamed.get(w.nameOf(row).toLowerCase()) : undefined
    return first !== undefined && w.resolve(first.trim()) !== w.nameOf(row) ? { ...json, key: first } : json
  }
  const header = [...sent.filter((row) => !own.includes(row)), ...request.headers].map(written)
  const effective = effectiveOf(request, inherited)
  const sentNamed = (name: string) => sent.find((row) => w.nameOf(row).toLowerCase() === name.toLowerCase())
  if (sentNamed('authorization') && authorizationAuth(effective)) return { header, auth: { type: 'noauth' } }
  const custom = customBearerValue(effective)
  if (custom !== null) header.push({ key: 'Authorization', value: custom })
  if (effective.type === 'apikey' && effective.addTo === 'header' && effective.key.trim() !== '') {
    const clash = sentNamed(w.resolve(effective.key).trim())
    if (clash) {
      header.push({ key: clash.key.trim(), value: effective.value })
      return { header, auth: { type: 'noauth' } }
    }
  }
  return { header, auth: writeAuth(request.auth) }
}

/** What a container's items inherit: its own auth unless it inherits too, and its headers after
 * those of the containers above it. */
const passedDown = (container: Folder | Collection, above: Inherited): Inherited => ({
  auth: container.auth.type === 'inherit' ? above.auth : container.auth,
  headers: [...above.headers, enabledRows(container.headers)],
})

const nothingInherited = (): Inherited => ({ auth: newAuth('inherit'), headers: [] })

/** The query keys of the URL text, as written and percent-decoded. */
function queryKeys(url: string): Set<string> {
  const { query } = splitUrl(url)
  const written = query.split('&').map((piece) => piece.split('=')[0])
  return new Set([...written, ...parseQuery(query).map((pair) => pair.key)])
}

/**
 * The URL written for the request, and the auth that goes with it. An API key in the query whose
 * name the URL's query already holds: our send adds it after the URL's own pair, where Postman's
 * API-key auth drops the URL's pairs of that name. The key is written as one more query entry of
 * the URL, under the name as the auth gives it, with no auth. Names are compared with their
 * variables resolved, as written and percent-decoded.
 */
function writeUrlAndAuth(request: Request, inherited: Inherited, auth: Json | undefined, w: Writer): { url: Json; auth: Json | undefined } {
  // The send leaves out white space around the URL; Postman would send it encoded.
  const text = request.url.trim()
  const url = postmanUrl(text)
  const effective = effectiveOf(request, inherited)
  if (effective.type !== 'apikey' || effective.addTo !== 'query' || effective.key.trim() === '') return { url, auth }
  if (!queryKeys(w.resolve(text)).has(w.resolve(effective.key))) return { url, auth }
  const { base, query, hash } = splitUrl(text)
  const entry = { key: effective.key, value: effective.value }
  const raw = `${base}?${query === '' ? '' : `${query}&`}${entry.key}=${entry.value}${hash}`
  return { url: { ...url, raw, query: [...((url.query as Json[] | undefined) ?? []), entry] }, auth: { type: 'noauth' } }
}

function writeRequest(request: Request, inherited: Inherited, w: Writer): Json {
  const body = writeBody(request.body, w.operationNames.get(request.id))
  const { header, auth: headerAuth } = writeHeadersAndAuth(request, inherited, w)
  const { url, auth } = writeUrlAndAuth(request, inherited, headerAuth, w)
  return {
    name: request.name,
    event: writeEvents(request.scripts),
    response: request.examples?.map((example) => writeExample(example, request)),
    request: {
      method: request.method,
      header,
      url,
      body,
      auth,
      description: request.description,
    },
    protocolProfileBehavior: requestBehavior(request, body),
  }
}

function writeFolder(folder: Folder, inherited: Inherited, w: Writer): Json {
  const below = passedDown(folder, inherited)
  return {
    name: folder.name,
    description: folder.description,
    auth: writeAuth(folder.auth),
    event: writeEvents(folder.scripts),
    item: folder.items.map((item) => writeItem(item, below, w)),
    protocolProfileBehavior: writeBehavior(folder.postmanBehavior),
  }
}

const writeItem = (item: Item, inherited: Inherited, w: Writer): Json =>
  item.kind === 'folder' ? writeFolder(item, inherited, w) : writeRequest(item, inherited, w)

/** The collection as a Postman Collection v2.1 document. The headers of the collection and its
 * folders, which Postman's containers cannot hold, are written onto each request that sends
 * them, and so is a bearer auth whose prefix is not "Bearer", as an Authorization header.
 * What it leaves out is named by `postmanExportWarning`. */
export function writePostmanCollection(collection: Collection, context: PostmanExportContext = {}): string {
  const w = writerOf(collection, context)
  const below = passedDown(collection, nothingInherited())
  const document = {
    info: { name: collection.name, description: collection.description, schema: postmanCollectionSchema },
    item: collection.items.map((item) => writeItem(item, below, w)),
    auth: writeAuth(collection.auth),
    event: writeEvents(collection.scripts),
    variable: collection.variables.map(writeRow),
    protocolProfileBehavior: writeBehavior(collection.postmanBehavior),
  }
  // JSON.stringify leaves out the members whose value is undefined.
  return JSON.stringify(document, null, 2)
}

/** The requests of the items, each with what it inherits and its path of names. */
function* placedRequests(items: readonly Item[], inherited: Inherited, folders: readonly string[] = []): Generator<[Request, Inherited, string]> {
  for (const item of items) {
    const path = [...folders, item.name]
    if (item.kind === 'folder') yield* placedRequests(item.items, passedDown(item, inherited), path)
    else yield [item, inherited, path.join(' / ')]
  }
}

/** The operation each GraphQL request of the collection names when sent, by request id: the
 * chosen one, or the first, when its query (variables resolved) holds two named operations. */
export async function postmanOperationNames(collection: Collection, vars: VariableMap = collectionVariables(collection)): Promise<Map<string, string>> {
  const names = new Map<string, string>()
  for (const [request] of placedRequests(collection.items, nothingInherited())) {
    if (request.body.mode !== 'graphql') continue
    const name = await pickOperationName(resolveVariables(request.body.graphql.query, vars), request.body.graphql.operationName)
    if (name !== undefined) names.set(request.id, name)
  }
  return names
}

/** The paths of the requests whose header names (their own, their containers', an API key's)
 * refer to a variable that an environment of the workspace or the collection, or the collection's
 * own variables, set otherwise than the values the export merged them by; `queryKeys` the same for
 * the names of an API key in the query and of the URL's query keys beside it. */
function namesByEnvironment(collection: Collection, outside: FromOutside): { headerNames: string[]; queryKeys: string[] } {
  const vars = outside.vars ?? collectionVariables(collection)
  // The file holds the collection's variables: one that an active environment overrides is
  // resolved otherwise by Postman's runner than by the export.
  const setOtherwise = new Set<string>()
  const lists = [collection.variables, ...[...(collection.environments ?? []), ...(outside.environments ?? [])].map((e) => e.variables)]
  for (const list of lists) for (const v of list) if (v.enabled && v.value !== vars.get(v.key.trim())) setOtherwise.add(v.key.trim())
  const byEnvironment = (names: string[]) => names.some((name) => referencedVariables(name).some((v) => setOtherwise.has(v)))
  const headerNames: string[] = []
  const queryKeysPlaced: string[] = []
  for (const [request, inherited, path] of placedRequests(collection.items, passedDown(collection, nothingInherited()))) {
    const effective = effectiveOf(request, inherited)
    const names = [...inherited.headers.flat(), ...enabledRows(request.headers)].map((row) => row.key)
    if (effective.type === 'apikey' && effective.addTo === 'header') names.push(effective.key)
    if (byEnvironment(names)) headerNames.push(path)
    if (effective.type === 'apikey' && effective.addTo === 'query' && byEnvironment([effective.key, ...queryKeys(request.url)])) queryKeysPlaced.push(path)
  }
  return { headerNames, queryKeys: queryKeysPlaced }
}

/** The paths of the requests that would send an OAuth 2.0 token of their own or inherited that
 * the export leaves out (a token that is a variable reference is written): in the query, or in an
 * Authorization header that no header row of theirs replaces. */
function tokensSent(collection: Collection, w: Writer): string[] {
  const paths: string[] = []
  for (const [request, inherited, path] of placedRequests(collection.items, passedDown(collection, nothingInherited()))) {
    const effective = effectiveOf(request, inherited)
    if (request.protocol === 'mcp' || effective.type !== 'oauth2') continue
    const { accessToken, addTo } = oauth2Of(effective)
    if (accessToken.trim() === '' || /^\s*\{\{[^{}]+\}\}\s*$/.test(accessToken)) continue
    const ownAuthorization = sentRows(request, inherited, w).some((row) => w.nameOf(row).toLowerCase() === 'authorization')
    if (addTo === 'query' || !ownAuthorization) paths.push(path)
  }
  return paths
}

/** The warning naming what `writePostmanCollection` leaves out of the collection: its
 * environments, secret flags and descriptions of variables, the number of requests with parameter
 * descriptions (Postman sends the same without them), and the settings' default headers and the
 * global variables its requests refer to; and, by path, the requests that Postman's runner sends
 * otherwise from the file: those that would send an OAuth 2.0 token (left out on purpose; one that
 * is a variable reference is kept), MCP server entries, GraphQL by GET (Postman sends the query in
 * a body), and those whose header names or query API keys an environment sets otherwise than the
 * export placed them by; and the secret variables whose values the file holds in clear. Null when
 * there is nothing to say. */
export function postmanExportWarning(collection: Collection, outside: FromOutside = {}): string | null {
  const byEnvironment = namesByEnvironment(collection, outside)
  return exportWarning(
    'Postman',
    collection,
    [
      'environments',
      'oauth2TokensSent',
      'secretFlags',
      'variableDescriptions',
      'parameterDescriptionsCounted',
      'graphqlByGet',
      'mcpServersAsRequests',
      'defaultHeaders',
      'globalVariables',
      'headerNamesByEnvironment',
      'queryKeysByEnvironment',
      'secretValuesInClear',
    ],
    outside,
    [
      ...tokensSent(collection, writerOf(collection, { vars: outside.vars })).map((where): [ExportLoss, string] => ['oauth2TokensSent', where]),
      ...byEnvironment.headerNames.map((where): [ExportLoss, string] => ['headerNamesByEnvironment', where]),
      ...byEnvironment.queryKeys.map((where): [ExportLoss, string] => ['queryKeysByEnvironment', where]),
    ],
  )
}
