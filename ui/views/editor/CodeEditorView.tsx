// The code editor itself, loaded with the editor's code on first use (see CodeEditor.tsx).
import { EditorState, Prec, type Extension } from '@codemirror/state'
import { EditorView, keymap } from '@codemirror/view'
import { getDefaultExtensions } from '@uiw/react-codemirror'
import { useCallback, useMemo, useRef } from 'react'
import { bracketMarks } from './bracket-marks'
import { changeListener } from './change-listener'
import { useEditorLanguage, useEditorTheme } from './editor-look'
import { useEditorSettings } from './editor-settings'
import { CodeMirrorOnce, useOutsideValue } from './outside-value'
import { steadyCursor } from './steady-cursor'
import { takeOver } from './stand-in'
import type { CodeEditorProps, StandIn } from './types'
import { variableCompletion, variableHighlighter } from './variable-marks'

// Mod-Enter sends: the editor inserts no line break, and the key still reaches the window's
// shortcuts (handled keys are not stopped from bubbling).
const modEnterSends = Prec.highest(keymap.of([{ key: 'Mod-Enter', run: () => true }]))
const fill = { height: '100%' }
// What the component adds for `height="100%"` (see its dimension and scroller themes).
const sized = EditorView.theme({ '&': { height: '100%' }, '& .cm-scroller': { height: '100% !important' } })

/** A multi-line editor with the settings' font size, wrapping, line numbers and tab size. */
export default function CodeEditorView(props: CodeEditorProps & { standIn?: StandIn }) {
  const { value, onChange, language = 'text', readOnly = false, varContext, placeholder, className, wrap, extra, onView } = props
  const settings = useEditorSettings()
  const theme = useEditorTheme()
  const support = useEditorLanguage(language)
  const wrapping = wrap ?? settings.wrapLines

  // A stable listener: a new one would make the component reconfigure the editor on every render.
  const latest = useRef(onChange)
  latest.current = onChange
  const changed = useMemo(() => changeListener((text) => latest.current?.(text)), [])
  const extensions = useMemo(
    () => [
      changed,
      bracketMarks,
      steadyCursor,
      support ?? [],
      modEnterSends,
      EditorState.tabSize.of(settings.indent),
      wrapping ? EditorView.lineWrapping : [],
      varContext ? [variableHighlighter(varContext), variableCompletion(varContext)] : [],
      ...(extra ?? []),
    ],
    [changed, support, wrapping, settings.indent, varContext, extra],
  )
  const basicSetup = useMemo(
    () => ({
      lineNumbers: settings.lineNumbers,
      foldGutter: true,
      highlightActiveLine: !readOnly,
      highlightActiveLineGutter: !readOnly,
      // Drawn in a layer instead (see bracket-marks.ts).
      bracketMatching: false,
      // Nothing is typed into a read-only editor, so it offers no completion (which would
      // otherwise follow every new text it is given).
      autocompletion: !readOnly && (!!varContext || !!extra),
    }),
    [settings.lineNumbers, readOnly, varContext, extra],
  )
  // A whole new text starts a fresh state with the configuration the component builds from these
  // properties, in its order (less its own change listener, which does nothing without its
  // `onChange`). Replacing a long text by a change costs far more: the language parses all of the
  // new text it can in the change's task, and the old text stays in the undo history.
  const current = useRef({ theme, readOnly, placeholder, basicSetup, extensions })
  current.current = { theme, readOnly, placeholder, basicSetup, extensions }
  const created = useRef(onView)
  created.current = onView
  // The field shown before the editor, as it was when the editor was first drawn.
  const standIn = useRef(props.standIn)
  const onCreateEditor = useCallback(
    (view: EditorView) => {
      if (standIn.current) takeOver(view, standIn.current)
      created.current?.(view, (text) => {
        const { theme, readOnly, placeholder, basicSetup, extensions } = current.current
        const config: Extension[] = [sized, ...getDefaultExtensions({ theme, editable: !readOnly, readOnly, placeholder, basicSetup }), ...extensions]
        view.scrollDOM.scrollTop = 0
        view.setState(EditorState.create({ doc: text, extensions: config }))
      })
    },
    [],
  )
  const style = useMemo(() => ({ ...fill, fontSize: `${settings.fontSize}px` }), [settings.fontSize])
  const { initial, onCreate } = useOutsideValue(value, onCreateEditor)

  return (
    <CodeMirrorOnce
      className={className ? `code-editor ${className}` : 'code-editor'}
      value={initial}
      editable={!readOnly}
      readOnly={readOnly}
      placeholder={placeholder}
      theme={theme}
      height="100%"
      style={style}
      basicSetup={basicSetup}
      extensions={extensions}
      onCreateEditor={onCreate}
    />
  )
}
