// Keeps a request's URL text and its list of query parameters in step. Variable references
// pass through untouched in both directions.
import { newRow } from './factories'
import type { KeyValRow } from './records'

/** A URL text cut into the part before the query, the query (without "?") and the fragment
 * (with "#"). */
export function splitUrl(url: string): { base: string; query: string; hash: string } {
  const h = url.indexOf('#')
  const hash = h < 0 ? '' : url.slice(h)
  const rest = h < 0 ? url : url.slice(0, h)
  const q = rest.indexOf('?')
  return q < 0 ? { base: rest, query: '', hash } : { base: rest.slice(0, q), query: rest.slice(q + 1), hash }
}

/** "+" as a space, then percent-decoded; a text that does not decode comes back unchanged. */
export function decodeQueryPart(text: string): string {
  try {
    return decodeURIComponent(text.replace(/\+/g, ' '))
  } catch {
    return text
  }
}

/** The query's pairs in order; a piece without "=" is a key with an empty value. */
export function parseQuery(query: string): Array<{ key: string; value: string }> {
  return query
    .split('&')
    .filter((piece) => piece !== '')
    .map((piece) => {
      const eq = piece.indexOf('=')
      return eq < 0
        ? { key: decodeQueryPart(piece), value: '' }
        : { key: decodeQueryPart(piece.slice(0, eq)), value: decodeQueryPart(piece.slice(eq + 1)) }
    })
}

// Split with a capture group, so references stand at the odd indices.
const reference = /(\{\{[^{}]*\}\})/
// A lone surrogate makes encodeURIComponent throw; it is sent as U+FFFD instead.
const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g

/** The text percent-encoded as a URI component; a lone surrogate is sent as U+FFFD. */
export const percentEncode = (text: string) => encodeURIComponent(text.replace(loneSurrogate, '\uFFFD'))

const encodeRun = (run: string) =>
  percentEncode(run)
    .replace(/%2F/g, '/')
    .replace(/%3A/g, ':')
    .replace(/%40/g, '@')
    .replace(/%2C/g, ',')

/** The text percent-encoded as a URI component, except variable references and the
 * characters "/", ":", "@" and ",", which stay readable. */
export function encodeQueryPart(text: string): string {
  return text
    .split(reference)
    .map((part, i) => (i % 2 === 1 ? part : encodeRun(part)))
    .join('')
}

/** The query text of the enabled rows with a key (spaces count): "key" alone for an empty
 * value, else "key=value". */
export function buildQuery(rows: readonly KeyValRow[]): string {
  return rows
    .filter((r) => r.enabled && r.key !== '')
    .map((r) => (r.value === '' ? encodeQueryPart(r.key) : `${encodeQueryPart(r.key)}=${encodeQueryPart(r.value)}`))
    .join('&')
}

/**
 * The params after the URL text changed: the URL's pairs update the enabled rows in order
 * (keeping their ids and other keys), extra pairs become new rows, enabled rows beyond the
 * pairs go, and the disabled rows follow unchanged.
 */
export function paramsFromUrl(url: string, params: readonly KeyValRow[]): KeyValRow[] {
  const pairs = parseQuery(splitUrl(url).query)
  const enabled = params.filter((r) => r.enabled)
  const updated = pairs.map((p, i) => (i < enabled.length ? { ...enabled[i], key: p.key, value: p.value } : newRow(p.key, p.value)))
  return [...updated, ...params.filter((r) => !r.enabled)]
}

/** The URL text after the params changed: its base, the params' query, its fragment. */
export function urlWithParams(url: string, params: readonly KeyValRow[]): string {
  const { base, hash } = splitUrl(url)
  const query = buildQuery(params)
  return `${base}${query ? `?${query}` : ''}${hash}`
}
