// The ordered key/value list behind headers, query parameters, form fields and cookies.

/** One item of a list; `disabled` only when true. Cookie items also carry `name`. */
export interface PropertyItem {
  key: string
  value: string
  disabled?: boolean
  name?: string
}

const asText = (v: unknown) => (v == null ? '' : String(v))

/** How a list reads an item given as one text: "name: value" (headers, cookies) or
 * "name=value" (query parameters, form fields). */
export type TextPairs = 'colon' | 'equals'

/**
 * The item that `add`, `upsert` and `populate` store: a text with a value is that pair; a text
 * alone is, in a list of colon pairs, split at its first colon after the first character (both
 * sides trimmed), else a key with an empty value; in a list of "=" pairs split at its first "="
 * as a query text is (nothing trimmed or decoded; no "=" gives an empty value); an object gives
 * its `key` (else `name`), `value` and `disabled`.
 */
export function normaliseItem(item: unknown, value?: unknown, hasValue = value !== undefined, pairs: TextPairs = 'colon'): PropertyItem {
  if (typeof item === 'string') {
    if (hasValue) return { key: item, value: asText(value) }
    if (pairs === 'equals') {
      const eq = item.indexOf('=')
      return eq < 0 ? { key: item, value: '' } : { key: item.slice(0, eq), value: item.slice(eq + 1) }
    }
    const colon = item.indexOf(':', 1)
    return colon > 0 ? { key: item.slice(0, colon).trim(), value: item.slice(colon + 1).trim() } : { key: item, value: '' }
  }
  if (typeof item === 'object' && item !== null) {
    const o = item as Record<string, unknown>
    const key = o.key ?? o.name
    const out: PropertyItem = { key: key == null ? '' : String(key), value: asText(o.value) }
    if (o.disabled) out.disabled = true
    return out
  }
  return { key: asText(item), value: hasValue ? asText(value) : '' }
}

const copyItem = (item: PropertyItem): PropertyItem => ({ ...item })

/** An ordered list of items whose names compare exactly or, for headers, ignoring letter case. */
export class PropertyList {
  private items: PropertyItem[]

  constructor(
    items: readonly unknown[] = [],
    /** Names compare ignoring letter case (headers). */
    readonly caseInsensitive = false,
    /** How an item given as one text is read. */
    readonly pairs: TextPairs = 'colon',
  ) {
    this.items = items.map((i) => normaliseItem(i, undefined, false, pairs))
  }

  /** A list holding copies of items that are already in their stored form (cookie items keep
   * their `name`). */
  static of(items: readonly PropertyItem[], caseInsensitive = false, pairs: TextPairs = 'colon'): PropertyList {
    const list = new PropertyList([], caseInsensitive, pairs)
    list.items = items.map(copyItem)
    return list
  }

  private same(a: string, b: unknown): boolean {
    const other = String(b)
    return this.caseInsensitive ? a.toLowerCase() === other.toLowerCase() : a === other
  }

  private enabled(name: unknown): PropertyItem[] {
    return this.items.filter((i) => !i.disabled && this.same(i.key, name))
  }

  /** The value of the last enabled item of that name; undefined when none. */
  get(name: string): string | undefined {
    return this.enabled(name).at(-1)?.value
  }

  /** The first enabled item of that name; undefined when none. */
  one(name: string): PropertyItem | undefined {
    return this.enabled(name)[0]
  }

  /** Whether an enabled item has that name and, when a value is given, exactly that value. */
  has(name: unknown, ...rest: unknown[]): boolean {
    let key = name
    let value: unknown = rest[0]
    let withValue = rest.length > 0 && rest[0] !== undefined
    if (typeof name === 'object' && name !== null) {
      const o = name as Record<string, unknown>
      key = o.key ?? o.name
      value = o.value
      withValue = 'value' in o && o.value !== undefined
    }
    return this.enabled(key).some((i) => !withValue || i.value === asText(value))
  }

  /** Appends the normalised item. */
  add(item: unknown, ...value: unknown[]): void {
    this.items.push(normaliseItem(item, value[0], value.length > 0 && value[0] !== undefined, this.pairs))
  }

  /** The same as `add`. */
  append(item: unknown): void {
    this.add(item)
  }

  /** The first item of that name, enabled or not, takes the value and is enabled; else appends. */
  upsert(item: unknown, ...value: unknown[]): void {
    const next = normaliseItem(item, value[0], value.length > 0 && value[0] !== undefined, this.pairs)
    const found = this.items.find((i) => this.same(i.key, next.key))
    if (!found) {
      this.items.push(next)
      return
    }
    found.value = next.value
    delete found.disabled
  }

  /** Removes every item, enabled or not, that the function accepts, or of the name given as a text
   * or as an object's `key`. */
  remove(what: unknown): void {
    let test: (i: PropertyItem) => boolean
    if (typeof what === 'function') test = (i) => Boolean((what as (i: PropertyItem) => unknown)(i))
    else {
      const name = typeof what === 'object' && what !== null ? (what as { key?: unknown }).key : what
      test = (i) => this.same(i.key, name)
    }
    this.items = this.items.filter((i) => !test(i))
  }

  /** Removes all items. */
  clear(): void {
    this.items = []
  }

  /** Appends each normalised item. */
  populate(items: readonly unknown[]): void {
    for (const i of items ?? []) this.items.push(normaliseItem(i, undefined, false, this.pairs))
  }

  /** `clear`, then `populate`. */
  repopulate(items: readonly unknown[]): void {
    this.clear()
    this.populate(items)
  }

  /** Name → value, later items over earlier ones; enabled items only unless `enabledOnly` is false. */
  toObject(enabledOnly = true): Record<string, string> {
    const out: Record<string, string> = {}
    for (const i of this.items) if (!enabledOnly || !i.disabled) out[i.key] = i.value
    return out
  }

  /** Copies of all items. */
  all(): PropertyItem[] {
    return this.items.map(copyItem)
  }

  /** The number of items, disabled ones included. */
  count(): number {
    return this.items.length
  }

  /** The item at that position; undefined past the end. */
  idx(position: number): PropertyItem | undefined {
    return this.items[position]
  }

  /** Calls `fn` for every item, disabled ones included. */
  each(fn: (item: PropertyItem, index: number) => void): void {
    this.items.forEach((i, n) => fn(i, n))
  }

  /** `fn` of every item, in order. */
  map<T>(fn: (item: PropertyItem, index: number) => T): T[] {
    return this.items.map((i, n) => fn(i, n))
  }

  /** The items `fn` accepts. */
  filter(fn: (item: PropertyItem, index: number) => unknown): PropertyItem[] {
    return this.items.filter((i, n) => fn(i, n))
  }

  /** The first item `fn` accepts; undefined when none. */
  find(fn: (item: PropertyItem, index: number) => unknown): PropertyItem | undefined {
    return this.items.find((i, n) => fn(i, n))
  }

  /** The items folded by `fn`, starting from `initial`. */
  reduce<T>(fn: (acc: T, item: PropertyItem, index: number) => T, initial: T): T {
    return this.items.reduce((acc, i, n) => fn(acc, i, n), initial)
  }

  /** Copies of all items. */
  toJSON(): PropertyItem[] {
    return this.all()
  }

  /** The enabled items as lines "{key}: {value}". */
  toString(): string {
    return this.items
      .filter((i) => !i.disabled)
      .map((i) => `${i.key}: ${i.value}`)
      .join('\n')
  }
}
