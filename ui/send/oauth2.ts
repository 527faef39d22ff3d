// The OAuth 2.0 client: the config's defaults, token requests at the token endpoint through
// the native send (so the user's TLS, proxy and time-out settings apply), the browser grants
// through the native sign-in window, and renewal before a send.
import { BridgeError, failureKind } from '../api/failure'
import type { HttpResponse, SendRequest } from '../api/wire'
import { utf8ToBase64 } from '../model/encoding'
import { errorText } from '../model/errors'
import { newId } from '../model/ids'
import type { Auth, OAuth2Config, TokenSet } from '../model/records'
import { sendOptions, type Settings } from '../model/settings'
import { resolveVariables, type VariableMap } from '../model/variables'

/** The native roads a token operation takes: `send_request` and `oauth_authorize`. */
export interface OAuthRoads {
  send: (req: SendRequest) => Promise<HttpResponse>
  /** Opens the sign-in window at `authUrl`; the URL at which it was caught. */
  authorize: (authUrl: string, redirectUri: string) => Promise<string>
}

/** The callback address sent to providers. The sign-in window catches the navigation to it and
 * never loads it, so any https address a provider accepts serves; this one reaches nobody. */
export const defaultRedirectUri = 'https://localhost/oauth2/callback'

export const grantTypes = [
  { id: 'authorization_code', label: 'Authorization code' },
  { id: 'client_credentials', label: 'Client credentials' },
  { id: 'password', label: 'Password credentials' },
  { id: 'implicit', label: 'Implicit' },
] as const

/** A token can be fetched without the user. */
export const isDirectGrant = (grant: string) => grant === 'client_credentials' || grant === 'password'

export function defaultOAuth2(): OAuth2Config {
  return {
    grant: 'authorization_code',
    authUrl: '',
    tokenUrl: '',
    clientId: '',
    clientSecret: '',
    scope: '',
    audience: '',
    redirectUri: defaultRedirectUri,
    state: '',
    pkce: true,
    pkceMethod: 'S256',
    clientAuth: 'header',
    username: '',
    password: '',
    addTo: 'header',
    headerPrefix: 'Bearer',
    autoRefresh: true,
    accessToken: '',
    refreshToken: '',
    tokenType: '',
    expiresAt: 0,
    obtainedAt: 0,
  }
}

/** The auth's config; keys a stored record lacks read as their defaults. */
export function oauth2Of(auth: Pick<Auth, 'oauth2'>): OAuth2Config {
  const present = Object.entries(auth.oauth2 ?? {}).filter(([, v]) => v !== undefined)
  return { ...defaultOAuth2(), ...Object.fromEntries(present) }
}

export function withOAuth2(auth: Auth, patch: Partial<OAuth2Config>): Auth {
  return { ...auth, oauth2: { ...oauth2Of(auth), ...patch } }
}

export function forgetTokens(auth: Auth): Auth {
  return withOAuth2(auth, { accessToken: '', refreshToken: '', tokenType: '', expiresAt: 0, obtainedAt: 0 })
}

/** A token with a known expiry counts as expired 30 seconds early. */
export function isTokenExpired(config: Pick<OAuth2Config, 'expiresAt'>, now = Date.now()): boolean {
  return config.expiresAt > 0 && config.expiresAt - 30000 <= now
}

/** The config with its addresses, client, scope, state and user resolved and trimmed; the
 * password resolved but kept as it is. */
export function resolveOAuth2(config: OAuth2Config, vars: VariableMap): OAuth2Config {
  const r = (text: string) => resolveVariables(text, vars).trim()
  return {
    ...config,
    authUrl: r(config.authUrl),
    tokenUrl: r(config.tokenUrl),
    clientId: r(config.clientId),
    clientSecret: r(config.clientSecret),
    scope: r(config.scope),
    audience: r(config.audience),
    redirectUri: r(config.redirectUri),
    state: r(config.state),
    username: r(config.username),
    password: resolveVariables(config.password, vars),
  }
}

export function base64Url(bytes: Uint8Array): string {
  let binary = ''
  for (const b of bytes) binary += String.fromCharCode(b)
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
}

