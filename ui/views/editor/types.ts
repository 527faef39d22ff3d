// The properties of the two editors, apart from their implementations, so that callers do not
// load the editor to name them.
import type { Extension } from '@codemirror/state'
import type { EditorView } from '@codemirror/view'
import type { VariableContext } from './variable-info'

/** A multi-line code editor. */
export interface CodeEditorProps {
  value: string
  onChange?: (value: string) => void
  /** "json", "xml", "html", "javascript"; anything else is plain text (the default). */
  language?: string
  readOnly?: boolean
  /** Marks and completes `{{name}}` references when given. */
  varContext?: VariableContext
  placeholder?: string
  /** Added after "code-editor". */
  className?: string
  /** Wraps long lines; the setting `wrapLines` when not given. */
  wrap?: boolean
  /** Further editor extensions (a language service, completions). Keep the list's identity
   * stable: a new list reconfigures the editor. */
  extra?: readonly Extension[]
  /** Called once with the editor when it is created, and with a function that gives it a whole
   * new text as a fresh state of the same configuration, shown from its top (no selection,
   * folds or undo history carried over). */
  onView?: (view: EditorView, reset: (text: string) => void) => void
}

/** The one-line URL field. */
export interface UrlEditorProps {
  value: string
  onChange: (value: string) => void
  /** Enter. */
  onSubmit?: () => void
  /** A pasted cURL command, whole; the field keeps its text. */
  onCurl?: (text: string) => void
  varContext?: VariableContext
  /** Puts the caret into the field once its editor is there; then calls `onFocused`. */
  autoFocus?: boolean
  onFocused?: () => void
}

/** The plain field shown in an editor's place while the editor's code loads, as the editor
 * finds it once it has been made. */
export interface StandIn {
  /** The field; null once it is gone. */
  field: () => HTMLInputElement | HTMLTextAreaElement | null
  /** Shows the editor (whose root is `editor`) in the field's place and hides the field, at
   * once: the caller then gives the editor the focus in the same task, so that no key can come
   * between the two. */
  done: (editor: Element) => void
}
