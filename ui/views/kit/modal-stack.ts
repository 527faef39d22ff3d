// The open dialog frames of the page, in the order they were mounted: the last is on top.

const stack: symbol[] = []

/** The frames now mounted, oldest first. */
export const modalStack: readonly symbol[] = stack

/** Adds a frame on top. */
export function pushModal(id: symbol): void {
  stack.push(id)
}

/** Removes a frame wherever it stands; one that is not there changes nothing. */
export function removeModal(id: symbol): void {
  const at = stack.lastIndexOf(id)
  if (at >= 0) stack.splice(at, 1)
}

/** Whether the frame is the top-most one. */
export function isTopModal(id: symbol): boolean {
  return stack.length > 0 && stack[stack.length - 1] === id
}
