// The open dialog frames of the page, in the order they were opened: the last is on top.
//
// A frame's place is the order it was opened in, not the moment it mounted: a routed dialog
// first shows a stand-in frame while its code loads, and the frame that replaces it must keep
// the stand-in's place, or a dialog opened on top meanwhile would end up beneath it.

import { giveFocusBack } from './focus-return'

interface Entry {
  id: symbol
  order: number
}

const stack: Entry[] = []
let lastOrder = 0

/** The next place in the opening order; every call gives a later one. */
export function nextModalOrder(): number {
  return ++lastOrder
}

/** The frames now mounted, oldest first. */
export function modalStack(): readonly symbol[] {
  return stack.map((e) => e.id)
}

/** Adds a frame at its place in the opening order (on top when it has none of its own). */
export function pushModal(id: symbol, order: number = nextModalOrder()): void {
  let at = stack.length
  while (at > 0 && stack[at - 1].order > order) at--
  stack.splice(at, 0, { id, order })
}

/** Removes a frame wherever it stands; one that is not there changes nothing. */
export function removeModal(id: symbol): void {
  const at = stack.findIndex((e) => e.id === id)
  if (at >= 0) stack.splice(at, 1)
}

/** Whether the frame is the top-most one. */
export function isTopModal(id: symbol): boolean {
  return stack.length > 0 && stack[stack.length - 1].id === id
}

// Where the focus was when each open dialog was opened, by its place in the opening order: the
// frame shown while a dialog's code loads and the dialog's own frame share one.
const openers = new Map<number, Element | null>()

/** The element that had the focus when the dialog at `order` opened: taken now for the first
 * frame of that dialog, the same one for a frame that replaces it. */
export function openerOf(order: number): Element | null {
  if (!openers.has(order)) openers.set(order, typeof document === 'undefined' ? null : document.activeElement)
  return openers.get(order) ?? null
}

/**
 * Called as a dialog's frame goes, the frame having begun to go at `closing` (a `focusMark`):
 * when the focus went with it (it was inside the frame, or nowhere), it goes back to the element
 * that had it when the dialog opened, if that is still in the page and the user has not pressed
 * elsewhere since. A frame that replaced this one and took the focus keeps it.
 */
export function giveBackFocus(order: number, opener: Element | null, closing: number): void {
  openers.delete(order)
  giveFocusBack(opener, closing)
}
