// The request object scripts change (`pm.request`): its headers, query and form fields as
// property lists, its URL in parts, and its serialised form, which the phase compares and
// returns.
import type { SandboxRequest, SandboxRow } from '../scripts/records'
import { safeText } from '../scripts/text'

/** One item of a property list. `equals` marks a query item written with "=" and an empty
 * value ("e="), so that it is written back the same way and not as "e". */
export interface PropertyItem {
  key: string
  value: string
  disabled?: true
  equals?: true
}

const valueText = (v: unknown) => (v === null || v === undefined ? '' : safeText(v))

/** An item from what a script gives: a text (with an optional value), "Name: value", or an
 * object with key (or name), value and disabled. */
export function normaliseItem(item: unknown, value?: unknown, withValue = value !== undefined): PropertyItem {
  if (typeof item === 'string') {
    if (withValue) return { key: item, value: valueText(value) }
    const colon = item.indexOf(':')
    return colon > 0 ? { key: item.slice(0, colon).trim(), value: item.slice(colon + 1).trim() } : { key: item, value: '' }
  }
  const o = (item ?? {}) as Record<string, unknown>
  const out: PropertyItem = { key: safeText(o.key ?? o.name ?? ''), value: valueText(o.value) }
  if (o.disabled) out.disabled = true
  return out
}

/** An ordered list of items whose names are compared exactly or ignoring letter case. */
export class PropertyList {
  private items: PropertyItem[]

  constructor(
    items: readonly PropertyItem[] = [],
    private readonly ignoreCase = false,
  ) {
    this.items = items.map((i) => ({ ...i }))
  }

  private same(a: string, b: unknown): boolean {
    const name = safeText(b)
    return this.ignoreCase ? a.toLowerCase() === name.toLowerCase() : a === name
  }

  /** The value of the last enabled item of that name; undefined when none. */
  get(name: unknown): string | undefined {
    let found: string | undefined
    for (const i of this.items) if (!i.disabled && this.same(i.key, name)) found = i.value
    return found
  }

  one(name: unknown): PropertyItem | undefined {
    return this.items.find((i) => !i.disabled && this.same(i.key, name))
  }

  has(name: unknown, value?: unknown): boolean {
    if (name !== null && typeof name === 'object') return this.has((name as PropertyItem).key, (name as PropertyItem).value)
    return this.items.some((i) => !i.disabled && this.same(i.key, name) && (value === undefined || i.value === safeText(value)))
  }

  add(item: unknown, value?: unknown): void {
    this.items.push(normaliseItem(item, value))
  }

  append(item: unknown): void {
    this.add(item)
  }

  /** The first item of that name, enabled or not, takes the value and is enabled; else appends. */
  upsert(item: unknown, value?: unknown): void {
    const n = normaliseItem(item, value)
    const at = this.items.findIndex((i) => this.same(i.key, n.key))
    if (at < 0) this.items.push(n)
    else this.items[at] = { key: this.items[at].key, value: n.value }
  }

  remove(what: unknown): void {
    const test =
      typeof what === 'function'
        ? (i: PropertyItem) => Boolean(what(i))
        : (i: PropertyItem) => this.same(i.key, what !== null && typeof what === 'object' ? (what as PropertyItem).key : what)
    this.items = this.items.filter((i) => !test(i))
  }

  clear(): void {
    this.items = []
  }

  populate(list: unknown): void {
    for (const item of Array.isArray(list) ? list : []) this.add(item)
  }

  repopulate(list: unknown): void {
    this.clear()
    this.populate(list)
  }

  toObject(enabledOnly = true): Record<string, string> {
    const out: Record<string, string> = {}
    for (const i of this.items) if (!enabledOnly || !i.disabled) out[i.key] = i.value
    return out
  }

  all(): PropertyItem[] {
    return this.items.map((i) => ({ ...i }))
  }

  count(): number {
    return this.items.length
  }

  idx(at: number): PropertyItem | undefined {
    return this.items[at]
  }

  each(fn: (i: PropertyItem) => void): void {
    this.items.forEach((i) => fn(i))
  }

  map<T>(fn: (i: PropertyItem) => T): T[] {
    return this.items.map((i) => fn(i))
  }

  filter(fn: (i: PropertyItem) => boolean): PropertyItem[] {
    return this.items.filter((i) => fn(i))
  }

