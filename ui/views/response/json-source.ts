// JSON read as a tree of source spans: every value remembers where it stands in the text, so a
// part of the document can be printed exactly as the server sent it. Reading the text into
// numbers and strings and printing them again would change 12345678901234567891, 1.50 and 1e2.
import { jsonTokens, printJsonTokens } from '../editor/beautify'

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
}

type Container = Extract<JsonNode, { kind: 'object' | 'array' }>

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
  // The text is valid JSON from here on, so the scan needs no checks of its own.
  const token = /"(?:[^"\\]|\\.)*"|[{}[\],:]|[^\s{}[\],:"]+/g
  const stack: Container[] = []
  let pendingName: string | null = null
  const roots: JsonNode[] = []
  const attach = (node: JsonNode) => {
    const parent = stack[stack.length - 1]
    if (!parent) roots.push(node)
    else if (parent.kind === 'array') parent.items.push(node)
    else {
      parent.members.push({ name: pendingName!, value: node })
      parent.byName.set(pendingName!, node)
      pendingName = null
    }
  }
  for (let m = token.exec(text); m; m = token.exec(text)) {
    const t = m[0]
    const start = m.index
    const end = start + t.length
    const parent = stack[stack.length - 1]
    if (t === '{') {
      const node: Container = { kind: 'object', start, end, members: [], byName: new Map() }
      attach(node)
      stack.push(node)
    } else if (t === '[') {
      const node: Container = { kind: 'array', start, end, items: [] }
      attach(node)
      stack.push(node)
    } else if (t === '}' || t === ']') {
      stack.pop()!.end = end
    } else if (t === ',' || t === ':') {
      continue
    } else if (t[0] === '"' && parent?.kind === 'object' && pendingName === null) {
      pendingName = JSON.parse(t) as string
    } else {
      attach({ kind: t[0] === '"' ? 'string' : t[0] === '-' || (t[0] >= '0' && t[0] <= '9') ? 'number' : 'literal', start, end })
    }
  }
  return { text, root: roots[0] }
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
  return node.kind === 'object' || node.kind === 'array' ? printJsonTokens(jsonTokens(text), indent) : text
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
  const parts: string[] = []
  for (const value of values) {
    const text = printNode(source, value, indent)
    parts.push(pad + (text.includes('\n') ? text.replaceAll('\n', pad) : text))
  }
  return '[' + parts.join(',') + '\n]'
}
