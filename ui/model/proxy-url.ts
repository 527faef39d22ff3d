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
