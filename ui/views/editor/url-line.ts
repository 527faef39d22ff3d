// Keeping the URL field on one line.
import { EditorState } from '@codemirror/state'

/** The text with every line break and the white space around it turned into one space. */
export const oneLine = (text: string) => text.replace(/\s*\r?\n\s*/g, ' ')

/** After a change that leaves more than one line, a second change flattens the whole text;
 * the cursor keeps its place in the flattened text. */
export const singleLine = EditorState.transactionFilter.of((tr) => {
  if (!tr.docChanged || tr.newDoc.lines <= 1) return tr
  const flat = oneLine(tr.newDoc.toString())
  const head = Math.min(flat.length, oneLine(tr.newDoc.sliceString(0, tr.newSelection.main.head)).length)
  return [tr, { changes: { from: 0, to: tr.newDoc.length, insert: flat }, selection: { anchor: head }, sequential: true }]
})
