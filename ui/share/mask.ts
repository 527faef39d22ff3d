// Masking of credentials in a shared exchange: header values, URLs, JSON and form bodies. Only
// the shared document is masked; the viewer always shows what was sent and received.
import { readJsonSource, type JsonNode } from '../response/json-source'

/** What a secret value is replaced by. */
export const maskText = '••••••••'

/** Header names whose values are always secret, lower case. */
export const sensitiveHeaderNames: ReadonlySet<string> = new Set([
  'authorization',
  'proxy-authorization',
  'cookie',
  'set-cookie',
  'x-api-key',
  'api-key',
  'apikey',
  'x-auth-token',
  'x-access-token',
  'x-csrf-token',
  'x-xsrf-token',
  'ocp-apim-subscription-key',
  'x-amz-security-token',
  'x-goog-api-key',
])

/** A name that says it holds a secret, anywhere in it (query parameters). */
export const secretNamePattern = /token|secret|passw|apikey|session|signature|credential|private|api[-_]?key/i

/** Query-parameter names that are secret as whole names, lower case. */
export const secretParamNames: ReadonlySet<string> = new Set([
  'key',
  'sig',
  'code',
  'auth',
  'client_secret',
  'access_token',
  'refresh_token',
  'id_token',
  'password',
  'pwd',
  'x-amz-signature',
  'x-amz-credential',
  'x-amz-security-token',
])

const secretJsonKeyPattern =
  /^(password|passwd|pwd|secret|client_secret|access_token|refresh_token|id_token|token|apikey|api[-_]?key)$/i

/** Whether a JSON member or form field of this name is secret (whole name, any case). */
export const isSecretJsonKey = (name: string) => secretJsonKeyPattern.test(name)

// A word of a header name that says the header holds a secret: it ends in "token", "secret" or
// "apikey", or it is a password, a session id, a signature or a credential.
const secretHeaderWord = /^(.*token|.*secret|.*apikey|passw(or)?d|pwd|session(id)?|signature|credential)$/

/**
 * Whether a header's value is secret: a known credential header, or a name with a word (between
 * "-", "_" and ".") that says so, or the words "api", "access", "private" or "secret" just
 * before "key". A word is matched whole, so "Access-Control-Allow-Credentials" and
 * "Sec-WebSocket-Key" are not secret while "X-Session-Id" and "X-CSRFToken" are.
 */
export function isSecretHeader(name: string): boolean {
  const lower = name.toLowerCase()
  if (sensitiveHeaderNames.has(lower)) return true
  const words = lower.split(/[-_.]/)
  return words.some((w, i) => secretHeaderWord.test(w) || (w === 'key' && /^(api|access|private|secret)$/.test(words[i - 1] ?? '')))
}

/** Whether a query parameter's value is secret. */
export const isSecretParam = (name: string) => secretParamNames.has(name.toLowerCase()) || secretNamePattern.test(name)

/** A secret header's value masked; the scheme of an authorization and the names of cookies stay
 * readable. */
export function maskHeaderValue(name: string, value: string): string {
  const lower = name.toLowerCase()
  if (lower === 'authorization' || lower === 'proxy-authorization') {
    const scheme = /^(\w+)\s+\S/.exec(value)
    return scheme ? `${scheme[1]} ${maskText}` : maskText
  }
  if (lower === 'cookie') return value.split(';').map((part) => `${cookieName(part)}=${maskText}`).join('; ')
  if (lower === 'set-cookie') {
    const [first, ...attributes] = value.split(';')
    return [`${cookieName(first)}=${maskText}`, ...attributes.map((a) => a.trim())].join('; ')
  }
  return maskText
}

const cookieName = (part: string) => (part.includes('=') ? part.slice(0, part.indexOf('=')) : part).trim()

/** A percent-encoded text decoded, "+" read as a blank; the text itself when decoding fails. */
export function decodeQueryText(text: string): string {
  // Most names and values of a form hold no escape: a text without "%" decodes to itself.
  if (!text.includes('%')) return text.includes('+') ? text.replace(/\+/g, ' ') : text
  try {
    return decodeURIComponent(text.replace(/\+/g, ' '))
  } catch {
    return text
  }
}

function decodeName(raw: string): string {
  try {
    return decodeURIComponent(raw)
  } catch {
    return raw
  }
}

/**
 * The URL with its user information and the values of secret query parameters (`isSecret`,
 * given the decoded name) masked; every other character stays as it was.
 */
export function maskUrl(url: string, isSecret: (name: string) => boolean = isSecretParam): string {
  let out = url
  const scheme = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//.exec(out)
  if (scheme) {
    const rest = out.slice(scheme[0].length)
    const authority = /^[^/?#]*/.exec(rest)![0]
    const at = authority.lastIndexOf('@')
    if (at >= 0) out = scheme[0] + maskText + rest.slice(at)
  }
  const queryStart = out.indexOf('?')
  if (queryStart < 0) return out
  const hash = out.indexOf('#', queryStart)
  const queryEnd = hash < 0 ? out.length : hash
  const query = out
    .slice(queryStart + 1, queryEnd)
    .split('&')
    .map((pair) => {
      const eq = pair.indexOf('=')
      const rawName = eq < 0 ? pair : pair.slice(0, eq)
      return pair !== '' && isSecret(decodeName(rawName)) ? `${rawName}=${maskText}` : pair
    })
    .join('&')
  return out.slice(0, queryStart + 1) + query + out.slice(queryEnd)
}

/**
 * A JSON text with the string and number values of secret members (`isSecret`, given the
 * member's name) replaced by the mask, read and written on the source so that every other
 * number, string and key stays as sent. A member holding an object or array is masked inside
 * by its own members' names. With the text, the values it masked: a string decoded, a number
 * as written. Null when the text is not JSON.
 */
export function maskJsonSecrets(text: string, isSecret: (name: string) => boolean = isSecretJsonKey): { text: string; masked: string[] } | null {
  const source = readJsonSource(text)
  if (!source) return null
  const replaced: Array<{ kind: string; start: number; end: number }> = []
  const stack: JsonNode[] = [source.root]
  while (stack.length > 0) {
    const node = stack.pop()!
    if (node.kind === 'array') for (const item of node.items) stack.push(item)
    else if (node.kind === 'object')
      for (const { name, value } of node.members) {
        if (isSecret(name) && (value.kind === 'string' || value.kind === 'number')) replaced.push(value)
        else stack.push(value)
      }
  }
  replaced.sort((a, b) => a.start - b.start)
  let out = ''
  let at = 0
  const masked: string[] = []
  for (const span of replaced) {
    const written = text.slice(span.start, span.end)
    masked.push(span.kind === 'string' ? (JSON.parse(written) as string) : written)
    out += text.slice(at, span.start) + JSON.stringify(maskText)
    at = span.end
  }
  return { text: out + text.slice(at), masked }
}

/**
 * A text of JSON values one a line (NDJSON, a JSON log) with each line that is JSON on its own
 * masked as `maskJsonSecrets` masks it; every other line and character stays as written. With
 * the text, the values it masked. Null when no line had a value to mask.
 */
export function maskJsonLines(text: string, isSecret: (name: string) => boolean = isSecretJsonKey): { text: string; masked: string[] } | null {
  const masked: string[] = []
  const lines = text.split('\n').map((line) => {
    const json = maskJsonSecrets(line, isSecret)
    if (!json || json.masked.length === 0) return line
    masked.push(...json.masked)
    return json.text
  })
  return masked.length === 0 ? null : { text: lines.join('\n'), masked }
}
