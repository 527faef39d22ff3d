// JSON read as a tree of source spans: every value remembers where it stands in the text, so a
// part of the document can be printed exactly as the server sent it. Reading the text into
// numbers and strings and printing them again would change 12345678901234567891, 1.50 and 1e2.
import { endsRun, isBlank, isJsonText, printJsonWithin, stringEnd } from './json-print'

/** One JSON value and the span of its text, `start` inclusive, `end` exclusive. */
export type JsonNode =
  /** `repeats`: some name is given twice or more (see `memberValue`). */
  | { kind: 'object'; start: number; end: number; members: JsonMember[]; repeats: boolean }
  | { kind: 'array'; start: number; end: number; items: JsonNode[] }
  | { kind: 'string' | 'number' | 'literal'; start: number; end: number }

/** One member of an object as written; a repeated name is listed each time it occurs. */
export interface JsonMember {
  name: string
  value: JsonNode
}

/** A whole JSON text and its tree. */
export interface JsonSource {
  text: string
  root: JsonNode
  /** Every object of the tree in the order they open in the text, when no object repeats a
   * name: the objects nested in a value are then a run of this list (see `objectsWithin`). */
  objects?: readonly JsonObject[] | null
  /** With `objects`: for each member name, the objects holding it and its values (see
   * `namedWithin`), so a descent by name need not ask every object. */
  named?: NamedValues | null
}

/** The members of the document by name: the places in `objects` of the objects holding each
 * name and the values, in the order the members were read. */
export type NamedValues = ReadonlyMap<string, { owners: number[]; values: JsonNode[]; inOrder: boolean }>

/**
 * The values of the members called `name` of the objects `from` to `to` (places in `objects`,
 * as `objectsWithin` gives them), in the order of their objects: what asking each of those
 * objects for the name finds, when no object repeats a name.
 */
export function namedWithin(named: NamedValues, name: string, from: number, to: number): readonly JsonNode[] {
  const entry = named.get(name)
  if (!entry) return []
  // A member read after an object nested beside it (`{"a": {"id": 2}, "id": 1}`) is listed
  // after that object's: put them in the order of their objects, once.
  if (!entry.inOrder) {
    const order = entry.owners.map((_, i) => i).sort((a, b) => entry.owners[a] - entry.owners[b])
    entry.owners = order.map((i) => entry.owners[i])
    entry.values = order.map((i) => entry.values[i])
    entry.inOrder = true
  }
  const firstAt = (place: number) => {
    let lo = 0
    let hi = entry.owners.length
    while (lo < hi) {
      const mid = (lo + hi) >> 1
      if (entry.owners[mid] < place) lo = mid + 1
      else hi = mid
    }
    return lo
  }
  const start = firstAt(from)
  const end = firstAt(to)
  return start === 0 && end === entry.values.length ? entry.values : entry.values.slice(start, end)
}

type Container = Extract<JsonNode, { kind: 'object' | 'array' }>
/** An object node. */
export type JsonObject = Extract<JsonNode, { kind: 'object' }>

/** The most distinct member names one reader keeps a single string of. */
const maxInterned = 4096

/**
 * The objects among `node` and the values nested in it, in the order a depth-first walk meets
 * them, from the list of all objects in text order (`JsonSource.objects`): those whose text
 * starts within the node's. Without repeated names every object inside a value is reachable from
 * it, and a depth-first walk that takes children in order meets them in text order.
 */
export function objectsWithin(objects: readonly JsonObject[], node: JsonNode): { from: number; to: number } {
  const firstAt = (offset: number) => {
    let lo = 0
    let hi = objects.length
    while (lo < hi) {
      const mid = (lo + hi) >> 1
      if (objects[mid].start < offset) lo = mid + 1
      else hi = mid
    }
    return lo
  }
  if (node.kind !== 'object' && node.kind !== 'array') return { from: 0, to: 0 }
  return { from: firstAt(node.start), to: firstAt(node.end) }
}

/** The value of the member `name` of an object, as `JSON.parse` reads it: a repeated name's
 * last value; undefined when the object has no such member. */
export function memberValue(node: JsonObject, name: string): JsonNode | undefined {
  const members = node.members
  for (let k = members.length - 1; k >= 0; k--) if (members[k].name === name) return members[k].value
  return undefined
}

/**
 * The tree of a JSON text, or null when the text is not JSON. Nesting is walked with a stack of
 * its own, so a deeply nested body cannot exhaust the call stack.
 */
