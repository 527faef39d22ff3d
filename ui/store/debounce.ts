/** A function that restarts an `ms` timer on every call and, when it fires, calls `fn` with the
 * last call's arguments. `flush` runs a pending call at once; `pending` tells whether one waits. */
export function debounce<A extends unknown[]>(fn: (...args: A) => void, ms: number) {
  let timer: ReturnType<typeof setTimeout> | null = null
  let last: A | null = null
  const run = () => {
    if (timer !== null) clearTimeout(timer)
    timer = null
    const args = last
    last = null
    if (args) fn(...args)
  }
  const call = (...args: A) => {
    last = args
    if (timer !== null) clearTimeout(timer)
    timer = setTimeout(run, ms)
  }
  return Object.assign(call, { flush: run, pending: () => last !== null })
}