  find(fn: (i: PropertyItem) => boolean): PropertyItem | undefined {
    return this.items.find((i) => fn(i))
  }

  toJSON(): PropertyItem[] {
    return this.all()
  }

  toString(): string {
    return this.items
      .filter((i) => !i.disabled)
      .map((i) => `${i.key}: ${i.value}`)
      .join('\n')
  }
}

/** Query items of a query text: split at "&", empty pieces dropped, key and value split at the
 * first "=", nothing decoded. */
export function parseQueryItems(query: string): PropertyItem[] {
  return query
    .split('&')
    .filter((piece) => piece !== '')
    .map((piece) => {
      const eq = piece.indexOf('=')
      if (eq < 0) return { key: piece, value: '' }
      const item: PropertyItem = { key: piece.slice(0, eq), value: piece.slice(eq + 1) }
      if (item.value === '') item.equals = true
      return item
    })
}

/** A URL in parts: before the query, the query items, and the fragment (from "#" on). */
export class ScriptUrl {
  base = ''
  query = new PropertyList()
  hash = ''

  constructor(text: string) {
    this.update(text)
  }

  update(text: unknown): void {
    const t = safeText(text)
    const h = t.indexOf('#')
    this.hash = h < 0 ? '' : t.slice(h)
    const rest = h < 0 ? t : t.slice(0, h)
    const q = rest.indexOf('?')
    this.base = q < 0 ? rest : rest.slice(0, q)
    this.query = new PropertyList(q < 0 ? [] : parseQueryItems(rest.slice(q + 1)))
  }

  /** The enabled items as "key=value"; an empty value is written as the key alone, unless the
   * item was written with "=" or its key holds one. */
  getQueryString(): string {
    return this.query
      .all()
      .filter((i) => !i.disabled)
      .map((i) => (i.value === '' && !i.equals && !i.key.includes('=') ? i.key : `${i.key}=${i.value}`))
      .join('&')
  }

  toString(): string {
    const query = this.getQueryString()
    return `${this.base}${query ? `?${query}` : ''}${this.hash}`
  }

  toJSON(): string {
    return this.toString()
  }
}

const toRows = (items: readonly PropertyItem[]): SandboxRow[] =>
  items.map((i) => (i.disabled ? { key: i.key, value: i.value, disabled: true } : { key: i.key, value: i.value }))

/** Indented JSON text of a value; its text form when it has none. */
function jsonText(v: unknown): string {
  try {
    return JSON.stringify(v, null, 2) ?? safeText(v)
  } catch {
    return safeText(v)
  }
}

/** The request of a phase as scripts change it. */
export class ScriptRequest {
  url: ScriptUrl
  method: string
  headers: PropertyList
  body: { mode: string; raw: string; urlencoded: PropertyList; graphql: { query: unknown; variables: unknown } }

  constructor(r: SandboxRequest) {
    this.url = new ScriptUrl(r.url)
    this.method = r.method
    this.headers = new PropertyList(r.headers, true)
    this.body = {
      mode: r.body.mode,
      raw: r.body.raw,
      urlencoded: new PropertyList(r.body.urlencoded),
      graphql: { ...r.body.graphql },
    }
  }

  addHeader(item: unknown): void {
    this.headers.add(item)
  }

  removeHeader(item: unknown): void {
    this.headers.remove(item)
  }

  upsertHeader(item: unknown): void {
    this.headers.upsert(item)
  }

  getHeaders(): Record<string, string> {
    return this.headers.toObject()
  }

  /** The serialised form: what the phase compares and returns. A raw body is reported as
   * "text". */
  toJSON(): SandboxRequest {
    const url = this.url instanceof ScriptUrl ? this.url.toString() : safeText(this.url)
    const variables = this.body.graphql.variables
    return {
      method: safeText(this.method).toUpperCase(),
      url,
      headers: toRows(this.headers.all()),
      body: {
        mode: this.body.mode === 'raw' ? 'text' : safeText(this.body.mode),
        raw: this.body.raw == null ? '' : safeText(this.body.raw),
        urlencoded: toRows(this.body.urlencoded.all()),
        graphql: {
          query: this.body.graphql.query == null ? '' : safeText(this.body.graphql.query),
          variables: typeof variables === 'string' ? variables : jsonText(variables),
        },
      },
    }
  }
}
