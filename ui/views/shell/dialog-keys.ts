// Keys typed right after something that moves the caret elsewhere belong to where the caret goes:
// a shortcut or click that opens a dialog (its field), one that opens a tab (its URL field), the
// window's own start (the first tab). The page gets its keys one at a time, and the dialog or
// the tab is drawn, and its field focused, only after the key or click that asked for it has
// been handled (later still when its code loads the first time): the keys that came meanwhile
// went to the field the user was in before, or nowhere. So they are held from that moment on,
// and handed over once the focus is where it was going.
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
}

/** Keys are held at most this long (ms) after the last one came, should the focus never land. */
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
 * it, what the key does in a text field (a character, or Backspace and Delete). The key keeps
 * the time it was typed, so what counts time between presses (the actions' repeat guard) sees
 * the user's pace, not the replay's. */
function replay(held: HeldKey) {
  const target = document.activeElement ?? document.body
  const { timeStamp, ...init } = held
  const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true, composed: true })
  Object.defineProperty(event, 'timeStamp', { value: timeStamp })
  if (!target.dispatchEvent(event) || !editable(document.activeElement)) return
  const plain = !held.ctrlKey && !held.altKey && !held.metaKey
  if (plain && [...held.key].length === 1) document.execCommand('insertText', false, held.key)
  else if (plain && held.key === 'Backspace') document.execCommand('delete')
  else if (plain && held.key === 'Delete') document.execCommand('forwardDelete')
}

// The keys held for every open hold, oldest first, and the holds still open, each with what it
// waits for.
const queue: HeldKey[] = []
const open = new Map<() => void, HoldUntil>()
let timer: ReturnType<typeof setTimeout> | undefined
let replaying = false

// A modifier pressed alone types nothing: it is not kept (the keys it modifies say so).
const modifiers = new Set(['Control', 'Shift', 'Alt', 'AltGraph', 'Meta', 'CapsLock'])

const onKey = (e: KeyboardEvent) => {
  // Keys given back below pass through.
  if (!e.isTrusted) return
  e.preventDefault()
  e.stopImmediatePropagation()
  if (modifiers.has(e.key)) return
  queue.push({ key: e.key, code: e.code, shiftKey: e.shiftKey, ctrlKey: e.ctrlKey, altKey: e.altKey, metaKey: e.metaKey, repeat: e.repeat, timeStamp: e.timeStamp })
  wait()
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
    window.addEventListener('pointerdown', onPress, true)
  } else {
    window.removeEventListener('keydown', onKey, true)
    window.removeEventListener('pointerdown', onPress, true)
  }
}

/** Hands the queue over in order, up to a key that opens a hold of its own. */
function drain() {
  if (replaying) return
  replaying = true
  try {
    while (open.size === 0 && queue.length > 0) replay(queue.shift()!)
  } finally {
    replaying = false
  }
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