/** Random text of `length` URL-safe characters. */
export function randomText(length = 64): string {
  return base64Url(crypto.getRandomValues(new Uint8Array(length))).slice(0, length)
}

export async function pkceChallenge(verifier: string, method: string): Promise<string> {
  if (method === 'plain') return verifier
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier))
  return base64Url(new Uint8Array(digest))
}

type Fields = Record<string, unknown>

const text = (v: unknown) => (v === undefined || v === null ? '' : String(v))

/** The text of an error reply: the error, and its description when there is one. */
function errorOf(fields: Fields): string | null {
  if (fields.error === undefined || fields.error === null) return null
  const description = fields.error_description
  return description === undefined || description === null ? text(fields.error) : `${text(fields.error)}: ${text(description)}`
}

/** The token set of a reply (a JSON object or form fields) received at `time`. */
export function parseTokenResponse(reply: unknown, time: number): TokenSet {
  const fields: Fields = reply !== null && typeof reply === 'object' ? (reply as Fields) : {}
  const error = errorOf(fields)
  if (error !== null) throw new Error(error)
  const accessToken = text(fields.access_token)
  if (accessToken === '') throw new Error('The response had no access_token')
  const expiresIn = typeof fields.expires_in === 'string' && fields.expires_in.trim() === '' ? NaN : Number(fields.expires_in)
  return {
    accessToken,
    refreshToken: text(fields.refresh_token),
    tokenType: fields.token_type === undefined || fields.token_type === null ? 'Bearer' : text(fields.token_type),
    expiresAt: Number.isFinite(expiresIn) && expiresIn > 0 ? time + expiresIn * 1000 : 0,
    obtainedAt: time,
  }
}

/** Percent-encoded as a URI component, with a space as "+". */
const formEncode = (s: string) => encodeURIComponent(s).replace(/%20/g, '+')

const fieldsOf = (params: URLSearchParams): Fields => {
  const out: Fields = {}
  for (const [k, v] of params) if (!(k in out)) out[k] = v
  return out
}

/** A token set from the token endpoint of a resolved config, for the form `fields`. */
export async function requestToken(
  config: OAuth2Config,
  fields: Array<[string, string]>,
  settings: Settings,
  roads: Pick<OAuthRoads, 'send'>,
): Promise<TokenSet> {
  if (config.tokenUrl === '') throw new Error('Set the access token URL first')
  const headers: Array<[string, string]> = [['Accept', 'application/json']]
  const form = [...fields]
  if (config.clientAuth === 'header' && config.clientId !== '') {
    headers.push(['Authorization', `Basic ${utf8ToBase64(`${formEncode(config.clientId)}:${formEncode(config.clientSecret)}`)}`])
  } else {
    if (config.clientId !== '') form.push(['client_id', config.clientId])
    if (config.clientSecret !== '') form.push(['client_secret', config.clientSecret])
  }
  const time = Date.now()
  const reply = await roads.send({
    id: newId(),
    method: 'POST',
    url: config.tokenUrl,
    headers,
    body: { type: 'form', fields: form },
    options: { ...sendOptions(settings), useCookies: false, maxBodyBytes: 5242880, userAgent: null },
  })
  const body = reply.bodyText ?? ''
  let parsed: unknown
  try {
    parsed = JSON.parse(body)
  } catch {
    parsed = fieldsOf(new URLSearchParams(body))
  }
  const hasError = parsed !== null && typeof parsed === 'object' && (parsed as Fields).error !== undefined
  if (reply.status >= 400 && !hasError)
    throw new Error(`Token endpoint returned ${reply.status} ${reply.statusText}${body ? `: ${body.slice(0, 300)}` : ''}`)
  return parseTokenResponse(parsed, time)
}

