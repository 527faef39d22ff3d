// How late the page answers: a 10 ms timer re-armed on every call, and the longest it ran
// behind. A page whose thread is held by a long task shows it as lateness.
import type { Page } from 'playwright-core'

type WithProbe = typeof globalThis & { __latenessProbe?: { worst: number; stop: boolean } }

/** Starts watching `page`; the returned function stops the watch and answers the worst
 * lateness seen, in milliseconds. */
export async function watchLateness(page: Page): Promise<() => Promise<number>> {
  await page.evaluate(() => {
    const probe = { worst: 0, stop: false }
    ;(globalThis as WithProbe).__latenessProbe = probe
    let due = performance.now() + 10
    const tick = () => {
      const now = performance.now()
      probe.worst = Math.max(probe.worst, now - due)
      if (probe.stop) return
      due = now + 10
      setTimeout(tick, 10)
    }
    setTimeout(tick, 10)
  })
  return () =>
    page.evaluate(() => {
      const probe = (globalThis as WithProbe).__latenessProbe!
      probe.stop = true
      return probe.worst
    })
}
