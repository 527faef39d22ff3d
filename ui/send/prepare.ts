// Turns a request draft into exactly what goes on the wire: variables resolved, headers merged
// from the settings, the collection, the folders and the request, the effective authentication
// placed, the body converted, and the automatic Content-Type and User-Agent added.
import type { MultipartPart, RequestBody, SendRequest } from '../api/wire'
import { utf8ToBase64 } from '../model/encoding'
import { compactJson } from '../model/json-indent'
import { percentEncode, splitUrl } from '../model/query-params'
import type { Auth, BodyMode, Container, KeyValRow, Request, Workspace } from '../model/records'
import { sendOptions, type Settings } from '../model/settings'
import { findRequest } from '../model/tree'
import { buildVariableMap, resolveVariables, type VariableMap } from '../model/variables'
import { oauth2Of } from './oauth2'

/** A draft as it is sent. */
export interface PreparedRequest {
  /** The draft's method in upper case; references in it are not resolved. */
  method: string
  /** Resolved, with the query additions of the auth and of GraphQL. */
  url: string
  /** In sending order. */
  headers: Array<[string, string]>
  body: RequestBody
  /** The body as text for display; null for multipart, file, none and GraphQL by GET. */
  bodyText: string | null
  bodyMode: BodyMode
  /** The variables that were used. */
  vars: VariableMap
}

export type Prepared = { ok: true; request: PreparedRequest } | { ok: false; error: string }

/** The Content-Type a body mode adds by itself. */
export const autoContentTypes: Partial<Record<BodyMode, string>> = {
  json: 'application/json',
  graphql: 'application/json',
  xml: 'application/xml',
  html: 'text/html',
  text: 'text/plain',
}

/** The authentication a draft is sent with, and the container it came from. */
export interface EffectiveAuth {
  auth: Auth
  /** The name of the folder or collection it came from; null for the draft's own. */
  from: string | null
  ownerId: string | null
}

/**
 * The containers of the saved request from its collection down to its direct folder. A
 * request that is not in the tree gets just the collection with the given id, if there is one.
 */
export function ancestorsOf(workspace: Workspace, requestId: string | null, collectionId: string | null): Container[] {
  const found = requestId ? findRequest(workspace.collections, requestId) : null
  if (found) return found.parents
  const collection = collectionId ? workspace.collections.find((c) => c.id === collectionId) : undefined
  return collection ? [collection] : []
}

/**
 * The headers a request sends from its levels, outermost first (the settings, the collection,
 * each folder, the request): each level's headers replace the outer levels' headers of the names
 * it sends, in any letter case. `nameOf` gives a header's name; the order within a level is kept.
 */
export function mergeHeaderLevels<H>(levels: ReadonlyArray<readonly H[]>, nameOf: (header: H) => string): H[] {
  let headers: H[] = []
  for (const level of levels) {
    const names = new Set(level.map((h) => nameOf(h).toLowerCase()))
    headers = [...headers.filter((h) => !names.has(nameOf(h).toLowerCase())), ...level]
  }
  return headers
}

/** The draft's own auth unless it inherits; then the nearest container's that does not. */
export function effectiveAuth(draft: Pick<Request, 'auth'>, ancestors: readonly Container[]): EffectiveAuth {
  if (draft.auth.type !== 'inherit') return { auth: draft.auth, from: null, ownerId: null }
  for (const a of [...ancestors].reverse())
    if (a.auth && a.auth.type !== 'inherit') return { auth: a.auth, from: a.name, ownerId: a.id }
  return { auth: { ...draft.auth, type: 'none' }, from: null, ownerId: null }
}

/** The rows that are enabled and have a key that is not blank. */
export function enabledRows<R extends KeyValRow>(rows: readonly R[] | undefined): R[] {
  return (rows ?? []).filter((r) => r.enabled && r.key.trim() !== '')
}

/** The names of the document's named operations in order; none when it does not parse. The
 * GraphQL parser is loaded on first use, so start-up does not pay for it. */
