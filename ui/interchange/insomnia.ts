// Insomnia v4 exports: a flat list of resources (workspaces, environments, request groups and
// requests) linked by parent ids. The reader rebuilds the tree; the writer flattens one
// collection. Insomnia references a variable as "{{ _.name }}" and writes generated values as
// template tags, so every text that can hold references is converted on the way in and out.
import {
  newAuth,
  newBody,
  newCollection,
  newEnvironment,
  newFolder,
  newMultipartRow,
  newRequest,
  newRow,
} from '../model/factories'
import type { ImportResult } from '../model/import-result'
import { jsonTokens, printJsonTokens } from '../model/json-indent'
import { paramsFromUrl, parseQuery, splitUrl } from '../model/query-params'
import type {
  Auth,
  Body,
  Collection,
  Environment,
  Folder,
  Item,
  KeyValRow,
  MultipartRow,
  OAuth2Config,
  Request,
  Scripts,
  Variable,
} from '../model/records'
import { defaultOAuth2, defaultRedirectUri, oauth2Of } from '../send/oauth2'
import { enabledRows, mergeHeaderLevels } from '../send/prepare'
import { exportWarning, type FromOutside } from './export-warnings'
import { authNotImported, isLostAuthType, placesByKind } from './import-warnings'
import { isObject, type Json } from './json-object'
import { importedMethod } from './method'

const asObject = (v: unknown): Json => (isObject(v) ? v : {})
const asList = (v: unknown): unknown[] => (Array.isArray(v) ? v : [])
/** A text member, or `fallback` when the member is not a text. */
const textOr = (v: unknown, fallback: string) => (typeof v === 'string' ? v : fallback)

// ---------------------------------------------------------------------------------------------
// References

// Insomnia reads a name with and without "_." in front (older exports write "{{ baseUrl }}").
const insomniaReference = /\{\{\s*(?:_\.|(?!_\.))([A-Za-z0-9_.-]+)\s*\}\}/g
const ownReference = /\{\{([^{}]*)\}\}/g

