// The URL field as it shows before its editor's code has loaded: the text with its `{{name}}`
// marks, drawn as the editor draws them. Pointing at it, pressing on it or moving the focus into
// it asks for the editor. Keys and pastes meanwhile edit the text at a caret of its own (not
// drawn), as the editor would; the editor takes over that caret and the focus (see `EarlyInput`).
import { useMemo, useRef, type ClipboardEvent, type KeyboardEvent, type PointerEvent, type RefObject } from 'react'
import { isCurlCommand } from '../../model/curl-command'
import type { EarlyInput } from './types'
import { editAtCaret, type UrlEdit } from './url-text'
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
  early: EarlyInput
  box: RefObject<HTMLDivElement | null>
}

export const urlPlaceholder = 'Enter a URL, or paste a cURL command'

/** The field shows the start of its one line and does not scroll: more characters than this are
 * never in view, whatever the URL's length, so they are not drawn. */
const shownChars = 4096

/** The offset into the field's text of a point on it, from the text nodes before it. */
function offsetAt(line: HTMLElement, x: number, y: number): number | null {
  const range = document.caretRangeFromPoint?.(x, y)
  if (!range || !line.contains(range.startContainer) || range.startContainer.nodeType !== Node.TEXT_NODE) return null
  let offset = range.startOffset
  const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT)
  for (let node = walker.nextNode(); node && node !== range.startContainer; node = walker.nextNode()) offset += node.textContent!.length
  return offset
}

export function UrlPreview({ value, varContext, fontSize, onWant, onChange, onSubmit, onCurl, early, box }: UrlPreviewProps) {
  const pieces = useMemo(() => referencePieces(value.slice(0, shownChars), varContext ?? noVariables), [value, varContext])
  // The text as the last key left it, should a key come before the field is drawn again.
  const text = useRef(value)
  text.current = value
  const edit = (e: UrlEdit) => {
    const next = editAtCaret(text.current, early.caret ?? 0, e)
    early.caret = next.caret
    if (next.text === text.current) return
    text.current = next.text
    onChange(next.text)
  }
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.ctrlKey || e.metaKey || e.altKey || e.nativeEvent.isComposing) return
    const caret = early.caret ?? 0
    if (e.key === 'Enter') onSubmit?.()
    else if (e.key === 'Backspace') edit({ remove: -1 })
    else if (e.key === 'Delete') edit({ remove: 1 })
    else if (e.key === 'ArrowLeft') edit({ caret: caret - 1 })
    else if (e.key === 'ArrowRight') edit({ caret: caret + 1 })
    else if (e.key === 'Home') edit({ caret: 0 })
    else if (e.key === 'End') edit({ caret: text.current.length })
    else if ([...e.key].length === 1) edit({ insert: e.key })
    else return
    e.preventDefault()
    onWant()
  }
  const onPaste = (e: ClipboardEvent) => {
    const text = e.clipboardData.getData('text/plain')
    e.preventDefault()
    if (isCurlCommand(text)) onCurl?.(text)
    else if (text) edit({ insert: text })
    onWant()
  }
  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return
    early.caret = offsetAt(e.currentTarget, e.clientX, e.clientY) ?? value.length
    onWant()
  }
  return (
    <div
      ref={box}
      className="url-editor url-preview"
      role="textbox"
      aria-label="URL"
      aria-placeholder={urlPlaceholder}
      tabIndex={0}
      style={{ fontSize: `${fontSize}px` }}
      onPointerEnter={onWant}
      onPointerDown={onPointerDown}
      onFocus={onWant}
      onKeyDown={onKeyDown}
      onPaste={onPaste}
    >
      {value === '' ? (
        <span className="url-placeholder">{urlPlaceholder}</span>
      ) : (
        pieces.map((p, i) =>
          'ok' in p ? (
            <span key={i} className={p.ok ? 'cm-var cm-var-ok' : 'cm-var cm-var-missing'} title={p.title}>
              {p.text}
            </span>
          ) : (
            p.text
          ),
        )
      )}
    </div>
  )
}
