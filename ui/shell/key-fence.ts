// Waiting for the keys typed before a click. WebKit hands a page its keys one at a time, each
// once the page has taken the one before, but a click at once: on a busy machine a click can
// reach the page while keys typed before it are still held back. The desktop shell can put a
// key of its own behind those keys, one no keyboard has ("Attn"); once the page has had it, it
// has had them all.

/** The key the shell puts behind the keys it still holds for the page. */
export const fenceKey = 'Attn'

/** How long a fence is waited for at most (ms): a key the page never gets holds nothing up. */
export const fenceLimitMs = 3000

/** Listens on `target` (the window) for the fence keys, which no one else sees, and answers the
 * function that waits for the keys typed before its call: it asks the shell for a fence
 * (`queue` answers whether one will come) and resolves once the page has had it, at once when
 * none will come, and after `limitMs` at the latest. */
export function keyFence(target: EventTarget, queue: () => Promise<boolean>, limitMs = fenceLimitMs): () => Promise<void> {
  // Fences come in the order they were asked for: the n-th asked is had once `had` reaches n.
  let asked = 0
  let had = 0
  const waiting = new Set<{ n: number; done: () => void }>()
  target.addEventListener(
    'keydown',
    (e) => {
      if ((e as KeyboardEvent).key !== fenceKey) return
      e.preventDefault()
      e.stopImmediatePropagation()
      had++
      for (const w of [...waiting]) if (w.n <= had) w.done()
    },
    true,
  )
  return async () => {
    const queued = await queue().catch(() => false)
    if (!queued) return
    const n = ++asked
    // The key can come before the shell's answer.
    if (had >= n) return
    await new Promise<void>((resolve) => {
      const w = {
        n,
        done: () => {
          clearTimeout(timer)
          waiting.delete(w)
          resolve()
        },
      }
      // A fence that never came counts as had, so later ones are not waited for behind it.
      const timer = setTimeout(() => {
        had = Math.max(had, n)
        w.done()
      }, limitMs)
      waiting.add(w)
    })
  }
}
