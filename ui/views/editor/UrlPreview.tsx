// The URL field as it shows before its editor's code has loaded: a plain text input drawn over
// the text with its `{{name}}` marks (as the editor draws them), which show while the input does
// not have the focus. Pointing at it, pressing on it, focusing it or typing into it asks for the
// editor. The input is the browser's own, so selection, shortcuts, the clipboard and the caret
// behave as in any field; the editor takes over its text, selection and focus (see `StandIn`).
import { useMemo, type ClipboardEvent, type KeyboardEvent, type RefObject } from 'react'
import { isCurlCommand } from '../../model/curl-command'
import { standInHandlers } from './stand-in'
import { oneLine } from './url-text'
import { noVariables, referencePieces, type VariableContext } from './variable-info'

interface UrlPreviewProps {
  value: string
  varContext?: VariableContext
  fontSize: number
  /** Asks for the editor; called again on every sign of use. */
  onWant: () => void
  onChange: (value: string) => void
  onSubmit?: () => void
  onCurl?: (text: string) => void
  field: RefObject<HTMLInputElement | null>
}

export const urlPlaceholder = 'Enter a URL, or paste a cURL command'

/** The marks show the start of the field's line, which is all that is in view while the input
 * does not have the focus: more characters than this never are, whatever the URL's length. */
const shownChars = 4096

export function UrlPreview({ value, varContext, fontSize, onWant, onChange, onSubmit, onCurl, field }: UrlPreviewProps) {
  const pieces = useMemo(() => referencePieces(value.slice(0, shownChars), varContext ?? noVariables), [value, varContext])
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    onWant()
    if (e.key !== 'Enter' || e.ctrlKey || e.metaKey || e.altKey || e.shiftKey || e.nativeEvent.isComposing) return
    e.preventDefault()
    onSubmit?.()
  }
  const onPaste = (e: ClipboardEvent<HTMLInputElement>) => {
    onWant()
    const text = e.clipboardData.getData('text/plain')
    if (isCurlCommand(text)) {
      e.preventDefault()
      onCurl?.(text)
      return
    }
    // Line breaks and the white space around them become one space, as in the editor.
    const flat = oneLine(text)
    if (flat === text) return
    e.preventDefault()
    const input = e.currentTarget
    input.setRangeText(flat, input.selectionStart ?? input.value.length, input.selectionEnd ?? input.value.length, 'end')
    onChange(input.value)
  }
  return (
    <div className="url-editor url-preview" style={{ fontSize: `${fontSize}px` }} onPointerEnter={onWant}>
      <div className="url-marks" aria-hidden="true">
        {pieces.map((p, i) =>
          'ok' in p ? (
            <span key={i} className={p.ok ? 'cm-var cm-var-ok' : 'cm-var cm-var-missing'} title={p.title}>
              {p.text}
            </span>
          ) : (
            p.text
          ),
        )}
      </div>
      <input
        ref={field}
        className="url-stand-in"
        aria-label="URL"
        placeholder={urlPlaceholder}
        spellCheck={false}
        autoComplete="off"
        value={value}
        onPointerDown={onWant}
        onFocus={(e) => {
          standInHandlers.onFocus(e)
          onWant()
        }}
        onCompositionStart={standInHandlers.onCompositionStart}
        onCompositionEnd={standInHandlers.onCompositionEnd}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
        onChange={(e) => {
          onChange(e.target.value)
          onWant()
        }}
      />
    </div>
  )
}
