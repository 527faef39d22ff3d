/** A function that calls `fn` with the last call's arguments once `ms` have passed without a
 * call. `flush` runs a pending call at once; `pending` tells whether one waits.
 *
 * A call only notes when the wait now ends; the one timer, when it fires early, waits again for
 * the rest. The store's writes are scheduled on every key typed, and clearing and setting a timer
 * for each key was a part of what a key cost. */
export function debounce<A extends unknown[]>(fn: (...args: A) => void, ms: number) {
  let timer: ReturnType<typeof setTimeout> | null = null
  let last: A | null = null
  let due = 0
  const run = () => {
    if (timer !== null) clearTimeout(timer)
    timer = null
    const args = last
    last = null
    if (args) fn(...args)
  }
  const fire = () => {
    // Never longer than `ms`, should the clock have gone back.
    const rest = Math.min(due - Date.now(), ms)
    if (rest > 0) timer = setTimeout(fire, rest)
    else run()
  }
  const call = (...args: A) => {
    last = args
    due = Date.now() + ms
    if (timer === null) timer = setTimeout(fire, ms)
  }
  return Object.assign(call, { flush: run, pending: () => last !== null })
}
