// The read-only code editor of a response body, with the find bar's highlights. Loaded on first
// use with the editor's code. The text comes in pieces (see text-chunks.ts), maybe still streaming in,
// and goes into the editor a few pieces per task (see editor-feed.ts), so even a body of tens of
// megabytes never holds the page for long; pieces the editor already holds, in the same places,
// are kept, so a text that begins like the one shown only adds its tail. The highlighter gets
// only texts up to `highlightLimit` characters.
import { ExternalChange } from '@uiw/react-codemirror'
import { StateEffect, StateField, type ChangeSpec, type Range } from '@codemirror/state'
import { Decoration, EditorView, type DecorationSet } from '@codemirror/view'
import { useCallback, useEffect, useMemo, useState } from 'react'
import { CodeEditor } from '../editor'
import type { FindMatch } from '../../response/find'
import { EditorFeed } from '../../response/editor-feed'

/** Texts longer than this are shown without syntax highlighting. */
export const highlightLimit = 4 * 1024 * 1024

/** Properties of `BodyEditor`. */
export interface BodyEditorProps {
  /** The text, in pieces; more may follow while `complete` is false. */
  pieces: readonly string[]
  /** Pieces given under one stream number only grow at the end (see `nextStream`). */
  stream: number
  complete: boolean
  /** The whole text's length (as far as known): decides the highlighting. */
  length: number
  /** "json", "html", "xml"; anything else is plain text. */
  language: string
  /** The find bar's matches in the whole text, and the current one's index (-1 for none). */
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

/** Runs `fn` on a task of its own, soon: a message channel adds no delay, where nested timers
 * wait at least 4 ms each. */
function nextTask(fn: () => void): () => void {
  if (typeof MessageChannel === 'undefined') {
    const timer = setTimeout(fn, 0)
    return () => clearTimeout(timer)
  }
  const channel = new MessageChannel()
  channel.port1.onmessage = () => {
    channel.port1.close()
    fn()
  }
  channel.port2.postMessage(null)
  return () => channel.port1.close()
}

/** A read-only editor holding the text, with the matches marked and the current one centred. */
export default function BodyEditor({ pieces, stream, complete, length, language, matches, current }: BodyEditorProps) {
  const [editor, setEditor] = useState<{ view: EditorView; reset: (text: string) => void } | null>(null)
  const [filled, setFilled] = useState<readonly string[] | null>(null)
  const onView = useCallback((view: EditorView, reset: (text: string) => void) => setEditor({ view, reset }), [])
  const feed = useMemo(() => {
    if (!editor) return null
    const { view, reset } = editor
    const change = (changes: ChangeSpec) => view.dispatch({ changes, annotations: [ExternalChange.of(true)] })
    return new EditorFeed(
      {
        reset,
        cut: (from) => change({ from, to: view.state.doc.length }),
        append: (insert) => change({ from: view.state.doc.length, insert }),
        length: () => view.state.doc.length,
      },
      nextTask,
    )
  }, [editor])

  // Brings the editor to the pieces: the first task at once, then a task per slice of text.
  useEffect(() => {
    if (!feed) return
    setFilled(null)
    return feed.show(pieces, stream, complete, () => setFilled(complete ? pieces : null))
  }, [feed, pieces, stream, complete])

  // Matches are drawn once the whole text is in; the current one is scrolled to the middle.
  useEffect(() => {
    const view = editor?.view
    if (!view || filled !== pieces) return
    const at = matches[current]
    view.dispatch({
      effects: [setHits.of({ matches, current }), ...(at ? [EditorView.scrollIntoView(at.from, { y: 'center' })] : [])],
    })
  }, [editor, filled, pieces, matches, current])

  return (
    <CodeEditor
      value=""
      readOnly
      language={length > highlightLimit ? 'text' : language}
      className="response-body-editor"
      extra={extra}
      onView={onView}
    />
  )
}
