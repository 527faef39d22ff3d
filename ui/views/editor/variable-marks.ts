// Marking and completing `{{name}}` references inside an editor.
import {
  autocompletion,
  insertCompletionText,
  pickedCompletion,
  type Completion,
  type CompletionContext,
  type CompletionResult,
} from '@codemirror/autocomplete'
import { EditorState, type Extension } from '@codemirror/state'
import { Decoration, MatchDecorator, ViewPlugin, type DecorationSet, type EditorView, type ViewUpdate } from '@codemirror/view'
import { completionText, referencePattern, variableInfo, variableOptions, type VariableContext } from './variable-info'

/**
 * Marks every reference with "cm-var cm-var-ok" or "cm-var cm-var-missing" and its tooltip
 * (secret values masked). Only the visible lines are scanned, and after an edit only the
 * changed ones.
 */
export function variableHighlighter(context: VariableContext): Extension {
  const matcher = new MatchDecorator({
    regexp: new RegExp(referencePattern.source, 'g'),
    decoration: (match) => {
      const info = variableInfo(match[1].trim(), context)
      return Decoration.mark({
        class: info.ok ? 'cm-var cm-var-ok' : 'cm-var cm-var-missing',
        attributes: { title: info.title },
      })
    },
  })
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet
      constructor(view: EditorView) {
        this.decorations = matcher.createDeco(view)
      }
      update(update: ViewUpdate) {
        this.decorations = matcher.updateDeco(update, this.decorations)
      }
    },
    { decorations: (plugin) => plugin.decorations },
  )
}

// "{{", optional white space, then the part of a name typed so far.
const namePart = /[\p{L}\p{N}_.$-]*/u
const beforeCursor = new RegExp(`\\{\\{\\s*${namePart.source}`, 'u')
const validFor = new RegExp(`^${namePart.source}$`, 'u')
const partialName = new RegExp(`${namePart.source}$`, 'u')

/** The completion source behind `variableCompletion`: offered after "{{" and a partial name. */
export function variableCompletionSource(context: VariableContext) {
  const options = variableOptions(context).map((o) => ({
    ...o,
    apply: (view: EditorView, completion: Completion, from: number, to: number) => {
      const text = completionText(o.label, view.state.sliceDoc(to, to + 2))
      view.dispatch({ ...insertCompletionText(view.state, text, from, to), annotations: pickedCompletion.of(completion) })
    },
  }))
  return (cx: CompletionContext): CompletionResult | null => {
    const found = cx.matchBefore(beforeCursor)
    if (!found) return null
    const partial = partialName.exec(found.text)![0]
    return { from: cx.pos - partial.length, options, validFor }
  }
}

/** Completes variable names after "{{": the context's variables, then the dynamic ones; the
 * closing "}}" is added unless it already follows. */
export function variableCompletion(context: VariableContext): Extension {
  const source = variableCompletionSource(context)
  return [EditorState.languageData.of(() => [{ autocomplete: source }]), autocompletion({ icons: false })]
}
