// The read-only code editor of a response body, with the find bar's highlights. Loaded on first
// use with the editor's code. A long text goes into the editor in slices, one per task, so even
// a body of tens of megabytes never holds the page for long; the highlighter gets only texts up
// to `highlightLimit` characters.
import { ExternalChange } from '@uiw/react-codemirror'
import { StateEffect, StateField, type Range } from '@codemirror/state'
import { Decoration, EditorView, type DecorationSet } from '@codemirror/view'
import { useEffect, useMemo, useState } from 'react'
import { CodeEditor } from '../editor'
import type { FindMatch } from './find'

/** Texts longer than this are shown without syntax highlighting. */
export const highlightLimit = 4 * 1024 * 1024
/** About this many characters go into the editor per task. */
const sliceChars = 128 * 1024

/** Properties of `BodyEditor`. */
export interface BodyEditorProps {
  text: string
  /** "json", "html", "xml"; anything else is plain text. */
  language: string
  /** The find bar's matches in `text`, and the current one's index (-1 for none). */
  matches: readonly FindMatch[]
  current: number
}

const setHits = StateEffect.define<{ matches: readonly FindMatch[]; current: number }>()

const hit = Decoration.mark({ class: 'cm-search-hit' })
const currentHit = Decoration.mark({ class: 'cm-search-hit cm-search-current' })

const hits = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(set, tr) {
    for (const e of tr.effects)
      if (e.is(setHits)) {
        const length = tr.state.doc.length
        const ranges: Range<Decoration>[] = []
        e.value.matches.forEach((m, i) => {
          if (m.to <= length) ranges.push((i === e.value.current ? currentHit : hit).range(m.from, m.to))
        })
        return Decoration.set(ranges)
      }
    return set.map(tr.changes)
  },
  provide: (f) => EditorView.decorations.from(f),
})
const extra = [hits]

/** The end of the first slice: after a line break near `sliceChars`, else all of it. */
function firstSliceEnd(text: string): number {
  if (text.length <= sliceChars) return text.length
  const brk = text.lastIndexOf('\n', sliceChars)
  return brk > 0 ? brk + 1 : sliceChars
}

/** A read-only editor holding `text`, with the matches marked and the current one centred. */
export default function BodyEditor({ text, language, matches, current }: BodyEditorProps) {
  const [view, setView] = useState<EditorView | null>(null)
  const [filled, setFilled] = useState('')
  const first = useMemo(() => text.slice(0, firstSliceEnd(text)), [text])

  // The rest of a long text, one slice per task, after the editor took the first slice.
  useEffect(() => {
    if (!view) return
    let at = first.length
    let timer: ReturnType<typeof setTimeout> | undefined
    const step = () => {
      if (at >= text.length) {
        setFilled(text)
        return
      }
      const end = Math.min(text.length, at + sliceChars)
      view.dispatch({
        changes: { from: view.state.doc.length, insert: text.slice(at, end) },
        annotations: [ExternalChange.of(true)],
      })
      at = end
      timer = setTimeout(step, 0)
    }
    setFilled('')
    // The editor holds the first slice, unless it kept a longer text that began the same way.
    if (view.state.doc.length !== first.length)
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: first }, annotations: [ExternalChange.of(true)] })
    timer = setTimeout(step, 0)
    return () => clearTimeout(timer)
  }, [view, text, first])

  // Matches are drawn once the whole text is in; the current one is scrolled to the middle.
  useEffect(() => {
    if (!view || filled !== text) return
    const at = matches[current]
    view.dispatch({
      effects: [
        setHits.of({ matches, current }),
        ...(at ? [EditorView.scrollIntoView(at.from, { y: 'center' })] : []),
      ],
    })
  }, [view, filled, text, matches, current])

  return (
    <CodeEditor
      value={first}
      readOnly
      language={text.length > highlightLimit ? 'text' : language}
      className="response-body-editor"
      extra={extra}
      onView={setView}
    />
  )
}
