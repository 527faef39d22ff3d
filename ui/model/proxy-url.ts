// The proxy URL's password: settings.json keeps the URL without it, the credential store keeps
// the password, and the native send puts it back.

/** The URL without the password of its user part, and that password (percent-decoded), or null
 * when it has none. "http://ann:pw@host:8080" gives "http://ann@host:8080" and "pw". */
export function splitProxyPassword(url: string): { url: string; password: string | null } {
  const scheme = url.indexOf('://')
  const start = scheme < 0 ? 0 : scheme + 3
  const rest = url.slice(start)
  const endInRest = rest.search(/[/?#]/)
  const authority = endInRest < 0 ? rest : rest.slice(0, endInRest)
  const at = authority.lastIndexOf('@')
  if (at <= 0) return { url, password: null }
  const userinfo = authority.slice(0, at)
  const colon = userinfo.indexOf(':')
  if (colon < 0) return { url, password: null }
  const raw = userinfo.slice(colon + 1)
  let password = raw
  try {
    password = decodeURIComponent(raw)
  } catch {
    // Not percent-encoded text: taken as typed.
  }
  const stripped = url.slice(0, start) + userinfo.slice(0, colon) + authority.slice(at) + rest.slice(authority.length)
  return { url: stripped, password: password === '' ? null : password }
}

/** Where the proxy password is, as Settings tells it: `status` is what the credential store
 * answered (null: it holds none), `proxyUrl` the URL in the settings. A password in the URL
 * comes first: it is the one a send uses, and the settings file keeps it whatever the store
 * holds (without a keyring the store holds a copy for the session only). */
export function proxyPasswordPlace(status: { sessionOnly: boolean } | null, proxyUrl: string): string {
  if (splitProxyPassword(proxyUrl).password !== null) return 'Kept in the proxy URL, in the settings file: no system keyring took it.'
  if (status?.sessionOnly) return 'Kept for this session only: no system keyring is available, so it will not be kept after Zembra restarts.'
  if (status) return 'Kept in the system keyring, not in the settings file.'
  return 'No proxy password is kept.'
}

/** The user name in the proxy URL's user part, or null when it names none. */
export function proxyUserName(url: string): string | null {
  const { url: stripped } = splitProxyPassword(url)
  const scheme = stripped.indexOf('://')
  const rest = stripped.slice(scheme < 0 ? 0 : scheme + 3)
  const endInRest = rest.search(/[/?#]/)
  const authority = endInRest < 0 ? rest : rest.slice(0, endInRest)
  const at = authority.lastIndexOf('@')
  return at <= 0 ? null : authority.slice(0, at)
}

/** What a send's end says of the proxy, for the notice about its password. */
export interface ProxyEnd {
  /** The send failed: `status` is then the proxy's own answer, never the server's. */
  failed: boolean
  /** An answer's status (a proxy passes the server's on), or for a failed send the status with
   * which the proxy itself refused the tunnel it was asked for; null when there is none. */
  status: number | null
  /** The exchange went to the proxy, through it or trying to reach it (false: no proxy, or its
   * host was bypassed); null when not known: an answer kept from before this was recorded, or
   * a failure whose end has not been reported. */
  viaProxy: boolean | null
}

/** How the proxy asked for a password: "asks" for credentials (407, or a refused tunnel's
 * 401), or refused the user its URL names (401) when no password went with it. */
export type ProxyPasswordAsk = 'asks' | 'names-user'

/**
 * Whether the configured proxy asked this send for a password that the proxy URL does not
 * hold, and how; null when it asked for none. Only an exchange that went to the proxy counts,
 * and only an answer that asks: a proxy that was unreachable, cut the answer short, refused a
 * tunnel for another reason or passed the server's answer on asked for nothing. A 401 passed
 * on may be the server's own, so it counts only when the URL names a user (such a proxy got
 * that name without a password); a refused tunnel's 401 is the proxy's. Whether a password is
 * held elsewhere (the credential store) is for the caller to ask.
 */
export function proxyPasswordAsk(settings: { proxyEnabled: boolean; proxyUrl: string }, end: ProxyEnd): ProxyPasswordAsk | null {
  const { proxyEnabled, proxyUrl } = settings
  if (!proxyEnabled || proxyUrl.trim() === '' || splitProxyPassword(proxyUrl).password !== null) return null
  // A failure whose end is not known yet says nothing; an answer from before the record may
  // still say 407, which only a proxy answers.
  if (end.viaProxy === false || (end.failed && end.viaProxy !== true)) return null
  if (end.status === 407) return 'asks'
  if (end.status !== 401) return null
  if (proxyUserName(proxyUrl) !== null) return 'names-user'
  return end.failed ? 'asks' : null
}