export async function operationNames(document: string): Promise<string[]> {
  const { Kind, parse } = await import('graphql')
  try {
    return parse(document).definitions.flatMap((d) =>
      d.kind === Kind.OPERATION_DEFINITION && d.name ? [d.name.value] : [],
    )
  } catch {
    return []
  }
}

/** The operation to name in a GraphQL call: only when the document has two or more named
 * operations; then the chosen one when it is among them, else the first. */
export async function pickOperationName(document: string, chosen?: string): Promise<string | undefined> {
  const names = await operationNames(document)
  if (names.length < 2) return undefined
  return chosen !== undefined && names.includes(chosen) ? chosen : names[0]
}

/** The URL with `params` (already encoded) after its query, before its fragment. */
function addToQuery(url: string, params: string): string {
  const { base, query, hash } = splitUrl(url)
  return `${base}?${query ? `${query}&` : ''}${params}${hash}`
}

/** A prefix and a token joined by a space, or the token alone when the prefix is blank. */
const prefixed = (prefix: string, token: string) => (prefix.trim() ? `${prefix.trim()} ${token}` : token)

/** The headers with every Cookie header in one field where the first stood, the values joined
 * with "; ": servers commonly read only the first Cookie field (RFC 6265 allows one). The native
 * send adds the jar's cookies to this same field. */
function oneCookieField(headers: Array<[string, string]>): Array<[string, string]> {
  const isCookie = ([name]: [string, string]) => name.toLowerCase() === 'cookie'
  const cookies = headers.filter(isCookie)
  if (cookies.length < 2) return headers
  const out = headers.filter((h) => !isCookie(h))
  out.splice(headers.findIndex(isCookie), 0, [cookies[0][0], cookies.map(([, value]) => value).join('; ')])
  return out
}

/**
 * The draft as it goes on the wire. `requestId` and `collectionId` place it in the tree (for
 * its inherited headers, auth and variables); `extraVars` are set over every scope. The only
 * failure is GraphQL variables that are not JSON.
 */
