// The URL of a script's request: base, query list and hash, read and written as scripts expect.
import { PropertyList, normaliseItem } from './property-list'

/** Query pieces of a text: split at "&", empty pieces dropped, each split at its first "=";
 * nothing is decoded. */
function parseQueryText(text: string): Array<{ key: string; value: string }> {
  return text
    .split('&')
    .filter((p) => p !== '')
    .map((p) => {
      const eq = p.indexOf('=')
      return eq < 0 ? { key: p, value: '' } : { key: p.slice(0, eq), value: p.slice(eq + 1) }
    })
}

const schemePattern = /^([A-Za-z][A-Za-z0-9+.-]*):\/\//

/** A request URL as `base` (scheme, authority, path), `query` and `hash` (from "#" on). */
export class ScriptUrl {
  base = ''
  query = new PropertyList([], false, 'equals')
  hash = ''

  constructor(text = '') {
    this.update(text)
  }

  /** Replaces everything by the parts of `text`. */
  update(text: unknown): void {
    const t = text == null ? '' : String(text)
    const h = t.indexOf('#')
    this.hash = h < 0 ? '' : t.slice(h)
    const rest = h < 0 ? t : t.slice(0, h)
    const q = rest.indexOf('?')
    this.base = q < 0 ? rest : rest.slice(0, q)
    this.query = new PropertyList(q < 0 ? [] : parseQueryText(rest.slice(q + 1)), false, 'equals')
  }

  /** The enabled query items joined by "&"; an empty value is written as the key alone unless
   * the key holds "=". */
  getQueryString(): string {
    return this.query
      .filter((i) => !i.disabled)
      .map((i) => (i.value === '' && !i.key.includes('=') ? i.key : `${i.key}=${i.value}`))
      .join('&')
  }

  toString(): string {
    const query = this.getQueryString()
    return this.base + (query ? `?${query}` : '') + this.hash
  }

  toJSON(): string {
    return this.toString()
  }

  /** The scheme before "://"; undefined without one. */
  get protocol(): string | undefined {
    return schemePattern.exec(this.base)?.[1]
  }

  /** Scheme and "://" removed, then split into authority (up to the first "/") and path. */
  private parts(): { authority: string; path: string } {
    const rest = this.base.replace(schemePattern, '')
    const slash = rest.indexOf('/')
    return slash < 0 ? { authority: rest, path: '' } : { authority: rest.slice(0, slash), path: rest.slice(slash) }
  }

  /** The host name: no user part, no port. */
  getHost(): string {
    const authority = this.parts().authority
    return authority.slice(authority.lastIndexOf('@') + 1).replace(/:\d+$/, '')
  }

  /** The host's dot-separated labels. */
  get host(): string[] {
    return this.getHost().split('.')
  }

  /** The digits after the authority's last colon; undefined when there are none (an IPv6 literal
   * without a port has none). */
  get port(): string | undefined {
    return /:(\d+)$/.exec(this.parts().authority)?.[1]
  }

  /** The path, always starting with "/". */
  getPath(): string {
    const path = this.parts().path
    return path.startsWith('/') ? path : `/${path}`
  }

  /** The path's non-empty segments. */
  get path(): string[] {
    return this.getPath()
      .split('/')
      .filter((s) => s !== '')
  }

  /** The path, then "?" and the query string when there is one. */
  getPathWithQuery(): string {
    const query = this.getQueryString()
    return this.getPath() + (query ? `?${query}` : '')
  }

  /** Appends the pairs of a query text, or the items of a list. */
  addQueryParams(params: unknown): void {
    if (typeof params === 'string') this.query.populate(parseQueryText(params))
    else if (Array.isArray(params)) for (const p of params) this.query.add(normaliseItem(p, undefined, false, 'equals'))
  }

  /** Removes every query item of that name, or of any name in the list. */
  removeQueryParams(names: unknown): void {
    const list = (Array.isArray(names) ? names : [names]).map((n) =>
      typeof n === 'object' && n !== null ? String((n as { key?: unknown }).key) : String(n),
    )
    this.query.remove((i: { key: string }) => list.includes(i.key))
  }
}
