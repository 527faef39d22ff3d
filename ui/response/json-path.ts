// The response body's JSONPath filter: a small subset (members, indexes, slices, wildcards and
// descent) evaluated over the source tree, so each result prints exactly as the server sent it.
import { childrenOf, memberValue, namedWithin, objectsWithin, type JsonNode, type JsonObject, type NamedValues } from './json-source'

/** One step of a filter. */
export type JsonPathStep =
  | { kind: 'member'; name: string }
  | { kind: 'index'; index: number }
  | { kind: 'slice'; from: number | null; to: number | null }
  | { kind: 'children' }
  | { kind: 'descendants' }
  | { kind: 'descendantMember'; name: string }

/** The steps of a filter, or the reason it cannot be read. */
export type JsonPathParse = { steps: JsonPathStep[] } | { error: string }

/** The values a filter selects, in order, or the reason the filter cannot be read. */
export type JsonPathResult = { values: readonly JsonNode[] } | { error: string }

const nameAt = (text: string, from: number) => /^[^.[\]]*/.exec(text.slice(from))![0]

function bracketStep(content: string): JsonPathStep | null {
  if (content === '*') return { kind: 'children' }
  const quoted = /^(['"])(.*)\1$/s.exec(content)
  if (quoted) return { kind: 'member', name: quoted[2] }
  if (/^-?\d+$/.test(content)) return { kind: 'index', index: Number(content) }
  const slice = /^(-?\d+)?:(-?\d+)?$/.exec(content)
  if (slice) return { kind: 'slice', from: slice[1] ? Number(slice[1]) : null, to: slice[2] ? Number(slice[2]) : null }
  return null
}

/**
 * The steps of a filter text. Positions in messages count from 0 in the text after trimming and
 * dropping the leading "$". A bare name at the very start is a member step, so "items[0]" works.
 */
export function parseJsonPath(filter: string): JsonPathParse {
  const text = filter.trim().replace(/^\$/, '')
  const steps: JsonPathStep[] = []
  let i = 0
  while (i < text.length) {
    if (text.startsWith('..', i)) {
      i += 2
      if (text[i] === '*') {
        steps.push({ kind: 'descendants' })
        i += 1
        continue
      }
      const name = nameAt(text, i)
      if (!name) return { error: `Expected a name at position ${i}` }
      steps.push({ kind: 'descendantMember', name })
      i += name.length
    } else if (text[i] === '.') {
      i += 1
      if (text[i] === '*') {
        steps.push({ kind: 'children' })
        i += 1
        continue
      }
      const name = nameAt(text, i)
      if (!name) return { error: `Expected a name at position ${i}` }
      steps.push({ kind: 'member', name })
      i += name.length
    } else if (text[i] === '[') {
      const close = text.indexOf(']', i + 1)
      if (close < 0) return { error: 'Missing ]' }
      const content = text.slice(i + 1, close).trim()
      const step = bracketStep(content)
      if (!step) return { error: `Unsupported selector [${content}]` }
      steps.push(step)
      i = close + 1
    } else if (i === 0 && text[i] !== ']') {
      const name = nameAt(text, i)
      steps.push({ kind: 'member', name })
      i += name.length
    } else {
      return { error: `Unexpected "${text[i]}" at position ${i}` }
    }
  }
  return { steps }
}

/** The value's own member of that name: an object's member, or an array's element by its
 * canonical index ("0", "1", …); never anything inherited. */
function memberOf(node: JsonNode, name: string): JsonNode | undefined {
  if (node.kind === 'object') return memberValue(node, name)
  if (node.kind === 'array' && /^(0|[1-9]\d*)$/.test(name)) return node.items[Number(name)]
  return undefined
}

/** Calls `visit` with the value itself, then everything nested in it, depth first. The
 * children of an object are its values by name (see `childrenOf`); without repeated names those
 * are its members in order, read without copying them out. */
function eachDescendant(node: JsonNode, visit: (node: JsonNode) => void) {
  const stack = [node]
  while (stack.length > 0) {
    const next = stack.pop()!
    visit(next)
    if (next.kind === 'array') {
      const items = next.items
      for (let k = items.length - 1; k >= 0; k--) stack.push(items[k])
    } else if (next.kind === 'object') {
      const members = next.members
      if (!next.repeats) for (let k = members.length - 1; k >= 0; k--) stack.push(members[k].value)
      else {
        const children = childrenOf(next)
        for (let k = children.length - 1; k >= 0; k--) stack.push(children[k])
      }
    }
  }
}

// One at a time: spreading a large array into push() would overflow the argument limit.
function pushAll(out: JsonNode[], values: readonly JsonNode[]) {
  for (const value of values) out.push(value)
}

function applyStep(step: JsonPathStep, node: JsonNode, out: JsonNode[], objects: readonly JsonObject[] | null, named: NamedValues | null) {
  switch (step.kind) {
    case 'member': {
      const found = memberOf(node, step.name)
      if (found) out.push(found)
      break
    }
    case 'index':
      if (node.kind === 'array') {
        const at = step.index < 0 ? node.items.length + step.index : step.index
        if (at >= 0 && at < node.items.length) out.push(node.items[at])
      }
      break
    case 'slice':
      if (node.kind === 'array') pushAll(out, node.items.slice(step.from ?? undefined, step.to ?? undefined))
      break
    case 'children':
      pushAll(out, childrenOf(node))
      break
    case 'descendants':
      eachDescendant(node, (each) => each !== node && out.push(each))
      break
    case 'descendantMember': {
      const name = step.name
      if (objects) {
        // Only the objects can hold the member: a run of the list, instead of every value.
        const { from, to } = objectsWithin(objects, node)
        if (named) {
          pushAll(out, namedWithin(named, name, from, to))
          break
        }
        for (let k = from; k < to; k++) {
          const found = memberValue(objects[k], name)
          if (found) out.push(found)
        }
        break
      }
      eachDescendant(node, (each) => {
        if (each.kind !== 'object') return
        const found = memberValue(each, name)
        if (found) out.push(found)
      })
      break
    }
  }
}

/** The values a filter selects from the document, in order; the empty filter and "$" select
 * the document itself. `objects`, the document's objects in text order when it repeats no
 * name (`JsonSource.objects`), spares a descent by name the walk over every value, and `named`
 * with it (`JsonSource.named`) the look into every object. */
export function evalJsonPath(root: JsonNode, filter: string, objects: readonly JsonObject[] | null = null, named: NamedValues | null = null): JsonPathResult {
  const parsed = parseJsonPath(filter)
  if ('error' in parsed) return parsed
  let values: readonly JsonNode[] = [root]
  for (const step of parsed.steps) {
    // A descent by name from one value: the run of the members by name as it is, not copied.
    if (values.length === 1 && step.kind === 'descendantMember' && objects && named) {
      const { from, to } = objectsWithin(objects, values[0])
      values = namedWithin(named, step.name, from, to)
      continue
    }
    const next: JsonNode[] = []
    for (const value of values) applyStep(step, value, next, objects, named)
    values = next
  }
  return { values }
}