export async function prepareRequest(
  draft: Request,
  workspace: Workspace,
  settings: Settings,
  requestId: string | null,
  collectionId: string | null,
  appVersion: string | null,
  extraVars?: Record<string, string>,
): Promise<Prepared> {
  const ancestors = ancestorsOf(workspace, requestId, collectionId)
  const collection = ancestors[0]?.kind === 'collection' ? ancestors[0] : null
  const vars = buildVariableMap(workspace, collection)
  for (const [name, value] of Object.entries(extraVars ?? {})) vars.set(name, value)
  const resolve = (text: string) => resolveVariables(text, vars)

  let url = resolve(draft.url.trim())

  const levels = [settings.defaultHeaders, ...ancestors.map((a) => a.headers), draft.headers].map((level) =>
    enabledRows(level).map((r): [string, string] => [resolve(r.key.trim()), resolve(r.value)]),
  )
  let headers = mergeHeaderLevels(levels, ([name]) => name)
  const has = (name: string) => headers.some(([n]) => n.toLowerCase() === name.toLowerCase())

  const { auth } = effectiveAuth(draft, ancestors)
  switch (auth.type) {
    case 'basic':
      if (!has('authorization'))
        headers.push(['Authorization', `Basic ${utf8ToBase64(`${resolve(auth.username)}:${resolve(auth.password)}`)}`])
      break
    case 'bearer': {
      // No token, no header: a bare "Bearer " is no credential (an OAuth 2.0 token is the same).
      const token = resolve(auth.token)
      if (token !== '' && !has('authorization')) headers.push(['Authorization', prefixed(resolve(auth.prefix), token)])
      break
    }
    case 'oauth2': {
      const config = oauth2Of(auth)
      const token = resolve(config.accessToken)
      if (token === '') break
      if (config.addTo === 'query') url = addToQuery(url, `access_token=${percentEncode(token)}`)
      else if (!has('authorization')) headers.push(['Authorization', prefixed(resolve(config.headerPrefix), token)])
      break
    }
    case 'apikey':
      if (auth.key.trim() === '') break
      if (auth.addTo === 'header') headers.push([resolve(auth.key), resolve(auth.value)])
      else url = addToQuery(url, `${percentEncode(resolve(auth.key))}=${percentEncode(resolve(auth.value))}`)
      break
  }

  const mode: BodyMode = draft.body?.mode ?? 'none'
  let body: RequestBody = { type: 'none' }
  let bodyText: string | null = null
  switch (mode) {
    case 'json':
    case 'text':
    case 'xml':
    case 'html':
      bodyText = resolve(draft.body.raw)
      body = { type: 'text', content: bodyText }
      break
    case 'graphql': {
      // The variables go out as the user wrote them, white space out: parsing and printing them
      // again would round big numbers, respell others and keep only the last of repeated keys.
      const variablesText = resolve(draft.body.graphql.variables).trim()
      let variables: string | undefined
      if (variablesText !== '') {
        try {
          JSON.parse(variablesText)
        } catch {
          return { ok: false, error: 'GraphQL variables are not valid JSON' }
        }
        variables = compactJson(variablesText)
      }
      const query = resolve(draft.body.graphql.query)
      const operationName = await pickOperationName(query, draft.body.graphql.operationName)
      if (draft.method.toUpperCase() === 'GET') {
        const params = [`query=${percentEncode(query)}`]
        if (variables !== undefined) params.push(`variables=${percentEncode(variables)}`)
        if (operationName !== undefined) params.push(`operationName=${percentEncode(operationName)}`)
        url = addToQuery(url, params.join('&'))
      } else {
        const members = [`"query":${JSON.stringify(query)}`]
        if (variables !== undefined) members.push(`"variables":${variables}`)
        if (operationName !== undefined) members.push(`"operationName":${JSON.stringify(operationName)}`)
        bodyText = `{${members.join(',')}}`
        body = { type: 'text', content: bodyText }
      }
      break
    }
    case 'form': {
      const fields = enabledRows(draft.body.form).map((r): [string, string] => [resolve(r.key), resolve(r.value)])
      body = { type: 'form', fields }
      bodyText = fields.map(([k, v]) => `${percentEncode(k)}=${percentEncode(v)}`).join('&')
      // A form without fields is sent empty and unlabelled, as newman sends it.
      if (fields.length > 0 && !has('content-type')) headers.push(['Content-Type', 'application/x-www-form-urlencoded'])
      break
    }
    case 'multipart': {
      const parts = enabledRows(draft.body.multipart).map(
        (r): MultipartPart => ({
          name: resolve(r.key),
          value: r.kind === 'file' ? r.value : resolve(r.value),
          isFile: r.kind === 'file',
          contentType: r.contentType ? r.contentType : null,
        }),
      )
      body = { type: 'multipart', parts }
      break
    }
    case 'binary':
      if (draft.body.binaryPath !== '') body = { type: 'file', path: draft.body.binaryPath }
      break
  }

  const autoType = autoContentTypes[mode]
  if (body.type !== 'none' && autoType && settings.autoContentType && !has('content-type'))
    headers.push(['Content-Type', autoType])
  if (settings.sendUserAgent && !has('user-agent'))
    headers.push(['User-Agent', settings.userAgent.replace('{version}', () => appVersion ?? '')])

  headers = oneCookieField(headers)
  return { ok: true, request: { method: draft.method.toUpperCase(), url, headers, body, bodyText, bodyMode: mode, vars } }
}

/** The argument of `send_request` for a prepared request. */
export function toSendRequest(id: string, prepared: PreparedRequest, settings: Settings): SendRequest {
  const { method, url, headers, body } = prepared
  return { id, method, url, headers, body, options: sendOptions(settings) }
}
