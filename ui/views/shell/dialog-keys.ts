// Keys typed right after something that moves the caret elsewhere belong to where the caret goes:
// a shortcut or click that opens a dialog (its field), one that opens a tab (its URL field), the
// window's own start (the first tab). The page gets its keys one at a time, and the dialog or
// the tab is drawn, and its field focused, only after the key or click that asked for it has
// been handled (later still when its code loads the first time): the keys that came meanwhile
// went to the field the user was in before, or nowhere. So they are held from that moment on,
// and handed over once the focus is where it was going, each doing there what it does in a field
// (a paste pastes what the clipboard held when it was pressed); one that cannot is named in a
// notice.
//
// Holds share one queue: a key that, handed over, opens another dialog or tab starts a hold of
// its own, and the keys after it wait for that one, in the order they were typed.

/** One held key, as the page got it. */
export interface HeldKey {
  key: string
  code: string
  shiftKey: boolean
  ctrlKey: boolean
  altKey: boolean
  metaKey: boolean
  repeat: boolean
  /** When the user pressed it, on the page's clock. */
  timeStamp: number
  /** For a paste key: the text the clipboard held when it was pressed (null: none could be read). */
  pasted?: string | null
}

/** Keys are held at most this long (ms) after the last one came, should the focus never land. */
export const holdLimitMs = 10_000

type TextControl = HTMLInputElement | HTMLTextAreaElement

const textControl = (el: Element | null): el is TextControl =>
  el instanceof HTMLTextAreaElement ||
  (el instanceof HTMLInputElement && !['checkbox', 'radio', 'button', 'submit', 'reset', 'file', 'color', 'range'].includes(el.type))

const editable = (el: Element | null): el is HTMLElement => textControl(el) || (el instanceof HTMLElement && el.isContentEditable)

/** The dialog frame `el` lies in, when that frame shows a dialog (not the frame shown while a
 * dialog's code loads). */
const shownDialogOf = (el: Element | null) => {
  const frame = el?.closest('[role="dialog"]')
  return frame && frame.getAttribute('aria-busy') !== 'true' ? frame : null
}

