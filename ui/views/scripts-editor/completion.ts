// Completion of the script API in the scripts editor: after "pm." (or "insomnia.") and any
// further members, the members of the place reached, with their doc texts.
import type { CompletionContext, CompletionResult } from '@codemirror/autocomplete'
import { pmApiDocs, type PmDocNode, type PmDocTree } from './pm-docs'

/** One offered member. */
export interface PmOption {
  label: string
  /** "namespace" for a member with members of its own, "method" for a call, else "property". */
  type: 'namespace' | 'method' | 'property'
  /** The whole doc text; none for a namespace. */
  info?: string
  /** The short text beside the label; none for a namespace. */
  detail?: string
}

/** What was found before the cursor: the word being typed and the members offered for it. */
export interface PmCompletionAt {
  /** Where the word being typed starts, counted back from the cursor. */
  wordLength: number
  options: PmOption[]
}

// "pm" or "insomnia" as a name of its own (not the end of a longer name or a member), then one
// or more ".member" groups, the last of which may still be empty.
const chainBefore = /(?:^|[^\w$.])(pm|insomnia)((?:\.[\w$]+)*\.[\w$]*)$/
// A doc text that starts with a name directly followed by "(" describes a call.
const callDoc = /^[\w$]+(\(.*)$/
const dash = ' — '

/** The option of one member. */
export function pmOption(name: string, node: PmDocNode): PmOption {
  if (typeof node !== 'string') return { label: name, type: 'namespace' }
  const call = callDoc.exec(node)
  if (!call) return { label: name, type: 'property', info: node, detail: node }
  // The argument list runs to the dash before the description, or to the end.
  const rest = call[1]
  const at = rest.indexOf(dash)
  const detail = at < 0 ? rest : `${rest.slice(0, at)} ${rest.slice(at + dash.length)}`
  return { label: name, type: 'method', info: node, detail }
}

/** The members offered for the text just before the cursor, or null when there are none. */
export function pmCompletionAt(before: string): PmCompletionAt | null {
  const m = chainBefore.exec(before)
  if (!m) return null
  const path = m[2].split('.').slice(1)
  const word = path.pop() ?? ''
  let node: PmDocNode = pmApiDocs
  for (const member of path) {
    // Own members only: a name such as "constructor" is no member of the tree.
    if (typeof node === 'string' || !Object.hasOwn(node, member)) return null
    node = (node as PmDocTree)[member]
  }
  if (typeof node === 'string') return null
  return { wordLength: word.length, options: Object.entries(node).map(([name, child]) => pmOption(name, child)) }
}

/** The completion source of the scripts editor (the JavaScript language's `autocomplete` data). */
export function pmCompletion(context: CompletionContext): CompletionResult | null {
  const line = context.state.doc.lineAt(context.pos)
  const found = pmCompletionAt(context.state.sliceDoc(line.from, context.pos))
  if (!found) return null
  return { from: context.pos - found.wordLength, options: found.options, validFor: /^[\w$]*$/ }
}
