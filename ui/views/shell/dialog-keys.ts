// Keys typed right after a shortcut that opens a dialog belong to the dialog. The page gets its
// keys one at a time, and a dialog is drawn, and its field focused, only after the shortcut's
// key has been handled (later still when its code loads the first time): the keys that came
// meanwhile went to the field the shortcut was pressed in. So they are held from the shortcut
// on, and handed to the dialog once it has put the focus where it wants it.

/** One held key, as the page got it. */
interface HeldKey {
  key: string
  code: string
  shiftKey: boolean
  ctrlKey: boolean
  altKey: boolean
  metaKey: boolean
}

/** Keys are held at most this long (ms) after the last one came, should no dialog ever show. */
export const holdLimitMs = 10_000

const editable = (el: Element | null): el is HTMLElement =>
  el instanceof HTMLTextAreaElement ||
  (el instanceof HTMLInputElement && !['checkbox', 'radio', 'button', 'submit', 'reset', 'file', 'color', 'range'].includes(el.type)) ||
  (el instanceof HTMLElement && el.isContentEditable)

/** The dialog frame `el` lies in, when that frame shows a dialog (not the frame shown while a
 * dialog's code loads). */
const shownDialogOf = (el: Element | null) => {
  const frame = el?.closest('[role="dialog"]')
  return frame && frame.getAttribute('aria-busy') !== 'true' ? frame : null
}

/** Gives one held key to what has the focus now: its key press, then, unless a handler took
 * it, what the key does in a text field (a character, or Backspace and Delete). */
function replay(held: HeldKey) {
  const target = document.activeElement ?? document.body
  const event = new KeyboardEvent('keydown', { ...held, bubbles: true, cancelable: true, composed: true })
  if (!target.dispatchEvent(event) || !editable(document.activeElement)) return
  const plain = !held.ctrlKey && !held.altKey && !held.metaKey
  if (plain && [...held.key].length === 1) document.execCommand('insertText', false, held.key)
  else if (plain && held.key === 'Backspace') document.execCommand('delete')
  else if (plain && held.key === 'Delete') document.execCommand('forwardDelete')
}

/**
 * Holds every key the user types from now on until a dialog shows and has put the focus where
 * it wants it (its name field, say), then gives them to it in order, as if typed there. Called
 * by the shortcut that opened the dialog, before the next key comes. The keys go to whatever has
 * the focus at once when `stillOpen` turns false (the dialog closed or gave way to another), when
 * the user presses the pointer, or `holdLimitMs` after the last key with no dialog shown.
 * Answers the function that does the same at once.
 */
export function holdKeysForDialog(stillOpen: () => boolean, subscribe: (changed: () => void) => () => void): () => void {
  const held: HeldKey[] = []
  let done = false
  let timer: ReturnType<typeof setTimeout> | undefined
  const wait = () => {
    clearTimeout(timer)
    timer = setTimeout(release, holdLimitMs)
  }
  const onKey = (e: KeyboardEvent) => {
    // Keys given back below pass through.
    if (!e.isTrusted) return
    e.preventDefault()
    e.stopImmediatePropagation()
    held.push({ key: e.key, code: e.code, shiftKey: e.shiftKey, ctrlKey: e.ctrlKey, altKey: e.altKey, metaKey: e.metaKey })
    wait()
  }
  // The dialog's own effects may move the focus again (into a field, or select its text) right
  // after it first lands in the frame: the keys are given once they are over.
  const onFocus = (e: FocusEvent) => {
    if (shownDialogOf(e.target as Element)) queueMicrotask(() => shownDialogOf(document.activeElement) && release())
  }
  const onPress = (e: Event) => e.isTrusted && release()
  const stop = subscribe(() => !stillOpen() && release())
  function release() {
    if (done) return
    done = true
    clearTimeout(timer)
    stop()
    window.removeEventListener('keydown', onKey, true)
    window.removeEventListener('focusin', onFocus, true)
    window.removeEventListener('pointerdown', onPress, true)
    for (const key of held) replay(key)
  }
  // The capture phase on the window: before the field that has the focus sees the key.
  window.addEventListener('keydown', onKey, true)
  window.addEventListener('focusin', onFocus, true)
  window.addEventListener('pointerdown', onPress, true)
  wait()
  // Already drawn, with the focus in it (its code was loaded and drawn with the shortcut).
  if (shownDialogOf(document.activeElement)) queueMicrotask(release)
  return release
}
