// The hand-over from the plain field shown while an editor's code loads to the editor made in its
// place (see UrlEditor.tsx, CodeEditor.tsx). Loaded with the editors' code.
import type { EditorView } from '@codemirror/view'
import type { StandIn } from './types'

/** Takes over from the field shown before the editor came: its text, its selection (where it
 * was used) and its focus, then has the editor shown in its place, all in this task, so no key
 * the page is handed can fall between the two. The text is the one typed into the field, which
 * the editor's `value` may not have reached yet. A field in the middle of composing text hands
 * over once the composition has ended. */
export function takeOver(view: EditorView, standIn: StandIn) {
  const field = standIn.field()
  if (field?.dataset.composing) {
    field.addEventListener('compositionend', () => setTimeout(() => takeOver(view, standIn)), { once: true })
    return
  }
  const focused = !!field && field === document.activeElement
  if (field) {
    const text = field.value
    const doc = view.state.doc.toString()
    const used = focused || field.dataset.used !== undefined
    const start = Math.min(field.selectionStart ?? 0, text.length)
    const end = Math.min(field.selectionEnd ?? start, text.length)
    const backward = field.selectionDirection === 'backward'
    view.dispatch({
      changes: text === doc ? undefined : { from: 0, to: doc.length, insert: text },
      selection: used ? { anchor: backward ? end : start, head: backward ? start : end } : undefined,
      scrollIntoView: used,
    })
  }
  standIn.done(view.dom)
  if (focused) view.focus()
}

/** What a field shown before its editor notes for `takeOver`: that the user has had it (its
 * selection is theirs from then on) and whether it is composing text. */
export const standInHandlers = {
  onFocus: (e: { currentTarget: HTMLElement }) => void (e.currentTarget.dataset.used = ''),
  onCompositionStart: (e: { currentTarget: HTMLElement }) => void (e.currentTarget.dataset.composing = '1'),
  onCompositionEnd: (e: { currentTarget: HTMLElement }) => void delete e.currentTarget.dataset.composing,
}