/** A token set for the config's grant; the browser grants go through the sign-in window. */
export async function getNewToken(
  config: OAuth2Config,
  vars: VariableMap,
  settings: Settings,
  roads: OAuthRoads,
): Promise<TokenSet> {
  const c = resolveOAuth2(config, vars)
  const optional: Array<[string, string]> = []
  if (c.scope !== '') optional.push(['scope', c.scope])
  if (c.audience !== '') optional.push(['audience', c.audience])
  if (c.grant === 'client_credentials') return requestToken(c, [['grant_type', 'client_credentials'], ...optional], settings, roads)
  if (c.grant === 'password')
    return requestToken(c, [['grant_type', 'password'], ['username', c.username], ['password', c.password], ...optional], settings, roads)

  if (c.authUrl === '') throw new Error('Set the authorization URL first')
  if (c.redirectUri === '') throw new Error('Set the callback (redirect) URL first')
  const implicit = c.grant === 'implicit'
  const state = c.state || randomText(24)
  const verifier = !implicit && c.pkce ? randomText(64) : null
  let url: URL
  try {
    url = new URL(c.authUrl)
  } catch {
    throw new Error(`The authorization URL is not a valid URL: ${c.authUrl}`)
  }
  const query = url.searchParams
  query.set('response_type', implicit ? 'token' : 'code')
  query.set('client_id', c.clientId)
  query.set('redirect_uri', c.redirectUri)
  if (c.scope !== '') query.set('scope', c.scope)
  if (c.audience !== '') query.set('audience', c.audience)
  query.set('state', state)
  if (verifier !== null) {
    query.set('code_challenge', await pkceChallenge(verifier, c.pkceMethod))
    query.set('code_challenge_method', c.pkceMethod)
  }

  const caught = new URL(await roads.authorize(url.toString(), c.redirectUri))
  const fields = fieldsOf(implicit && caught.hash ? new URLSearchParams(caught.hash.slice(1)) : caught.searchParams)
  const error = errorOf(fields)
  if (error !== null) throw new Error(error)
  // A state was always sent, so a callback without it is as suspect as one with another: it
  // may be a forged redirect carrying someone else's code or token (RFC 6749 section 10.12).
  if (fields.state !== state) throw new Error('The state returned by the provider does not match. Try again.')
  if (implicit) return parseTokenResponse(fields, Date.now())
  if (fields.code === undefined) throw new Error('The provider did not return an authorization code')
  const exchange: Array<[string, string]> = [
    ['grant_type', 'authorization_code'],
    ['code', text(fields.code)],
    ['redirect_uri', c.redirectUri],
  ]
  if (verifier !== null) exchange.push(['code_verifier', verifier])
  return requestToken(c, exchange, settings, roads)
}

/** A token set from the refresh token; the old refresh token stays when the reply has none. */
export async function refreshAccessToken(
  config: OAuth2Config,
  vars: VariableMap,
  settings: Settings,
  roads: Pick<OAuthRoads, 'send'>,
): Promise<TokenSet> {
  const c = resolveOAuth2(config, vars)
  if (c.refreshToken === '') throw new Error('There is no refresh token')
  const fields: Array<[string, string]> = [
    ['grant_type', 'refresh_token'],
    ['refresh_token', c.refreshToken],
  ]
  if (c.scope !== '') fields.push(['scope', c.scope])
  const tokens = await requestToken(c, fields, settings, roads)
  return tokens.refreshToken === '' ? { ...tokens, refreshToken: c.refreshToken } : tokens
}

/**
 * Renewal before a send: null when nothing needed doing. An expired token is refreshed when
 * it can be; a direct grant fetches a new token when it has none or the refresh failed. A
 * browser grant never opens the sign-in window by itself.
 */
export async function autoRefreshToken(
  config: OAuth2Config,
  vars: VariableMap,
  settings: Settings,
  roads: OAuthRoads,
): Promise<TokenSet | null> {
  if (!config.autoRefresh) return null
  const hasToken = config.accessToken !== ''
  if (hasToken && !isTokenExpired(config)) return null
  const direct = isDirectGrant(config.grant)
  if (hasToken && config.refreshToken !== '') {
    try {
      return await refreshAccessToken(config, vars, settings, roads)
    } catch (e) {
      // The failure keeps its kind: a token endpoint that could not be reached still reads so.
      if (!direct) throw new BridgeError(failureKind(e), `Could not refresh the OAuth 2.0 token: ${errorText(e)}`)
    }
  }
  return direct && config.tokenUrl.trim() !== '' ? getNewToken(config, vars, settings, roads) : null
}
