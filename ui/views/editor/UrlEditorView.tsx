// The URL field itself, loaded with the editor's code on first use (see UrlEditor.tsx).
import { acceptCompletion, completionStatus } from '@codemirror/autocomplete'
import { Prec } from '@codemirror/state'
import { EditorView, keymap, tooltips } from '@codemirror/view'
import { useMemo, useRef } from 'react'
import { isCurlCommand } from '../../model/curl-command'
import { bracketMarks } from './bracket-marks'
import { changeListener } from './change-listener'
import { useEditorTheme } from './editor-look'
import { useEditorSettings } from './editor-settings'
import type { StandIn, UrlEditorProps } from './types'
import { CodeMirrorOnce, useOutsideValue } from './outside-value'
import { takeOver } from './stand-in'
import { scrollWithinLine, singleLine } from './url-line'
import { urlPlaceholder } from './UrlPreview'
import { variableCompletion, variableHighlighter } from './variable-marks'
import { noVariables } from './variable-info'

// The field's accessible name; the explicit tab stop also marks the sideways-scrolling line as
// reachable from the keyboard.
const fieldAttributes = EditorView.contentAttributes.of({ 'aria-label': 'URL', tabindex: '0' })

// The field's box is contained (it is laid out on its own while typing), so completions and
// hints are placed in the page's body, where the panes' edges do not cut them off.
const bodyTooltips = tooltips({ parent: typeof document === 'undefined' ? undefined : document.body })

const basicSetup = {
  lineNumbers: false,
  foldGutter: false,
  highlightActiveLine: false,
  highlightActiveLineGutter: false,
  // Completion comes with the variable completion (icons off); the search keys stay off.
  autocompletion: false,
  searchKeymap: false,
  // Drawn in a layer instead (see bracket-marks.ts).
  bracketMatching: false,
  // The browser's own caret and selection, as in any one-line field (the theme colours both).
  // The editor's drawn cursor is placed again in a layer of its own after every key, a second
  // layout a key, and its blinking is an animation the page keeps running while the field has
  // the focus.
  drawSelection: false,
}

/** The one-line URL field: Enter submits, a pasted cURL command goes to `onCurl`. `standIn` is
 * the input shown in its place until it has been made (see UrlEditor.tsx). */
export default function UrlEditorView({ value, onChange, onSubmit, onCurl, varContext, autoFocus, onFocused, standIn }: UrlEditorProps & { standIn?: StandIn }) {
  const { fontSize } = useEditorSettings()
  const theme = useEditorTheme()
  const handlers = useRef({ onChange, onSubmit, onCurl })
  handlers.current = { onChange, onSubmit, onCurl }
  const context = varContext ?? noVariables

  const keys = useMemo(
    () =>
      Prec.highest(
        keymap.of([
          {
            key: 'Enter',
            run: (view) => {
              // With the completion list open, Enter picks the entry (the list ignores a key
              // pressed right as it opens); it never breaks the line.
              if (completionStatus(view.state) === 'active') {
                acceptCompletion(view)
                return true
              }
              handlers.current.onSubmit?.()
              return true
            },
          },
          { key: 'Mod-Enter', run: () => true },
          // Tab and Shift+Tab leave the field as they leave any one-line field; an open
          // completion list takes Tab to pick its entry (as with Enter, a Tab pressed right as
          // the list opens picks nothing but stays in the field).
          {
            key: 'Tab',
            run: (view) => {
              if (completionStatus(view.state) !== 'active') return false
              acceptCompletion(view)
              return true
            },
          },
        ]),
      ),
    [],
  )
  const curlPaste = useMemo(
    () =>
      EditorView.domEventHandlers({
        paste: (event) => {
          const text = event.clipboardData?.getData('text/plain') ?? ''
          if (!isCurlCommand(text)) return false
          event.preventDefault()
          handlers.current.onCurl?.(text)
          return true
        },
      }),
    [],
  )
  const changed = useMemo(() => changeListener((text) => handlers.current.onChange(text)), [])
  const extensions = useMemo(
    () => [keys, curlPaste, changed, bracketMarks, singleLine, scrollWithinLine, fieldAttributes, bodyTooltips, variableHighlighter(context), variableCompletion(context)],
    [keys, curlPaste, changed, context],
  )
  const style = useMemo(() => ({ fontSize: `${fontSize}px` }), [fontSize])
  const focusOnCreate = useRef({ autoFocus, onFocused, standIn })
  const { initial, onCreate } = useOutsideValue(value, (view) => {
    const { autoFocus, onFocused, standIn } = focusOnCreate.current
    if (standIn) takeOver(view, standIn)
    if (!autoFocus) return
    view.focus()
    onFocused?.()
  })

  return (
    <CodeMirrorOnce
      className="url-editor"
      value={initial}
      onCreateEditor={onCreate}
      placeholder={urlPlaceholder}
      theme={theme}
      style={style}
      basicSetup={basicSetup}
      indentWithTab={false}
      extensions={extensions}
    />
  )
}
