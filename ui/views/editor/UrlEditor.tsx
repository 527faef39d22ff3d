// The URL field as views use it. The editor's code loads on first use: until the field is
// pointed at, pressed on or given the focus, it is drawn as text with its variable marks. A new
// tab's field takes the caret at once and loads the editor once the window's frame has been
// drawn. Once loaded, every URL field is an editor from its first frame.
import { useCallback, useEffect, useRef, useState, type ComponentType } from 'react'
import { useAppStore } from '../app-context'
import { afterNextPaint } from '../after-paint'
import { focusMark } from '../kit'
import type { EarlyInput, UrlEditorProps } from './types'
import { UrlPreview } from './UrlPreview'

type EditorComponent = ComponentType<UrlEditorProps & { early?: EarlyInput }>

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
  const early = useRef<EarlyInput>({ focused: false, caret: null, cameAt: 0, field: null })
  const preview = useRef<HTMLDivElement>(null)
  const asked = useRef(false)
  // Whether the field shown before the editor took the caret a new tab asks for: the editor then
  // takes the focus over only if that field still has it, not again when it comes.
  const focusTaken = useRef(false)
  const want = useCallback(() => {
    if (asked.current) return
    asked.current = true
    loadEditorView().then(
      (view) => {
        // The editor takes the focus over from the field it replaces.
        early.current.focused = preview.current !== null && preview.current === document.activeElement
        early.current.cameAt = focusMark()
        early.current.field = preview.current
        setView(() => view)
      },
      (error: unknown) => {
        asked.current = false
        console.error('The URL editor could not be loaded:', error)
      },
    )
  }, [])
  const { autoFocus, onFocused } = props
  const shown = View !== null
  useEffect(() => {
    if (!autoFocus || shown) return
    // The field takes the caret at once, so that keys typed before the editor comes are kept.
    preview.current?.focus()
    focusTaken.current = true
    onFocused?.()
    void afterNextPaint().then(want)
    // Once per request for the caret, as the editor does.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [autoFocus])

  if (View) return <View {...props} autoFocus={autoFocus && !focusTaken.current} early={early.current} />
  return <UrlPreview value={props.value} varContext={props.varContext} fontSize={fontSize} onWant={want} onChange={props.onChange} onSubmit={props.onSubmit} onCurl={props.onCurl} early={early.current} box={preview} />
}