const isPaste = (k: Pick<HeldKey, 'key' | 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey'>) =>
  !k.altKey && !k.metaKey && ((k.ctrlKey && k.key.toLowerCase() === 'v') || (k.shiftKey && !k.ctrlKey && k.key === 'Insert'))

/** The key as the user would name it: "Ctrl+Z", "Tab". */
const keyName = (k: Pick<HeldKey, 'key' | 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey'>): string => {
  const printable = [...k.key].length === 1
  const key = k.key === ' ' ? 'Space' : printable && (k.ctrlKey || k.altKey || k.metaKey) ? k.key.toUpperCase() : k.key
  const shift = k.shiftKey && (!printable || k.ctrlKey || k.altKey || k.metaKey)
  return `${k.ctrlKey ? 'Ctrl+' : ''}${k.altKey ? 'Alt+' : ''}${k.metaKey ? 'Super+' : ''}${shift ? 'Shift+' : ''}${key}`
}

/** The notice's text for keys that were held for a field and could not be given to it. */
export function unreplayedKeysText(names: string[]): string | null {
  if (names.length === 0) return null
  const list = names.length === 1 ? names[0] : `${names.slice(0, -1).join(', ')} and ${names.at(-1)}`
  return `${names.length === 1 ? 'The key' : 'The keys'} ${list}, typed while the field was opening, did not reach it. Check the field, then try again.`
}

const wordChar = /[\p{L}\p{N}_]/u
/** Where a word-wise move from `at` ends, backward or forward (as Ctrl+arrow moves). */
function wordEdge(text: string, at: number, forward: boolean): number {
  let i = at
  if (forward) {
    while (i < text.length && !wordChar.test(text[i])) i++
    while (i < text.length && wordChar.test(text[i])) i++
  } else {
    while (i > 0 && !wordChar.test(text[i - 1])) i--
    while (i > 0 && wordChar.test(text[i - 1])) i--
  }
  return i
}
// One character on, over a surrogate pair whole.
const charEdge = (text: string, at: number, forward: boolean) => {
  if (forward) return Math.min(text.length, at + (/[\uD800-\uDBFF]/.test(text[at] ?? '') ? 2 : 1))
  return Math.max(0, at - (/[\uDC00-\uDFFF]/.test(text[at - 1] ?? '') ? 2 : 1))
}
const lineStart = (text: string, at: number) => (at === 0 ? 0 : text.lastIndexOf('\n', at - 1) + 1)
const lineEnd = (text: string, at: number) => {
  const i = text.indexOf('\n', at)
  return i < 0 ? text.length : i
}

/** Where the caret goes in a text control for an arrow, Home or End; null for another key. */
function caretTarget(el: TextControl, held: HeldKey, focus: number): number | null {
  const text = el.value
  const multiLine = el instanceof HTMLTextAreaElement
  const start = el.selectionStart ?? 0
  const end = el.selectionEnd ?? 0
  switch (held.key) {
    case 'ArrowLeft':
    case 'ArrowRight': {
      const forward = held.key === 'ArrowRight'
      // A selection collapses to the side the arrow points to.
      if (!held.shiftKey && start !== end) return forward ? end : start
      return held.ctrlKey ? wordEdge(text, focus, forward) : charEdge(text, focus, forward)
    }
    case 'Home':
      return held.ctrlKey || !multiLine ? 0 : lineStart(text, focus)
    case 'End':
      return held.ctrlKey || !multiLine ? text.length : lineEnd(text, focus)
    case 'ArrowUp':
    case 'ArrowDown': {
      if (!multiLine) return held.key === 'ArrowUp' ? 0 : text.length
      const from = lineStart(text, focus)
      const column = focus - from
      if (held.key === 'ArrowUp') {
        if (from === 0) return 0
        const above = lineStart(text, from - 1)
        return Math.min(above + column, from - 1)
      }
      const next = lineEnd(text, focus) + 1
      if (next > text.length) return text.length
      return Math.min(next + column, lineEnd(text, next))
    }
  }
  return null
}

/** What `held` does by default in a text control (when no handler took its key press); false
 * when it does something this cannot do here. */
function actInTextControl(el: TextControl, held: HeldKey): boolean {
  const start = el.selectionStart ?? 0
  const end = el.selectionEnd ?? 0
  const backward = el.selectionDirection === 'backward'
  const anchor = backward ? end : start
  const focus = backward ? start : end
  if (held.altKey || held.metaKey) return false
  if (held.ctrlKey && !held.shiftKey && held.key.toLowerCase() === 'a') {
    el.select()
    return true
  }
  const to = caretTarget(el, held, focus)
  if (to !== null) {
    if (held.shiftKey) el.setSelectionRange(Math.min(anchor, to), Math.max(anchor, to), to < anchor ? 'backward' : 'forward')
    else el.setSelectionRange(to, to)
    return true
  }
  if (held.key === 'Backspace' || (held.key === 'Delete' && !held.shiftKey)) {
    const forward = held.key === 'Delete'
    // Ctrl takes the word next to the caret.
    if (held.ctrlKey && start === end) el.setSelectionRange(...(forward ? [start, wordEdge(el.value, start, true)] : [wordEdge(el.value, start, false), start]) as [number, number])
    document.execCommand(forward ? 'forwardDelete' : 'delete')
    return true
  }
  if (held.key === 'Enter' && !held.ctrlKey) {
    if (el instanceof HTMLTextAreaElement) document.execCommand('insertText', false, '\n')
    else el.form?.requestSubmit()
    return true
  }
  return false
}

/** What `held` does by default in an editable element that is no text control (one whose own
 * handlers did not take it): moves the caret and types; false when it does something else. */
function actInEditable(held: HeldKey): boolean {
  if (held.altKey || held.metaKey) return false
  const selection = document.getSelection()
  const moves: Record<string, [Parameters<Selection['modify']>[1], Parameters<Selection['modify']>[2]]> = {
    ArrowLeft: ['backward', held.ctrlKey ? 'word' : 'character'],
    ArrowRight: ['forward', held.ctrlKey ? 'word' : 'character'],
    ArrowUp: ['backward', 'line'],
    ArrowDown: ['forward', 'line'],
    Home: ['backward', held.ctrlKey ? 'documentboundary' : 'lineboundary'],
    End: ['forward', held.ctrlKey ? 'documentboundary' : 'lineboundary'],
  }
  const move = moves[held.key]
  if (move && selection) {
    selection.modify(held.shiftKey ? 'extend' : 'move', ...move)
    return true
  }
  if (held.ctrlKey && !held.shiftKey && held.key.toLowerCase() === 'a') return document.execCommand('selectAll')
  if (held.key === 'Backspace' || (held.key === 'Delete' && !held.shiftKey)) {
    if (held.ctrlKey && selection?.isCollapsed) selection.modify('extend', held.key === 'Delete' ? 'forward' : 'backward', 'word')
    document.execCommand(held.key === 'Delete' ? 'forwardDelete' : 'delete')
    return true
  }
  if (held.key === 'Enter' && !held.ctrlKey) return document.execCommand('insertLineBreak')
  return false
}

/** Pastes `text` where the focus is, as the user's paste would: the field's own paste handling
 * first (a code editor's, the URL field's cURL import), else the text typed in. */
function replayPaste(text: string) {
  const target = document.activeElement ?? document.body
  const data = new DataTransfer()
  data.setData('text/plain', text)
  const event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true, composed: true })
  if (target.dispatchEvent(event) && editable(document.activeElement)) document.execCommand('insertText', false, text)
}

