// What the main page does when nothing happens: Chromium over the test bridge, the page loaded
// (optionally with the run dialog open, `--dialog`), then 10 s of nothing. Prints the page
// thread's task, script, style and layout time over those seconds, the running animations and
// the timers that fired. Run by hand:
//   npx vite-node bench/run/idle_page.ts [--dialog] [--seconds N]
import { loadavg } from 'node:os'
import { openMainPage } from '../send/support'

const seconds = Number(process.argv[process.argv.indexOf('--seconds') + 1] || 10) || 10
const session = await openMainPage()
try {
  const { page } = session
  await page.waitForFunction(() => (globalThis as any).__zembraStore?.getState().loaded)
  if (process.argv.includes('--dialog')) {
    await page.evaluate(() => (globalThis as any).__zembraStore.getState().openModal({ kind: 'zembra' }))
    await page.waitForSelector('.zembra-modal')
  }
  await page.waitForTimeout(3000)
  // Counts the timers that fire and the animation frames asked for, by where they were set.
  await page.evaluate(() => {
    const counts: Record<string, number> = {}
    ;(globalThis as any).__idleCounts = counts
    const where = () => (new Error().stack ?? '').split('\n').slice(3, 5).map((l) => l.trim()).join(' < ')
    const wrap = (name: 'setTimeout' | 'setInterval' | 'requestAnimationFrame') => {
      const original = (globalThis as any)[name]
      ;(globalThis as any)[name] = function (fn: any, ...rest: any[]) {
        const key = `${name} ${where()}`
        return original.call(globalThis, (...a: any[]) => {
          counts[key] = (counts[key] ?? 0) + 1
          return typeof fn === 'function' ? fn(...a) : undefined
        }, ...rest)
      }
    }
    wrap('setTimeout')
    wrap('setInterval')
    wrap('requestAnimationFrame')
  })
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Performance.enable')
  const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m: { name: string; value: number }) => [m.name, m.value]))
  const m0 = await metrics()
  await page.waitForTimeout(seconds * 1000)
  const m1 = await metrics()
  const d = (k: string) => m1[k] - m0[k]
  const animations = await page.evaluate(() =>
    document.getAnimations().map((a) => {
      const el = (a.effect as KeyframeEffect | null)?.target as Element | null
      return `${(a as CSSAnimation).animationName ?? a.constructor.name} on ${el ? `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}` : '?'} (${a.playState})`
    }),
  )
  const counts = await page.evaluate(() => (globalThis as any).__idleCounts as Record<string, number>)
  console.log(
    `idle ${seconds} s: tasks ${d('TaskDuration').toFixed(3)} s, script ${d('ScriptDuration').toFixed(3)} s, style ${d('RecalcStyleDuration').toFixed(3)} s (${d('RecalcStyleCount')}x), ` +
      `layout ${d('LayoutDuration').toFixed(3)} s (${d('LayoutCount')}x); load average ${loadavg()[0].toFixed(1)}`,
  )
  console.log(`animations: ${animations.length ? animations.join(', ') : 'none'}`)
  for (const [k, n] of Object.entries(counts).sort((a, b) => b[1] - a[1]).slice(0, 10)) console.log(`  ${n}× ${k}`)
} finally {
  await session.close()
}
