// Reporting the user's edits of an editor to its owner.
import { EditorView, type ViewUpdate } from '@codemirror/view'
import { ExternalChange } from '@uiw/react-codemirror'

/**
 * Calls `onChange` with the whole text after every edit but the ones the editor's `value`
 * brought in. The editor component would do this itself when given `onChange`, but it then also
 * runs a one-millisecond interval timer for as long as the user types (it holds back outside
 * changes of `value` meanwhile), and that timer woke the page hundreds of times a second, between
 * every two keys. Here the store takes each edit at once, so `value` never lags behind the text.
 */
export function changeListener(onChange: (text: string) => void) {
  return EditorView.updateListener.of((update: ViewUpdate) => {
    if (!update.docChanged || update.transactions.some((tr) => tr.annotation(ExternalChange))) return
    onChange(update.state.doc.toString())
  })
}