// Keys that do something in a field this cannot do for them: move the focus, scroll by pages,
// copy, cut, undo and redo (the rest, Ctrl+B say, do nothing there).
const beyondReplay = (held: HeldKey) => {
  const key = held.key.length === 1 ? held.key.toLowerCase() : held.key
  return (
    ['Tab', 'PageUp', 'PageDown'].includes(key) ||
    (held.ctrlKey && ['c', 'x', 'z', 'y', 'Insert'].includes(key)) ||
    (held.shiftKey && !held.ctrlKey && key === 'Delete')
  )
}

/** Gives one held key to what has the focus now: its key press, then, unless a handler took
 * it, what the key does in a field (a character, a paste, a move of the caret or the selection,
 * a deletion, Enter). The key keeps the time it was typed, so what counts time between presses
 * (the actions' repeat guard) sees the user's pace, not the replay's. Answers false when the key
 * did not act and would have. */
function replay(held: HeldKey): boolean {
  const target = document.activeElement ?? document.body
  const { timeStamp, pasted, ...init } = held
  const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true, composed: true })
  Object.defineProperty(event, 'timeStamp', { value: timeStamp })
  if (!target.dispatchEvent(event)) return true
  const field = document.activeElement
  if (isPaste(held)) {
    if (typeof pasted !== 'string') return false
    if (editable(field)) replayPaste(pasted)
    return true
  }
  if (!editable(field)) return true
  const plain = !held.ctrlKey && !held.altKey && !held.metaKey
  if (plain && [...held.key].length === 1) {
    document.execCommand('insertText', false, held.key)
    return true
  }
  if (textControl(field) ? actInTextControl(field, held) : actInEditable(held)) return true
  return !beyondReplay(held)
}

// The keys held for every open hold, oldest first, and the holds still open, each with what it
// waits for.
const queue: HeldKey[] = []
const open = new Map<() => void, HoldUntil>()
let timer: ReturnType<typeof setTimeout> | undefined
let replaying = false

// A modifier pressed alone types nothing: it is not kept (the keys it modifies say so).
const modifiers = new Set(['Control', 'Shift', 'Alt', 'AltGraph', 'Meta', 'CapsLock'])

// A paste key held last, whose paste has not come yet.
let pasting: HeldKey | null = null

const onKey = (e: KeyboardEvent) => {
  // Keys given back below pass through.
  if (!e.isTrusted) return
  e.stopImmediatePropagation()
  if (modifiers.has(e.key)) return e.preventDefault()
  const held: HeldKey = { key: e.key, code: e.code, shiftKey: e.shiftKey, ctrlKey: e.ctrlKey, altKey: e.altKey, metaKey: e.metaKey, repeat: e.repeat, timeStamp: e.timeStamp }
  // A paste key goes on to the engine, which reads the clipboard and hands the page its text in
  // a paste event, wherever the focus is now: that text is kept with the key (below), and
  // pasted when the key is given over. A page can read the clipboard only so.
  if (isPaste(held)) {
    held.pasted = null
    pasting = held
  } else {
    e.preventDefault()
  }
  queue.push(held)
  wait()
}
// The engine asks whether a paste may go where no field is: it may, to be kept.
const onBeforePaste = (e: Event) => {
  if (pasting) e.preventDefault()
}
const onPaste = (e: ClipboardEvent) => {
  if (!e.isTrusted || !pasting) return
  e.preventDefault()
  e.stopImmediatePropagation()
  pasting.pasted = e.clipboardData?.getData('text/plain') ?? null
  pasting = null
}
// The user pressed the pointer: they have moved on, and the holds that end so end at once.
const onPress = (e: Event) => {
  if (e.isTrusted) for (const [release, until] of [...open]) if (until.pressEnds ?? true) release()
}

