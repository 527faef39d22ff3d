// The editor component drawn once, and bringing its text to its `value` when that changes
// from outside.
import type { EditorView } from '@codemirror/view'
import CodeMirror, { ExternalChange } from '@uiw/react-codemirror'
import { memo, useCallback, useEffect, useRef, useState } from 'react'

/** The editor component, drawn again only when its configuration changes: given `initial` and
 * `onCreate` of `useOutsideValue`, its text follows the value without it. */
export const CodeMirrorOnce = memo(CodeMirror)

/**
 * What an editor view needs so that the editor component is not drawn again for the keys typed
 * into it. The component is given `initial` (the first value, then the editor's text as it was
 * created) and `onCreate` (its `onCreateEditor`); from then on a `value` that differs from the
 * editor's text replaces the text as the component would (one change marked `ExternalChange`, so
 * the change listener does not report it back). The component itself would do that only after
 * drawing again, and each of its renders builds its whole default configuration anew, even when
 * nothing but `value` changed, which is the case for every key typed into it (the store hands
 * the typed text back).
 */
export function useOutsideValue(value: string, onCreated?: (view: EditorView) => void) {
  const [initial, setInitial] = useState(value)
  const view = useRef<EditorView | null>(null)
  const latest = useRef(value)
  latest.current = value
  const then = useRef(onCreated)
  then.current = onCreated

  const onCreate = useCallback((created: EditorView) => {
    view.current = created
    // The value may have changed between the first render and the editor's creation.
    follow(created, latest.current)
    then.current?.(created)
    // Once its editor is there, the component puts its `value` back into the editor wherever
    // the two differ (replacing the whole text, the caret with it): it is given the text the
    // editor has now, which differs from the first value when the value changed meanwhile or
    // `onCreated` edited it.
    setInitial(created.state.doc.toString())
  }, [])

  useEffect(() => {
    if (view.current) follow(view.current, value)
  }, [value])

  return { initial, onCreate }
}

function follow(view: EditorView, value: string) {
  const text = view.state.doc.toString()
  if (value !== text) view.dispatch({ changes: { from: 0, to: text.length, insert: value }, annotations: [ExternalChange.of(true)] })
}
