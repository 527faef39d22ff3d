// Giving the focus back after work that ends later than it began: a dialog or a menu that
// closes, an editor whose code came after the field it replaces was used. By then the user may
// have gone on: pressed elsewhere (a tab, another field, a spot that takes no focus) or left with
// Tab. The focus is given back only when they have not.

/** One press of the user: its number in the page's order and where it landed. */
interface Press {
  seq: number
  target: EventTarget | null
}

// The latest presses; a mark older than all of them counts as passed over by a press elsewhere.
const kept = 32
const presses: Press[] = []
let seq = 0
let listening = false
// What had the focus as the latest press of the pointer began, before the press moved it.
let focusedBeforePress: Element | null = null

function note(e: Event) {
  // Only the user's own: the page's own events (a test's, a replayed key) move nothing.
  if (!e.isTrusted) return
  if (e.type === 'pointerdown') focusedBeforePress = document.activeElement
  presses.push({ seq: ++seq, target: e.type === 'keydown' ? document.activeElement : e.target })
  if (presses.length > kept) presses.shift()
}

function listen() {
  if (listening || typeof window === 'undefined') return
  listening = true
  // The capture phase on the window: before anything in the page can stop the event.
  window.addEventListener('pointerdown', note, true)
  window.addEventListener('keydown', (e) => (e as KeyboardEvent).key === 'Tab' && note(e), true)
}

// From the start: where the focus was before a press is needed by the first menu opened.
listen()

/** A note of where the user is now, taken when work starts that may put the focus somewhere
 * when it ends. */
export function focusMark(): number {
  listen()
  return seq
}

/** Where the focus was when the latest press of the pointer began (a press on what takes no
 * focus moves it to the page's body); null before the first press. */
export function focusBeforePress(): Element | null {
  listen()
  return focusedBeforePress
}

/** Whether the user has pressed (the pointer, or Tab) since `mark` anywhere but inside
 * `within`, when given. */
export function pressedSince(mark: number, within?: Node | null): boolean {
  if (seq === mark) return false
  if (presses.length === 0 || presses[0].seq > mark + 1) return true
  return presses.some((p) => p.seq > mark && !(within && p.target instanceof Node && within.contains(p.target)))
}

/**
 * Whether work begun at `mark` may put the focus somewhere now that it ends: the user has not
 * pressed since anywhere but inside `within` (what the work is about, such as the dialog that
 * closes), and the focus is nowhere (the page's body, an element gone from the page) or inside
 * `within`.
 */
export function mayTakeFocus(mark: number, within?: Node | null): boolean {
  if (typeof document === 'undefined' || pressedSince(mark, within)) return false
  const now = document.activeElement
  return !now || now === document.body || !now.isConnected || (!!within && within.contains(now))
}

/** Gives the focus to `target` when `mayTakeFocus(mark, within)` allows and `target` is still
 * in the page; answers whether it did. */
export function giveFocusBack(target: Element | null | undefined, mark: number, within?: Node | null): boolean {
  if (!(target instanceof HTMLElement) || !target.isConnected || !mayTakeFocus(mark, within)) return false
  target.focus({ preventScroll: true })
  return true
}