// The template tags of generated values that have a dynamic variable of ours: the ones our
// export writes, so that they read back.
const uuidTag = /\{%\s*uuid(?:\s+(['"])v4\1)?\s*%\}/g
const nowTag = /\{%\s*now\s+(['"])(unix|millis|iso-8601)\1(?:\s*,\s*(['"])\3)?\s*%\}/g
const nowVariables: Record<string, string> = { unix: '{{$timestamp}}', millis: '{{$timestampMs}}', 'iso-8601': '{{$isoTimestamp}}' }

/** Insomnia's "{{ _.name }}" and "{{ name }}" references as "{{name}}", and its uuid and now
 * tags as our dynamic variables; a value that is not a text gives "". */
export function fromInsomniaReferences(value: unknown): string {
  if (typeof value !== 'string') return ''
  return value
    .replace(insomniaReference, '{{$1}}')
    .replace(uuidTag, '{{$uuid}}')
    .replace(nowTag, (_whole, _q, format: string) => nowVariables[format])
}

// The generated values Insomnia writes as template tags instead of variables.
const templateTags = new Map([
  ['$uuid', "{% uuid 'v4' %}"],
  ['$guid', "{% uuid 'v4' %}"],
  ['$randomId', "{% uuid 'v4' %}"],
  ['$timestamp', "{% now 'unix', '' %}"],
  ['$timestampMs', "{% now 'millis', '' %}"],
  ['$isoTimestamp', "{% now 'iso-8601', '' %}"],
])

/** "{{name}}" references as Insomnia's "{{ _.name }}"; the generated values Insomnia knows
 * become its template tags, and other "$" names stay as written. */
export function toInsomniaReferences(text: string): string {
  return text.replace(ownReference, (whole, inner: string) => {
    const name = inner.trim()
    if (name === '') return whole
    const tag = templateTags.get(name)
    if (tag !== undefined) return tag
    if (name.startsWith('$')) return whole
    return `{{ _.${name} }}`
  })
}

const toIns = toInsomniaReferences
const fromIns = fromInsomniaReferences

// ---------------------------------------------------------------------------------------------
// Reading

const sortKeyOf = (r: Json) => (typeof r.metaSortKey === 'number' && Number.isFinite(r.metaSortKey) ? r.metaSortKey : 0)
/** Ascending by `metaSortKey` (missing counts as 0); equal keys keep their order. */
const bySortKey = (list: Json[]) => [...list].sort((a, b) => sortKeyOf(a) - sortKeyOf(b))

const parentOf = (r: Json) => (typeof r.parentId === 'string' ? r.parentId : null)

function readRows(list: unknown): KeyValRow[] {
  return asList(list)
    .filter(isObject)
    .map((p) => {
      const row = newRow(fromIns(p.name), fromIns(p.value), !p.disabled)
      if (p.description !== undefined && p.description !== null) row.description = String(p.description)
      return row
    })
}

/** An Insomnia authentication; a type this program does not know inherits, and its name goes to
 * `dropped`. */
function readAuth(value: unknown, dropped: (type: string) => void): Auth {
  if (!isObject(value) || value.type === undefined || value.type === null) return newAuth('inherit')
  if (value.disabled === true) return newAuth('none')
  const a = value
  switch (a.type) {
    case 'basic':
      return { ...newAuth('basic'), username: fromIns(a.username), password: fromIns(a.password) }
    case 'bearer':
      return { ...newAuth('bearer'), token: fromIns(a.token), prefix: textOr(a.prefix, 'Bearer') }
    case 'apikey':
      return {
        ...newAuth('apikey'),
        key: fromIns(a.key),
        value: fromIns(a.value),
        addTo: a.addTo === 'queryParams' ? 'query' : 'header',
      }
    case 'none':
      return newAuth('none')
    case 'oauth2': {
      const grant = a.grantType === 'client_credentials' || a.grantType === 'password' || a.grantType === 'implicit'
      const redirectUri = fromIns(a.redirectUrl)
      const config: OAuth2Config = {
        ...defaultOAuth2(),
        grant: grant ? (a.grantType as string) : 'authorization_code',
        authUrl: fromIns(a.authorizationUrl),
        tokenUrl: fromIns(a.accessTokenUrl),
        clientId: fromIns(a.clientId),
        clientSecret: fromIns(a.clientSecret),
        scope: fromIns(a.scope),
        audience: fromIns(a.audience),
        redirectUri: redirectUri === '' ? defaultRedirectUri : redirectUri,
        state: fromIns(a.state),
        pkce: a.usePkce === true,
        pkceMethod: a.pkceMethod === 'plain' ? 'plain' : 'S256',
        clientAuth: a.credentialsInBody ? 'body' : 'header',
        username: fromIns(a.username),
        password: fromIns(a.password),
        headerPrefix: textOr(a.tokenPrefix, 'Bearer'),
      }
      return { ...newAuth('oauth2'), oauth2: config }
    }
    default:
      if (isLostAuthType(a.type)) dropped(a.type)
      return newAuth('inherit')
  }
}

/** The tokens of the value of the top-level member `name` of a JSON object's text, the last one
 * when the name repeats (as JSON.parse takes it); empty when there is none. */
function memberTokens(text: string, name: string): string[] {
  const tokens = jsonTokens(text)
  let found: string[] = []
  let depth = 0
  for (let i = 0; i < tokens.length; i++) {
    const token = tokens[i]
    if (token === '{' || token === '[') depth++
    else if (token === '}' || token === ']') depth--
    else if (depth === 1 && tokens[i + 1] === ':' && JSON.parse(token) === name) {
      // The value runs to the "," or "}" at the member's own depth.
      let end = i + 2
      for (let inner = 0; end < tokens.length; end++) {
        const t = tokens[end]
        if (t === '{' || t === '[') inner++
        else if ((t === '}' || t === ']') && inner-- === 0) break
        else if (t === ',' && inner === 0) break
      }
      found = tokens.slice(i + 2, end)
      i = end - 1
    }
  }
  return found
}

function readGraphql(text: string): Body['graphql'] {
  let parsed: unknown
  try {
    parsed = JSON.parse(text)
  } catch {
    parsed = undefined
  }
  if (!isObject(parsed)) return { query: fromIns(text), variables: '' }
  const graphql: Body['graphql'] = {
    query: fromIns(parsed.query),
    // Re-indented from the text, so numbers and repeated keys stay as written; references inside
    // the variables' strings are read too, or they would be sent as written.
    variables: parsed.variables === undefined || parsed.variables === null ? '' : fromIns(printJsonTokens(memberTokens(text, 'variables'), 2)),
  }
  if (typeof parsed.operationName === 'string') graphql.operationName = parsed.operationName
  return graphql
}

function readBody(value: unknown): Body {
  const body = newBody()
  if (!isObject(value) || (value.mimeType === undefined && value.text === undefined)) return body
  const mime = textOr(value.mimeType, '')
  switch (mime) {
    case 'application/x-www-form-urlencoded':
      body.mode = 'form'
      body.form = readRows(value.params)
      break
    case 'multipart/form-data':
      body.mode = 'multipart'
      body.multipart = asList(value.params)
        .filter(isObject)
        .map((p): MultipartRow => {
          const row =
            p.type === 'file'
              ? newMultipartRow(fromIns(p.name), textOr(p.fileName, ''), 'file')
              : newMultipartRow(fromIns(p.name), fromIns(p.value), 'text')
          return { ...row, enabled: !p.disabled }
        })
      break
    case 'application/graphql':
      body.mode = 'graphql'
      body.graphql = readGraphql(textOr(value.text, '{}'))
      break
    case 'application/octet-stream':
      body.mode = 'binary'
      body.binaryPath = textOr(value.fileName, '')
      break
    default: {
      const lower = mime.toLowerCase()
      body.mode = lower.includes('json') ? 'json' : lower.includes('xml') ? 'xml' : lower.includes('html') ? 'html' : 'text'
      body.raw = fromIns(value.text)
    }
  }
  return body
}

function readScripts(r: Json): Scripts | undefined {
  const pre = textOr(r.preRequestScript, '')
  const post = textOr(r.afterResponseScript, '')
  return pre.trim() !== '' || post.trim() !== '' ? { pre, post } : undefined
}

/** A request's URL with its enabled Insomnia parameters added to the query (before any
 * fragment), and its parameter rows. */
function readRequestUrl(r: Json): { url: string; params: KeyValRow[] } {
  const written = fromIns(r.url)
  const rows = readRows(r.parameters)
  const enabled = rows.filter((p) => p.enabled)
  let url = written
  if (enabled.length > 0) {
    const { hash } = splitUrl(written)
    const head = written.slice(0, written.length - hash.length)
    const joiner = head.includes('?') ? '&' : '?'
    url = `${head}${joiner}${enabled.map((p) => `${p.key}=${p.value}`).join('&')}${hash}`
  }
  const params = paramsFromUrl(
    url,
    rows.filter((p) => !p.enabled),
  )
  // The added parameters follow the pairs the written URL already held.
  const offset = parseQuery(splitUrl(written).query).length
  enabled.forEach((p, i) => {
    const row = params[offset + i]
    if (p.description && row && row.enabled) row.description = p.description
  })
  return { url, params }
}

function readVariables(env: Json): Variable[] {
  const pairs = asList(env.kvPairData)
  const variables: Variable[] = []
  if (pairs.length > 0) {
    for (const entry of pairs.filter(isObject)) {
      const key = textOr(entry.name, '')
      if (key.trim() === '') continue
      const value =
        entry.type === 'json'
          ? typeof entry.value === 'string'
            ? entry.value
            : entry.value === undefined || entry.value === null
              ? ''
              : JSON.stringify(entry.value)
          : fromIns(entry.value)
      const variable: Variable = newRow(key, value, entry.enabled !== false)
      if (entry.type === 'secret') variable.secret = true
      variables.push(variable)
    }
    return variables
  }
  const flatten = (data: Json, prefix: string) => {
    for (const [name, value] of Object.entries(data)) {
      const key = prefix + name
      if (isObject(value)) flatten(value, `${key}.`)
      else if (key.trim() !== '') variables.push(newRow(key, typeof value === 'string' ? fromIns(value) : JSON.stringify(value ?? null)))
    }
  }
  flatten(asObject(env.data), '')
  return variables
}

// A template tag: "{%", its name, its arguments, "%}"; "{%-" and "-%}" also take the white space
// around the tag away when Insomnia runs it.
const templateTag = /\{%-?\s*([A-Za-z_][\w-]*)[\s\S]*?%\}/g

/** The names of the template tags left in the texts of a record read (its own names,
 * descriptions and scripts aside): Insomnia runs them, the import keeps them as written. */
function tagsLeftIn(value: unknown, names = new Set<string>()): Set<string> {
  if (typeof value === 'string') for (const m of value.matchAll(templateTag)) names.add(m[1])
  else if (Array.isArray(value)) for (const v of value) tagsLeftIn(v, names)
  else if (isObject(value)) for (const [key, v] of Object.entries(value)) if (!['id', 'name', 'description', 'scripts'].includes(key)) tagsLeftIn(v, names)
  return names
}

/**
 * The Insomnia export's resources as collections and global environments. One warning names
 * the folders and requests whose auth type was not imported (they inherit), grouped by type,
 * as "Authentication not imported (digest): Folder / Request; (hawk): Other"; another the
 * places that hold template tags other than uuid and now, kept as written, grouped by tag.
 */
export function readInsomniaExport(document: Json): ImportResult {
  const resources = asList(asObject(document).resources).filter(isObject)
  const idMap = new Map<string, string>()
  const remember = (r: Json, id: string) => {
    if (typeof r._id === 'string') idMap.set(r._id, id)
  }

  const byParent = new Map<string | null, Json[]>()
  for (const r of resources) {
    const parent = parentOf(r)
    const list = byParent.get(parent)
    if (list) list.push(r)
    else byParent.set(parent, [r])
  }
  const childrenOfType = (parent: string | null, types: string[]) =>
    bySortKey((byParent.get(parent) ?? []).filter((r) => types.includes(r._type as string)))

  const droppedAuth = placesByKind()
  const keptTags = placesByKind()
  const noteTags = (where: string, value: unknown) => {
    for (const tag of tagsLeftIn(value)) keptTags.add(tag, where)
  }

  // A group is expanded once, so a document whose ids repeat cannot send the walk round a loop.
  const expanded = new Set<Json>()
  const itemsOf = (parent: string | null, folders: readonly string[]): Item[] =>
    childrenOfType(parent, ['request', 'request_group']).flatMap((r): Item[] => {
      if (r._type === 'request_group') {
        if (expanded.has(r)) return []
        expanded.add(r)
        const name = textOr(r.name, 'Folder')
        const where = [...folders, name].join(' / ')
        const folder: Folder = {
          ...newFolder(name),
          description: textOr(r.description, ''),
          auth: readAuth(r.authentication, (type) => droppedAuth.add(type, where)),
          headers: readRows(r.headers),
        }
        noteTags(where, folder)
        remember(r, folder.id)
        folder.items = typeof r._id === 'string' ? itemsOf(r._id, [...folders, name]) : []
        const scripts = readScripts(r)
        if (scripts) folder.scripts = scripts
        return [folder]
      }
      const { url, params } = readRequestUrl(r)
      const name = textOr(r.name, 'Request')
      const where = [...folders, name].join(' / ')
      const request: Request = newRequest({
        name,
        method: importedMethod(textOr(r.method, 'GET')),
        url,
        params,
        headers: readRows(r.headers),
        body: readBody(r.body),
        auth: readAuth(r.authentication, (type) => droppedAuth.add(type, where)),
        description: textOr(r.description, ''),
      })
      noteTags(where, request)
      const scripts = readScripts(r)
      if (scripts) request.scripts = scripts
      remember(r, request.id)
      return [request]
    })

  const environmentsOf = (parent: string, colorFrom: number): Environment[] =>
    childrenOfType(parent, ['environment']).map((r, i) => {
      const name = textOr(r.name, '').trim()
      const env = newEnvironment(name === '' ? 'Environment' : name, colorFrom + i)
      if (typeof r.color === 'string' && r.color !== '') env.color = r.color
      env.variables = readVariables(r)
      noteTags(`the environment ${env.name}`, env.variables)
      remember(r, env.id)
      return env
    })

  const collections: Collection[] = []
  const globalEnvironments: Environment[] = []
  const workspaces = resources.filter((r) => r._type === 'workspace')
  for (const ws of workspaces) {
    const wsId = typeof ws._id === 'string' ? ws._id : null
    const base = resources.find((r) => r._type === 'environment' && wsId !== null && parentOf(r) === wsId)
    const baseId = base && typeof base._id === 'string' ? base._id : null
    if (ws.scope === 'environment') {
      if (baseId !== null) globalEnvironments.push(...environmentsOf(baseId, globalEnvironments.length))
      continue
    }
    const collection = newCollection(textOr(ws.name, 'Imported Workspace'))
    collection.description = textOr(ws.description, '')
    remember(ws, collection.id)
    collection.items = wsId === null ? [] : itemsOf(wsId, [])
    if (base) {
      collection.variables = readVariables(base)
      noteTags('the collection variables', collection.variables)
      const environments = baseId === null ? [] : environmentsOf(baseId, 0)
      collection.environments = environments
      const active = typeof ws.activeEnvironmentId === 'string' ? idMap.get(ws.activeEnvironmentId) : undefined
      if (active !== undefined && environments.some((e) => e.id === active)) collection.activeEnvironmentId = active
    }
    collections.push(collection)
  }

  if (collections.length === 0 && workspaces.length === 0) {
    const ids = new Set(resources.map((r) => r._id))
    const collection = newCollection('Insomnia Import')
    for (const parent of byParent.keys()) if (!ids.has(parent)) collection.items.push(...itemsOf(parent, []))
    collections.push(collection)
  }

  const warnings = [droppedAuth.warning(authNotImported), keptTags.warning('Template tags kept as written, not run')].filter((w) => w !== null)
  // fromEntries defines each id as an own key, "__proto__" included.
  return {
    format: 'Insomnia export',
    collections,
    environments: globalEnvironments,
    globals: [],
    idMap: Object.fromEntries(idMap),
    ...(warnings.length > 0 ? { warnings } : {}),
  }
}

// ---------------------------------------------------------------------------------------------
// Writing

// Counts every resource id made while the UI runs, so ids never repeat within a run.
let resourceCounter = 0

/** A resource id: kind prefix, "_", the time in ms and the counter, both in base 36. */
function resourceId(prefix: 'wrk' | 'env' | 'fld' | 'req'): string {
  const n = resourceCounter++
  return `${prefix}_${Date.now().toString(36)}${n.toString(36).padStart(4, '0')}`
}

function writeRows(rows: readonly KeyValRow[]): Json[] {
  return rows.map((r) => {
    const row: Json = { name: toIns(r.key), value: toIns(r.value) }
    if (!r.enabled) row.disabled = true
    if (r.description) row.description = r.description
    return row
  })
}

/** The enabled variables with a key, by trimmed key, values as they are. */
function environmentData(variables: readonly Variable[]): Json {
  return Object.fromEntries(variables.filter((v) => v.enabled && v.key.trim() !== '').map((v) => [v.key.trim(), v.value]))
}

function writeGraphql(graphql: Body['graphql']): string {
  const out: Json = { query: toIns(graphql.query) }
  const variables = graphql.variables.trim()
  if (variables !== '') {
    try {
      out.variables = JSON.parse(variables)
    } catch {
      // Variables that are not JSON cannot be carried over.
    }
  }
  if (graphql.operationName) out.operationName = graphql.operationName
  return JSON.stringify(out)
}

function writeBody(body: Body): Json {
  switch (body.mode) {
    case 'json':
      return { mimeType: 'application/json', text: toIns(body.raw) }
    case 'xml':
      return { mimeType: 'application/xml', text: toIns(body.raw) }
    case 'html':
      return { mimeType: 'text/html', text: toIns(body.raw) }
    case 'text':
      return { mimeType: 'text/plain', text: toIns(body.raw) }
    case 'form':
      return { mimeType: 'application/x-www-form-urlencoded', params: writeRows(body.form) }
    case 'multipart':
      return {
        mimeType: 'multipart/form-data',
        params: body.multipart.map((p) => {
          const row: Json =
            p.kind === 'file' ? { name: toIns(p.key), type: 'file', fileName: p.value } : { name: toIns(p.key), value: toIns(p.value) }
          if (!p.enabled) row.disabled = true
          return row
        }),
      }
    case 'graphql':
      return { mimeType: 'application/graphql', text: writeGraphql(body.graphql) }
    case 'binary':
      return { mimeType: 'application/octet-stream', fileName: body.binaryPath }
    default:
      return {}
  }
}

function writeAuth(auth: Auth): Json {
  switch (auth.type) {
    case 'none':
      return { type: 'none' }
    case 'basic':
      return { type: 'basic', username: toIns(auth.username), password: toIns(auth.password), disabled: false }
    case 'bearer':
      return { type: 'bearer', token: toIns(auth.token), prefix: auth.prefix, disabled: false }
    case 'apikey':
      return {
        type: 'apikey',
        key: toIns(auth.key),
        value: toIns(auth.value),
        addTo: auth.addTo === 'query' ? 'queryParams' : 'header',
        disabled: false,
      }
    case 'oauth2': {
      const c = oauth2Of(auth)
      return {
        type: 'oauth2',
        grantType: c.grant,
        authorizationUrl: toIns(c.authUrl),
        accessTokenUrl: toIns(c.tokenUrl),
        clientId: toIns(c.clientId),
        clientSecret: toIns(c.clientSecret),
        scope: toIns(c.scope),
        audience: toIns(c.audience),
        redirectUrl: toIns(c.redirectUri),
        state: toIns(c.state),
        usePkce: c.pkce,
        pkceMethod: c.pkceMethod,
        credentialsInBody: c.clientAuth === 'body',
        username: toIns(c.username),
        password: toIns(c.password),
        tokenPrefix: c.headerPrefix,
        disabled: false,
      }
    }
    default:
      return {}
  }
}

function writeScripts(resource: Json, scripts: Scripts | undefined) {
  const pre = scripts?.pre ?? ''
  const post = scripts?.post ?? ''
  if (pre.trim() !== '' || post.trim() !== '') {
    resource.preRequestScript = pre
    resource.afterResponseScript = post
  }
}

/** The collection as the JSON text of an Insomnia v4 export. */
export function writeInsomniaExport(collection: Collection): string {
  const now = Date.now()
  const workspaceId = resourceId('wrk')
  const baseId = resourceId('env')
  const resources: Json[] = [
    {
      _id: workspaceId,
      _type: 'workspace',
      parentId: null,
      name: collection.name,
      description: collection.description,
      scope: 'collection',
      created: now,
      modified: now,
    },
    {
      _id: baseId,
      _type: 'environment',
      parentId: workspaceId,
      name: 'Base Environment',
      data: environmentData(collection.variables),
      dataPropertyOrder: null,
      color: null,
      isPrivate: false,
      metaSortKey: now,
    },
  ]
  ;(collection.environments ?? []).forEach((env, i) => {
    resources.push({
      _id: resourceId('env'),
      _type: 'environment',
      parentId: baseId,
      name: env.name,
      data: environmentData(env.variables),
      color: env.color,
      isPrivate: false,
      metaSortKey: now + i,
    })
  })

  // The collection's auth and enabled headers, pushed down onto the top-level items.
  const sharedAuth = collection.auth.type !== 'none' && collection.auth.type !== 'inherit' ? collection.auth : null
  // An item's own enabled row replaces the collection's of its name, as in a send; a disabled
  // one does not.
  const sharedHeaders = enabledRows(collection.headers)
  const topLevelHeaders = (own: readonly KeyValRow[]) => {
    const sent = mergeHeaderLevels([sharedHeaders, enabledRows(own)], (h) => h.key.trim())
    return [...sent.filter((h) => sharedHeaders.includes(h)), ...own]
  }

  const walk = (items: readonly Item[], parentId: string, topLevel: boolean) => {
    items.forEach((item, position) => {
      if (item.kind === 'request' && item.protocol === 'mcp') return
      const auth = topLevel && sharedAuth && item.auth.type === 'inherit' ? sharedAuth : item.auth
      const headers = topLevel ? topLevelHeaders(item.headers) : item.headers
      const metaSortKey = -now + position
      if (item.kind === 'folder') {
        const id = resourceId('fld')
        const resource: Json = {
          _id: id,
          _type: 'request_group',
          parentId,
          name: item.name,
          description: item.description,
          environment: {},
          authentication: writeAuth(auth),
          headers: writeRows(headers),
          metaSortKey,
        }
        writeScripts(resource, item.scripts)
        resources.push(resource)
        walk(item.items, id, false)
        return
      }
      const resource: Json = {
        _id: resourceId('req'),
        _type: 'request',
        parentId,
        name: item.name,
        description: item.description,
        method: item.method,
        // Trimmed as the engine trims it before a send.
        url: toIns(item.url.trim()),
        body: writeBody(item.body),
        parameters: writeRows(item.params.filter((p) => !p.enabled)),
        headers: writeRows(headers),
        authentication: writeAuth(auth),
        metaSortKey,
        settingFollowRedirects: 'global',
        settingSendCookies: true,
        settingStoreCookies: true,
      }
      writeScripts(resource, item.scripts)
      resources.push(resource)
    })
  }
  walk(collection.items, workspaceId, true)

  const document = {
    _type: 'export',
    __export_format: 4,
    __export_date: new Date(now).toISOString(),
    __export_source: 'zembra',
    resources,
  }
  return JSON.stringify(document, null, 2)
}

/** The warning naming what `writeInsomniaExport` leaves out of the collection: the collection's
 * own scripts, OAuth 2.0 tokens (on purpose), the secret flags, descriptions and disabled rows of
 * variables, content types of multipart parts, GraphQL variables that are not JSON, examples,
 * MCP server entries, the settings' default headers and the global variables its requests refer to;
 * null when it leaves out nothing. */
export const insomniaExportWarning = (collection: Collection, outside: FromOutside = {}): string | null =>
  exportWarning(
    'Insomnia',
    collection,
    [
      'collectionScripts',
      'oauth2Tokens',
      'oauth2TokenReferences',
      'secretFlags',
      'disabledVariables',
      'variableDescriptions',
      'partContentTypes',
      'graphqlVariablesNotJson',
      'examples',
      'mcpServers',
      'defaultHeaders',
      'globalVariables',
    ],
    outside,
  )