export function readJsonSource(text: string): JsonSource | null {
  if (!isJsonText(text)) return null
  const reader = jsonTreeReader(text)
  while (!reader.read(Infinity));
  return reader.source()
}

/** Reads the tree of a text known to be JSON a slice at a time (see `readJsonSource`). */
export interface JsonTreeReader {
  /** Reads on for about `ms` milliseconds; true once the whole text is read. */
  read(ms: number): boolean
  /** The tree, once read. */
  source(): JsonSource
}

/** A reader of the tree of `text`, which must be valid JSON: the scan has no checks of its own. */
export function jsonTreeReader(text: string): JsonTreeReader {
  // It reads the characters themselves: only member names become strings, and the same name is
  // one string however often it occurs (a body of a million records holds a few names). A node
  // holds no map of its names: for a body of many small objects the maps weighed more than the
  // rest of the tree; a name is looked for along the members.
  const stack: Container[] = []
  // For each container on the stack, the names of an open object with many members, to find a
  // repeated one without looking along them all (dropped when it closes).
  const openNames: (Set<string> | null)[] = []
  const interned = new Map<string, string>()
  const intern = (name: string) => {
    const had = interned.get(name)
    if (had !== undefined) return had
    if (interned.size < maxInterned) interned.set(name, name)
    return name
  }
  // The place in `objects` of each object on the stack (arrays have none).
  const places: number[] = []
  let pendingName: string | null = null
  const roots: JsonNode[] = []
  // Every object as it opens, and the members by name; dropped at the first repeated name.
  let objects: JsonObject[] | null = []
  let named: Map<string, { owners: number[]; values: JsonNode[]; inOrder: boolean }> | null = new Map()
  const attach = (node: JsonNode) => {
    const parent = stack[stack.length - 1]
    if (!parent) roots.push(node)
    else if (parent.kind === 'array') parent.items.push(node)
    else {
      const name = pendingName!
      if (!parent.repeats && isRepeat(parent, name)) {
        parent.repeats = true
        objects = null
        named = null
      }
      parent.members.push({ name, value: node })
      if (named) {
        const owner = places[places.length - 1]
        let entry = named.get(name)
        if (!entry) named.set(name, (entry = { owners: [], values: [], inOrder: true }))
        else if (entry.owners[entry.owners.length - 1] > owner) entry.inOrder = false
        entry.owners.push(owner)
        entry.values.push(node)
      }
      pendingName = null
    }
  }
  // Whether the open object on top of the stack already has a member called `name`.
  const isRepeat = (parent: JsonObject, name: string) => {
    const members = parent.members
    const top = openNames.length - 1
    let names = openNames[top]
    if (!names && members.length >= 8) {
      names = openNames[top] = new Set()
      for (const m of members) names.add(m.name)
    }
    if (names) {
      if (names.has(name)) return true
      names.add(name)
      return false
    }
    for (const m of members) if (m.name === name) return true
    return false
  }
  const n = text.length
  let i = 0
  const read = (ms: number) => {
    const until = ms === Infinity ? Infinity : performance.now() + ms
    // The clock is read every few thousand tokens.
    for (let k = 0; i < n; k++) {
      if ((k & 4095) === 4095 && performance.now() > until) return false
      step()
    }
    return true
  }
  const step = () => {
    const c = text.charCodeAt(i)
    if (c === 0x7b /* { */ || c === 0x5b /* [ */) {
      const node: Container = c === 0x7b ? { kind: 'object', start: i, end: i + 1, members: [], repeats: false } : { kind: 'array', start: i, end: i + 1, items: [] }
      attach(node)
      places.push(node.kind === 'object' && objects ? objects.length : -1)
      if (node.kind === 'object') objects?.push(node)
      stack.push(node)
      openNames.push(null)
      i++
    } else if (c === 0x7d /* } */ || c === 0x5d /* ] */) {
      places.pop()
      openNames.pop()
      stack.pop()!.end = ++i
    } else if (c === 0x22 /* " */) {
      const end = stringEnd(text, i)
      const parent = stack[stack.length - 1]
      if (parent?.kind === 'object' && pendingName === null) {
        // Most names hold no escape: their text between the quotes is the name.
        const t = text.slice(i, end)
        pendingName = intern(t.includes('\\') ? (JSON.parse(t) as string) : t.slice(1, -1))
      } else attach({ kind: 'string', start: i, end })
      i = end
    } else if (isBlank(c) || c === 0x2c /* , */ || c === 0x3a /* : */) {
      i++
    } else {
      let end = i + 1
      while (end < n && !endsRun(text.charCodeAt(end))) end++
      attach({ kind: c === 0x2d /* - */ || (c >= 0x30 && c <= 0x39) ? 'number' : 'literal', start: i, end })
      i = end
    }
  }
  return { read, source: () => ({ text, root: roots[0], objects, named }) }
}

