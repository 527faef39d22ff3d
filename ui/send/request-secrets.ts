// The secret values a request is sent with, for masking what is shared of it: the values of
// the secret variables it sees, the credentials of its effective authentication and the jar's
// cookies it carries, and the places that hold the values too short to look for elsewhere.
import type { CookieRecord } from '../api/wire'
import { decodeQueryPart, splitUrl } from '../model/query-params'
import type { Request, Workspace } from '../model/records'
import { findableAnywhere, markSecretVariables, secretMark } from '../model/secret-values'
import { buildVariableMap, resolveVariables, secretVariableNames, secretVariableValues } from '../model/variables'
import { oauth2Of } from './oauth2'
import { ancestorsOf, effectiveAuth, enabledRows } from './prepare'

/** Where a draft stands in the tree, as a tab places it. */
export interface PlacedDraft {
  draft: Request
  requestId: string | null
  collectionId: string | null
}

/** The resolved secret-variable values and auth credentials of the draft (a Basic user name is
 * not one), empty ones left out, in no particular order. */
export function requestSecrets({ draft, requestId, collectionId }: PlacedDraft, workspace: Workspace): string[] {
  const ancestors = ancestorsOf(workspace, requestId, collectionId)
  const collection = ancestors[0]?.kind === 'collection' ? ancestors[0] : null
  const vars = buildVariableMap(workspace, collection)
  const resolve = (text: string) => resolveVariables(text, vars)
  const values = secretVariableValues(workspace, collection, vars)
  const { auth } = effectiveAuth(draft, ancestors)
  switch (auth.type) {
    case 'basic':
      values.push(resolve(auth.password))
      break
    case 'bearer':
      values.push(resolve(auth.token))
      break
    case 'apikey':
      values.push(resolve(auth.value))
      break
    case 'oauth2': {
      const c = oauth2Of(auth)
      values.push(resolve(c.accessToken), resolve(c.refreshToken), resolve(c.clientSecret), resolve(c.password))
      break
    }
  }
  return values.filter((v) => v.trim() !== '')
}

/** Where secrets too short to look for elsewhere stand in a request: the names of its headers,
 * query parameters and body fields (form and multipart fields, JSON members) whose values hold
 * one. */
export interface SecretPlaces {
  headers: string[]
  params: string[]
  fields: string[]
}

// A JSON member and its value, a string or anything up to the next separator: a reference to a
// number stands there unquoted, so the body need not be JSON until it is resolved.
const jsonMember = /"((?:[^"\\]|\\.)*)"\s*:\s*("(?:[^"\\]|\\.)*"|[^\s,{}[\]"][^,{}[\]"]*)/g

const jsonName = (written: string) => {
  try {
    return JSON.parse(`"${written}"`) as string
  } catch {
    return written
  }
}

/**
 * The places of the draft whose values hold a secret variable (resolved) or an API key value
 * shorter than `findableAnywhere` asks, each name resolved; empty lists when there is none.
 */
export function shortSecretPlaces({ draft, requestId, collectionId }: PlacedDraft, workspace: Workspace): SecretPlaces {
  const places: SecretPlaces = { headers: [], params: [], fields: [] }
  const ancestors = ancestorsOf(workspace, requestId, collectionId)
  const collection = ancestors[0]?.kind === 'collection' ? ancestors[0] : null
  const vars = buildVariableMap(workspace, collection)
  const resolve = (text: string) => resolveVariables(text, vars)
  const isShort = (value: string) => value.trim() !== '' && !findableAnywhere(value)
  const shortNames = [...secretVariableNames(workspace, collection)].filter((name) => {
    const value = vars.get(name)
    return value !== undefined && isShort(resolve(value))
  })
  const { auth } = effectiveAuth(draft, ancestors)
  if (auth.type === 'apikey' && auth.key.trim() !== '' && isShort(resolve(auth.value)))
    (auth.addTo === 'header' ? places.headers : places.params).push(resolve(auth.key))
  if (shortNames.length === 0) return places
  const marked = markSecretVariables(vars, shortNames)
  const holds = (text: string) => resolveVariables(text, marked).includes(secretMark)

  for (const level of [...ancestors.map((a) => a.headers), draft.headers])
    for (const row of enabledRows(level)) if (holds(row.value)) places.headers.push(resolve(row.key.trim()))
  for (const pair of splitUrl(resolveVariables(draft.url.trim(), marked)).query.split('&')) {
    const eq = pair.indexOf('=')
    if (eq >= 0 && pair.slice(eq + 1).includes(secretMark)) places.params.push(decodeQueryPart(pair.slice(0, eq)))
  }
  const body = draft.body
  const rows = body.mode === 'form' ? body.form : body.mode === 'multipart' ? body.multipart : []
  for (const row of enabledRows(rows)) if (holds(row.value)) places.fields.push(resolve(row.key))
  const json = body.mode === 'json' ? body.raw : body.mode === 'graphql' ? body.graphql.variables : ''
  for (const m of resolveVariables(json, marked).matchAll(jsonMember)) if (m[2].includes(secretMark)) places.fields.push(jsonName(m[1]))
  return places
}

/** The values of the jar's cookies that a request to one of the URLs would carry: those whose
 * domain is the URL's host or one it belongs to (paths aside). */
export const jarCookieValues = (jar: readonly CookieRecord[], urls: readonly string[]): string[] =>
  jarCookiesFor(jar, urls)
    .map((c) => c.value)
    .filter((value) => value.trim() !== '')

/** The names of those cookies, each once, in the jar's order. */
export const jarCookieNames = (jar: readonly CookieRecord[], urls: readonly string[]): string[] => [
  ...new Set(jarCookiesFor(jar, urls).map((c) => c.name)),
]

function jarCookiesFor(jar: readonly CookieRecord[], urls: readonly string[]): CookieRecord[] {
  const hosts = urls.flatMap((url) => {
    try {
      return [new URL(url).hostname.toLowerCase()]
    } catch {
      return []
    }
  })
  return jar.filter((c) => {
    const domain = c.domain.toLowerCase().replace(/^\./, '')
    return hosts.some((host) => host === domain || host.endsWith(`.${domain}`))
  })
}

/** What a shared exchange masks besides what names say: the known secret values and the
 * places of the short ones. */
export interface ShareSecrets {
  secrets: string[]
  secretPlaces: SecretPlaces
  /** The names of the jar's cookies for the exchange's URLs, when the jar was read. */
  jarCookieNames?: string[]
}

/** The secrets of a share of the draft's exchange (none of the draft's own when it is gone):
 * its secret values, the values of the jar's cookies for the exchange's URLs (and their
 * names), and the places of its short secrets. */
export function shareSecretsOf(placed: PlacedDraft | null, workspace: Workspace, jar: readonly CookieRecord[], urls: readonly string[]): ShareSecrets {
  const cookies = jarCookieValues(jar, urls)
  const names = jarCookieNames(jar, urls)
  if (!placed) return { secrets: cookies, secretPlaces: { headers: [], params: [], fields: [] }, jarCookieNames: names }
  return { secrets: [...requestSecrets(placed, workspace), ...cookies], secretPlaces: shortSecretPlaces(placed, workspace), jarCookieNames: names }
}
