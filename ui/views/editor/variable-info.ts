// What a `{{name}}` reference in an editor stands for: its tooltip and its completion entries.
// No editor code here, so views and tests can use it without loading the editor.
import { dynamicVariables } from '../../model/variables'

/** The variables an editor knows: values by name, and the names whose values are secret. */
export interface VariableContext {
  vars: ReadonlyMap<string, string>
  secrets: ReadonlySet<string>
}

/** The context of an editor given none: no variables, so every reference is undefined. */
export const noVariables: VariableContext = { vars: new Map(), secrets: new Set() }

/** What is shown instead of a secret value. */
export const secretMask = '••••••'

/** A reference as the editors find it; the name is trimmed before it is looked up. */
export const referencePattern = /\{\{\s*([^{}]+?)\s*\}\}/g

/**
 * Whether a name resolves, and its tooltip: "name = value" ("name = ••••••" for a secret), a
 * dynamic variable's "name: description", or "Undefined variable: name".
 */
export function variableInfo(name: string, context: VariableContext): { ok: boolean; title: string } {
  if (context.vars.has(name))
    return { ok: true, title: `${name} = ${context.secrets.has(name) ? secretMask : context.vars.get(name)}` }
  const dynamic = dynamicVariables.find((d) => d.name === name)
  if (dynamic) return { ok: true, title: `${name}: ${dynamic.description}` }
  return { ok: false, title: 'Undefined variable: ' + name }
}

/** One entry of the variable completion list. */
export interface VariableOption {
  label: string
  detail: string
  type: 'variable' | 'function'
}

/** The context's variables in map order (secret values masked, others cut to 40 characters),
 * then the dynamic variables with their descriptions. */
export function variableOptions(context: VariableContext): VariableOption[] {
  const options: VariableOption[] = []
  for (const [name, value] of context.vars)
    options.push({ label: name, detail: context.secrets.has(name) ? secretMask : value.slice(0, 40), type: 'variable' })
  for (const d of dynamicVariables) options.push({ label: d.name, detail: d.description, type: 'function' })
  return options
}

/** The text a chosen name is inserted as: with "}}" unless the two characters after it already are. */
export const completionText = (name: string, textAfter: string) => (textAfter.startsWith('}}') ? name : name + '}}')

/** A piece of a text: plain, or a reference with what `variableInfo` says of it. */
export type TextPiece = { text: string } | { text: string; ok: boolean; title: string }

/** The text cut into plain pieces and references, in order, as the editors mark them. */
export function referencePieces(text: string, context: VariableContext): TextPiece[] {
  const pieces: TextPiece[] = []
  let at = 0
  for (const match of text.matchAll(referencePattern)) {
    const start = match.index!
    if (start > at) pieces.push({ text: text.slice(at, start) })
    pieces.push({ text: match[0], ...variableInfo(match[1].trim(), context) })
    at = start + match[0].length
  }
  if (at < text.length || pieces.length === 0) pieces.push({ text: text.slice(at) })
  return pieces
}
