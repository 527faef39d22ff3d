// The code editor itself, loaded with the editor's code on first use (see CodeEditor.tsx).
import { EditorState, Prec } from '@codemirror/state'
import { EditorView, keymap } from '@codemirror/view'
import CodeMirror from '@uiw/react-codemirror'
import { useCallback, useMemo, useRef } from 'react'
import { changeListener } from './change-listener'
import { useEditorLanguage, useEditorSettings, useEditorTheme } from './editor-look'
import type { CodeEditorProps } from './types'
import { variableCompletion, variableHighlighter } from './variable-marks'

// Mod-Enter sends: the editor inserts no line break, and the key still reaches the window's
// shortcuts (handled keys are not stopped from bubbling).
const modEnterSends = Prec.highest(keymap.of([{ key: 'Mod-Enter', run: () => true }]))
const fill = { height: '100%' }

/** A multi-line editor with the settings' font size, wrapping, line numbers and tab size. */
export default function CodeEditorView(props: CodeEditorProps) {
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
      // Nothing is typed into a read-only editor, so it offers no completion (which would
      // otherwise follow every new text it is given).
      autocompletion: !readOnly && (!!varContext || !!extra),
    }),
    [settings.lineNumbers, readOnly, varContext, extra],
  )
  const created = useRef(onView)
  created.current = onView
  const onCreateEditor = useCallback((view: EditorView) => created.current?.(view), [])
  const style = useMemo(() => ({ ...fill, fontSize: `${settings.fontSize}px` }), [settings.fontSize])

  return (
    <CodeMirror
      className={className ? `code-editor ${className}` : 'code-editor'}
      value={value}
      editable={!readOnly}
      readOnly={readOnly}
      placeholder={placeholder}
      theme={theme}
      height="100%"
      style={style}
      basicSetup={basicSetup}
      extensions={extensions}
      onCreateEditor={onCreateEditor}
    />
  )
}