/** The text of a value exactly as written. */
export const sourceOf = (source: JsonSource, node: JsonNode) => source.text.slice(node.start, node.end)

/** The value's own children: array elements in order, or object values, one per name, as
 * `JSON.parse` reads them (a repeated name in its first place, with its last value). */
export function childrenOf(node: JsonNode): JsonNode[] {
  if (node.kind === 'array') return node.items
  if (node.kind !== 'object') return []
  if (!node.repeats) return node.members.map((m) => m.value)
  const at = new Map<string, number>()
  const out: JsonNode[] = []
  for (const { name, value } of node.members) {
    const place = at.get(name)
    if (place === undefined) {
      at.set(name, out.length)
      out.push(value)
    } else out[place] = value
  }
  return out
}

/** One value re-indented, as written: a number, string or literal is its own text. Null once
 * the text would pass `maxChars`. */
function printNode(source: JsonSource, node: JsonNode, indent: number, maxChars = Infinity): string | null {
  const text = sourceOf(source, node)
  return node.kind === 'object' || node.kind === 'array' ? printJsonWithin(text, indent, maxChars) : text
}

/**
 * Values printed as one re-indented JSON text, each number and string as written: a single
 * value by itself, any other number of values as an array. The layout is `beautifyJson`'s of the
 * values' texts joined into an array; each value is printed by itself and moved in one level
 * (a JSON text holds no raw line break inside a string), so the joined text is never read again.
 */
export const printValues = (source: JsonSource, values: readonly JsonNode[], indent: number): string => printValuesWithin(source, values, indent, Infinity)!

/** `printValues`, or null once the text would pass `maxChars` characters. */
export function printValuesWithin(source: JsonSource, values: readonly JsonNode[], indent: number, maxChars: number): string | null {
  if (values.length === 1) return printNode(source, values[0], indent, maxChars)
  if (values.length === 0) return '[]'
  const scalars = printAsciiScalars(source.text, values, indent)
  if (scalars !== null) return scalars.length > maxChars ? null : scalars
  const pad = '\n' + ' '.repeat(indent)
  // One string per value and one join with the separator: a descent by name can select tens of
  // thousands of numbers, and a second string per value (the line's start joined to the value)
  // doubled the worker's allocations.
  const parts = new Array<string>(values.length)
  let length = 4
  for (let i = 0; i < values.length; i++) {
    const printed = printNode(source, values[i], indent, maxChars - length)
    if (printed === null) return null
    const text = printed.includes('\n') ? printed.replaceAll('\n', pad) : printed
    length += text.length + pad.length + 1
    if (length > maxChars) return null
    parts[i] = text
  }
  return '[' + pad + parts.join(',' + pad) + '\n]'
}

const ascii = new TextDecoder()

/**
 * `printValues` of values that are all numbers, strings and literals written in ASCII (the
 * usual result of a descent by name, such as every id), copied character by character into one
 * buffer: a string per value and their join took several times as long in the worker. Null when
 * a value is an object or array or holds any other character.
 */
function printAsciiScalars(text: string, values: readonly JsonNode[], indent: number): string | null {
  // "[", then each value on a line of its own after a comma (but the first), then "\n]".
  let length = values.length * (2 + indent) + 2
  for (const value of values) {
    if (value.kind === 'object' || value.kind === 'array') return null
    length += value.end - value.start
  }
  const out = new Uint8Array(length)
  let at = 0
  out[at++] = 0x5b // [
  for (let i = 0; i < values.length; i++) {
    if (i > 0) out[at++] = 0x2c // ,
    out[at++] = 0x0a
    for (let k = 0; k < indent; k++) out[at++] = 0x20
    for (let k = values[i].start, end = values[i].end; k < end; k++) {
      const c = text.charCodeAt(k)
      if (c > 0x7f) return null
      out[at++] = c
    }
  }
  out[at++] = 0x0a
  out[at++] = 0x5d // ]
  return ascii.decode(out)
}
