// The code editor as views use it: the editor's code loads on first use. Until it has come, an
// editable editor is a plain text area with its text, which takes keys, selection and the
// clipboard as any field does; the editor is made hidden beside it and takes over its text,
// selection and focus in one task (see stand-in.ts), so nothing typed meanwhile is lost. A
// read-only editor, or a text too long to lay out at once, shows an empty box of the same class
// meanwhile.
import { useEffect, useMemo, useRef, useState, type ComponentType } from 'react'
import { useAppStore } from '../app-context'
import { standInHandlers } from './stand-in'
import type { CodeEditorProps, StandIn } from './types'

type EditorComponent = ComponentType<CodeEditorProps & { standIn?: StandIn }>

let loadedView: EditorComponent | null = null
let loadingView: Promise<EditorComponent> | null = null

function loadEditorView(): Promise<EditorComponent> {
  loadingView ??= import('./CodeEditorView').then(
    (m) => (loadedView = m.default),
    (error: unknown) => {
      loadingView = null
      throw error
    },
  )
  return loadingView
}

/** The longest text the field shown before the editor holds; a longer one waits in an empty box. */
const standInChars = 256 * 1024

/** A multi-line code editor (see `CodeEditorProps`). */
export function CodeEditor(props: CodeEditorProps) {
  const className = props.className ? `code-editor ${props.className}` : 'code-editor'
  const fontSize = useAppStore((s) => s.settings.editorFontSize)
  const [View, setView] = useState<EditorComponent | null>(() => loadedView)
  const [standing, setStanding] = useState(() => loadedView === null)
  const field = useRef<HTMLTextAreaElement>(null)
  useEffect(() => {
    if (View) return
    let live = true
    loadEditorView().then(
      (view) => live && setView(() => view),
      (error: unknown) => console.error('The code editor could not be loaded:', error),
    )
    return () => {
      live = false
    }
    // Once: the editor's code does not change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [])
  const standIn = useMemo<StandIn>(
    () => ({
      field: () => field.current,
      done: (editor) => {
        // Classes, not a render: the field must be gone in the task that focuses the editor.
        editor.parentElement?.classList.remove('code-waiting')
        field.current?.classList.add('code-gone')
        setStanding(false)
      },
    }),
    [],
  )
  // Decided once: a field that became an empty box part way would drop the focus.
  const [typable] = useState(() => !props.readOnly && props.value.length <= standInChars)
  const typed = standing && typable
  return (
    <>
      {View ? <View {...props} className={standing ? `${props.className ?? ''} code-waiting`.trim() : props.className} standIn={standing ? standIn : undefined} /> : null}
      {!standing ? null : typed ? (
        <textarea
          ref={field}
          className={`${className} code-stand-in`}
          style={{ fontSize: `${fontSize}px` }}
          // Without an owner to take the text, the field keeps what is typed itself.
          {...(props.onChange ? { value: props.value } : { defaultValue: props.value })}
          placeholder={props.placeholder}
          spellCheck={false}
          autoComplete="off"
          onChange={(e) => props.onChange?.(e.target.value)}
          {...standInHandlers}
        />
      ) : (
        <div className={className} />
      )}
    </>
  )
}
