// The URL field as views use it. The editor's code loads on first use: until the field is
// pointed at, pressed on, given the focus or typed into, it is a plain input drawn over its text
// with the variable marks. A new tab's field takes the caret at once and loads the editor once
// the window's frame has been drawn. Once loaded, every URL field is an editor from its first
// frame.
//
// The editor is made underneath the input, hidden, while the input still shows and takes keys.
// Once it has been made, one task hands it the input's text, selection and focus and hides the
// input: every key the page is handed lands either in the input before that task (and is handed
// over with its text) or in the editor after it. The focus never falls to the page between the
// two, which is how keys were lost when the input went first and the editor came a task later.
import { useCallback, useEffect, useMemo, useRef, useState, type ComponentType } from 'react'
import { useAppStore } from '../app-context'
import { afterNextPaint } from '../after-paint'
import type { StandIn, UrlEditorProps } from './types'
import { UrlPreview } from './UrlPreview'

type EditorComponent = ComponentType<UrlEditorProps & { standIn?: StandIn }>

let loadedView: EditorComponent | null = null
let loadingView: Promise<EditorComponent> | null = null

function loadEditorView(): Promise<EditorComponent> {
  loadingView ??= import('./UrlEditorView').then(
    (m) => (loadedView = m.default),
    (error: unknown) => {
      // A later sign of use tries again.
      loadingView = null
      throw error
    },
  )
  return loadingView
}

/** The one-line URL field of the request editor (see `UrlEditorProps`). */
export function UrlEditor(props: UrlEditorProps) {
  const fontSize = useAppStore((s) => s.settings.editorFontSize)
  const [View, setView] = useState<EditorComponent | null>(() => loadedView)
  // Whether the input shows in the editor's place: until the editor has taken over from it.
  const [standing, setStanding] = useState(() => loadedView === null)
  const slot = useRef<HTMLDivElement>(null)
  const field = useRef<HTMLInputElement>(null)
  const asked = useRef(false)
  // Whether the input took the caret a new tab asks for: the editor then has it only if the
  // input still has it when the editor takes over.
  const focusTaken = useRef(false)
  const want = useCallback(() => {
    if (asked.current) return
    asked.current = true
    loadEditorView().then(
      (view) => setView(() => view),
      (error: unknown) => {
        asked.current = false
        console.error('The URL editor could not be loaded:', error)
      },
    )
  }, [])
  const standIn = useMemo<StandIn>(
    () => ({
      field: () => field.current,
      done: () => {
        // The class, not a render: the input must be gone in the task that focuses the editor.
        slot.current?.classList.remove('standing')
        setStanding(false)
      },
    }),
    [],
  )
  const { autoFocus, onFocused } = props
  useEffect(() => {
    if (!autoFocus || !standing) return
    // The input takes the caret at once, so that keys typed before the editor comes are kept.
    field.current?.focus()
    focusTaken.current = true
    onFocused?.()
    void afterNextPaint().then(want)
    // Once per request for the caret, as the editor does.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [autoFocus])

  return (
    <div ref={slot} className={standing ? 'url-slot standing' : 'url-slot'}>
      {View ? <View {...props} autoFocus={autoFocus && !focusTaken.current} standIn={standing ? standIn : undefined} /> : null}
      {standing ? (
        <UrlPreview value={props.value} varContext={props.varContext} fontSize={fontSize} onWant={want} onChange={props.onChange} onSubmit={props.onSubmit} onCurl={props.onCurl} field={field} />
      ) : null}
    </div>
  )
}
