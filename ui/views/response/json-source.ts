// JSON read as a tree of source spans: every value remembers where it stands in the text, so a
// part of the document can be printed exactly as the server sent it. Reading the text into
// numbers and strings and printing them again would change 12345678901234567891, 1.50 and 1e2.
import { endsRun, isBlank, printJson, stringEnd } from './json-print'

/** One JSON value and the span of its text, `start` inclusive, `end` exclusive. */
export type JsonNode =
  | { kind: 'object'; start: number; end: number; members: JsonMember[]; byName: Map<string, JsonNode> }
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
}

type Container = Extract<JsonNode, { kind: 'object' | 'array' }>
/** An object node. */
export type JsonObject = Extract<JsonNode, { kind: 'object' }>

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

/**
 * The tree of a JSON text, or null when the text is not JSON. Nesting is walked with a stack of
 * its own, so a deeply nested body cannot exhaust the call stack. In `byName` a repeated name
 * keeps its first place and its last value, as `JSON.parse` does.
 */
export function readJsonSource(text: string): JsonSource | null {
  try {
    JSON.parse(text)
  } catch {
    return null
  }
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
  // It reads the characters themselves: only member names become strings.
  const stack: Container[] = []
  let pendingName: string | null = null
  const roots: JsonNode[] = []
  // Every object as it opens; dropped at the first repeated name.
  let objects: JsonObject[] | null = []
  const attach = (node: JsonNode) => {
    const parent = stack[stack.length - 1]
    if (!parent) roots.push(node)
    else if (parent.kind === 'array') parent.items.push(node)
    else {
      parent.members.push({ name: pendingName!, value: node })
      parent.byName.set(pendingName!, node)
      if (objects && parent.byName.size !== parent.members.length) objects = null
      pendingName = null
    }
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
      const node: Container = c === 0x7b ? { kind: 'object', start: i, end: i + 1, members: [], byName: new Map() } : { kind: 'array', start: i, end: i + 1, items: [] }
      attach(node)
      if (node.kind === 'object') objects?.push(node)
      stack.push(node)
      i++
    } else if (c === 0x7d /* } */ || c === 0x5d /* ] */) {
      stack.pop()!.end = ++i
    } else if (c === 0x22 /* " */) {
      const end = stringEnd(text, i)
      const parent = stack[stack.length - 1]
      if (parent?.kind === 'object' && pendingName === null) {
        // Most names hold no escape: their text between the quotes is the name.
        const t = text.slice(i, end)
        pendingName = t.includes('\\') ? (JSON.parse(t) as string) : t.slice(1, -1)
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
  return { read, source: () => ({ text, root: roots[0], objects }) }
}

/** The text of a value exactly as written. */
export const sourceOf = (source: JsonSource, node: JsonNode) => source.text.slice(node.start, node.end)

/** The value's own children: array elements in order, or object values (one per name). */
export function childrenOf(node: JsonNode): JsonNode[] {
  if (node.kind === 'array') return node.items
  if (node.kind === 'object') return [...node.byName.values()]
  return []
}

/** One value re-indented, as written: a number, string or literal is its own text. */
function printNode(source: JsonSource, node: JsonNode, indent: number): string {
  const text = sourceOf(source, node)
  return node.kind === 'object' || node.kind === 'array' ? printJson(text, indent) : text
}

/**
 * Values printed as one re-indented JSON text, each number and string as written: a single
 * value by itself, any other number of values as an array. The layout is `beautifyJson`'s of the
 * values' texts joined into an array; each value is printed by itself and moved in one level
 * (a JSON text holds no raw line break inside a string), so the joined text is never read again.
 */
export function printValues(source: JsonSource, values: readonly JsonNode[], indent: number): string {
  if (values.length === 1) return printNode(source, values[0], indent)
  if (values.length === 0) return '[]'
  const pad = '\n' + ' '.repeat(indent)
  // One string per value and one join with the separator: a descent by name can select tens of
  // thousands of numbers, and a second string per value (the line's start joined to the value)
  // doubled the worker's allocations.
  const parts = new Array<string>(values.length)
  for (let i = 0; i < values.length; i++) {
    const text = printNode(source, values[i], indent)
    parts[i] = text.includes('\n') ? text.replaceAll('\n', pad) : text
  }
  return '[' + pad + parts.join(',' + pad) + '\n]'
}