function wait() {
  clearTimeout(timer)
  timer = setTimeout(() => {
    for (const [release, until] of [...open]) if (until.timeLimit ?? true) release()
  }, holdLimitMs)
}

function listen(on: boolean) {
  // The capture phase on the window: before the field that has the focus sees the key.
  if (on) {
    window.addEventListener('keydown', onKey, true)
    window.addEventListener('beforepaste', onBeforePaste, true)
    window.addEventListener('paste', onPaste, true)
    window.addEventListener('pointerdown', onPress, true)
  } else {
    window.removeEventListener('keydown', onKey, true)
    window.removeEventListener('beforepaste', onBeforePaste, true)
    window.removeEventListener('paste', onPaste, true)
    window.removeEventListener('pointerdown', onPress, true)
    pasting = null
  }
}

/** Hands the queue over in order, up to a key that opens a hold of its own. */
function drain() {
  if (replaying) return
  replaying = true
  const lost: string[] = []
  try {
    while (open.size === 0 && queue.length > 0) {
      const held = queue.shift()!
      if (!replay(held)) lost.push(keyName(held))
    }
  } finally {
    replaying = false
    if (lost.length > 0) onUnreplayed?.(lost)
  }
}

let onUnreplayed: ((names: string[]) => void) | undefined

/** Sets what is told the names of keys that could not be given to the field they were held for
 * (the window says so). */
export function whenKeysUnreplayed(tell: (names: string[]) => void): void {
  onUnreplayed = tell
}

/** How many keys are held now. */
export const heldKeyCount = (): number => queue.length

/** What a hold waits for. */
export interface HoldUntil {
  /** Whether the focus is where the keys belong; asked at every focus change and every call of
   * `subscribe`'s callback. */
  landed: () => boolean
  /** Turns false when the keys belong nowhere else any more (the dialog closed, another tab is
   * shown): they go to what has the focus at once. */
  stillWanted: () => boolean
  /** Calls `changed` on every change of what `landed` and `stillWanted` look at; answers the
   * function that stops it. */
  subscribe: (changed: () => void) => () => void
  /** Whether a press of the pointer ends the hold at once (the default). */
  pressEnds?: boolean
  /** Whether the hold ends `holdLimitMs` after the last key (the default). */
  timeLimit?: boolean
  /** Called as the hold ends, with the keys held so far (by every hold) in order; it may remove
   * some, which then go nowhere. */
  onEnd?: (keys: HeldKey[]) => void
}

/**
 * Holds every key the user types from now on until the focus lands where `until` says, then
 * gives them there in order, as if typed there. Called by what moves the focus (a shortcut, a
 * click, the store making a tab), before the next key comes. The keys go to whatever has the
 * focus at once when `until.stillWanted` turns false, when the user presses the pointer (unless
 * `until.pressEnds` is false), or `holdLimitMs` after the last key. While another hold is open,
 * the keys wait for it too. Answers the function that ends the hold at once.
 */
export function holdKeys(until: HoldUntil): () => void {
  let done = false
  const check = () => {
    if (!done && (!until.stillWanted() || until.landed())) release()
  }
  // What moves the focus may move it again (into a field, or select its text) right after it
  // first lands: the keys are given once that is over.
  const onFocus = () => queueMicrotask(check)
  const stop = until.subscribe(() => queueMicrotask(check))
  function release() {
    if (done) return
    done = true
    stop()
    window.removeEventListener('focusin', onFocus, true)
    open.delete(release)
    until.onEnd?.(queue)
    if (open.size > 0) return
    clearTimeout(timer)
    listen(false)
    drain()
  }
  if (open.size === 0) listen(true)
  open.set(release, until)
  window.addEventListener('focusin', onFocus, true)
  wait()
  // Already there (its code was loaded and drawn with what asked for it).
  queueMicrotask(check)
  return release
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
  return holdKeys({ landed: () => !!shownDialogOf(document.activeElement), stillWanted: stillOpen, subscribe })
}
