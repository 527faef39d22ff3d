// Marking the bracket next to the cursor and the one it matches.
import { matchBrackets, type MatchResult } from '@codemirror/language'
import { EditorSelection, type EditorState, type Extension } from '@codemirror/state'
import { EditorView, layer, RectangleMarker } from '@codemirror/view'

/**
 * The brackets to mark for each empty selection range: the bracket before the cursor, else the
 * one after it, with its match (`end` is missing when the bracket has none). The same pairs as
 * the language package's bracket matching finds.
 */
export function bracketMatches(state: EditorState): MatchResult[] {
  const found: MatchResult[] = []
  for (const range of state.selection.ranges) {
    if (!range.empty) continue
    const head = range.head
    const match =
      matchBrackets(state, head, -1) ||
      (head > 0 && matchBrackets(state, head - 1, 1)) ||
      matchBrackets(state, head, 1) ||
      (head < state.doc.length && matchBrackets(state, head + 1, -1))
    if (match) found.push(match)
  }
  return found
}

const none = new RectangleMarker('cm-bracketNone', 0, 0, 0, 0)

const look = EditorView.baseTheme({
  '.cm-bracketLayer': { pointerEvents: 'none' },
  '&.cm-focused .cm-bracketLayer .cm-matchingBracket': { backgroundColor: '#328c8252' },
  '&.cm-focused .cm-bracketLayer .cm-nonmatchingBracket': { backgroundColor: '#bb555544' },
})

/**
 * Bracket matching as the language package offers it ("cm-matchingBracket" where the pair
 * matches, "cm-nonmatchingBracket" where it does not, shown while the editor has focus), drawn
 * as boxes in a layer over the text instead of marks around it. A mark wraps the bracket's text
 * in an element of its own, so a key typed next to a bracket (which moves the mark away) made
 * the editor rebuild the line around the cursor; WebKit then painted the whole window again.
 * The layer leaves the text's elements as they are. It is drawn over the text (the colours are
 * translucent), so that a theme's opaque active-line colour cannot hide it.
 */
export const bracketMarks: Extension = [
  layer({
    above: true,
    class: 'cm-bracketLayer',
    update: (update) => update.docChanged || update.selectionSet || update.viewportChanged || update.geometryChanged,
    markers: (view) => {
      const marks = bracketMatches(view.state).flatMap((match) => {
        const name = match.matched ? 'cm-matchingBracket' : 'cm-nonmatchingBracket'
        const ends = match.end ? [match.start, match.end] : [match.start]
        return ends.flatMap(({ from, to }) => RectangleMarker.forRange(view, name, EditorSelection.range(from, to)))
      })
      // In WebKit the editor hides a layer that has no markers left (display: none) and shows
      // it again with the next one, which repaints the whole pane; an empty box keeps it shown.
      return marks.length ? marks : [none]
    },
  }),
  look,
]
