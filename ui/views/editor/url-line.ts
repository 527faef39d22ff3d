// Keeping the URL field on one line.
import { EditorState } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { oneLine } from './url-text'

/** After a change that leaves more than one line, a second change flattens the whole text;
 * the cursor keeps its place in the flattened text. */
export const singleLine = EditorState.transactionFilter.of((tr) => {
  if (!tr.docChanged || tr.newDoc.lines <= 1) return tr
  const flat = oneLine(tr.newDoc.toString())
  const head = Math.min(flat.length, oneLine(tr.newDoc.sliceString(0, tr.newSelection.main.head)).length)
  return [tr, { changes: { from: 0, to: tr.newDoc.length, insert: flat }, selection: { anchor: head }, sequential: true }]
})

/** Where the caret at `pos` is drawn, read from the text node that holds it (the editor's own
 * reading of positions is not open to a scroll handler, which runs while it measures); null
 * when `pos` is not inside a text node. */
function caretRect(view: EditorView, pos: number): DOMRect | null {
  const { node, offset } = view.domAtPos(pos)
  if (node.nodeType !== Node.TEXT_NODE) return null
  const range = document.createRange()
  range.setStart(node, offset)
  range.setEnd(node, offset)
  const rects = range.getClientRects()
  return rects.length > 0 ? rects[0] : null
}

/** Bringing the cursor into view scrolls the field's own line sideways and nothing else. The
 * editor's way, made for documents inside scrolling pages, reads the style and the layout of
 * every element around it up to the page, on every key; the URL field's one line is never in
 * a scrolled container of its own. Other cases (a caret outside a text, a strategy other than
 * the nearest edge) are left to the editor. */
export const scrollWithinLine = EditorView.scrollHandler.of((view, range, options) => {
  if (options.x !== 'nearest' || !range.empty) return false
  const caret = caretRect(view, range.head)
  if (!caret) return false
  const scroller = view.scrollDOM
  const left = scroller.getBoundingClientRect().left
  const right = left + scroller.clientWidth
  const margin = Math.max(0, Math.min(options.xMargin, scroller.clientWidth / 4))
  // At the start, the line's own padding shows too.
  if (range.head === 0) scroller.scrollLeft = 0
  else if (caret.left < left + margin) scroller.scrollLeft -= left + margin - caret.left
  else if (caret.right > right - margin) scroller.scrollLeft += caret.right - (right - margin)
  return true
})
