// Where the sidebar's time goes, in Chromium over the test bridge: the load of the 10,000-request
// workspace (every row open), the filter keystrokes and the scroll of the whole tree, each under
// a CPU profile of the page, with its long tasks. Run by hand (see README.md):
//   npx vite-node bench/sidebar/profile.ts [--top N]
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import type { CDPSession, Page } from 'playwright-core'
import { Bridge, launchBrowser } from '../../tests/e2e/harness'

const root = fileURLToPath(new URL('../..', import.meta.url))
const topArg = process.argv.indexOf('--top')
const top = topArg > 0 ? Number(process.argv[topArg + 1]) : 15
// --style "<css>" adds rules to the page once it has loaded, to try a change of layout.
const styleArg = process.argv.indexOf('--style')
const style = styleArg > 0 ? process.argv[styleArg + 1] : null

type Profile = { nodes: Array<{ id: number; callFrame: { functionName: string; url: string; lineNumber: number; columnNumber: number } }>; samples?: number[]; timeDeltas?: number[] }

function report(title: string, profile: Profile, long: number[]): void {
  const self = new Map<string, number>()
  const nodes = new Map(profile.nodes.map((n) => [n.id, n]))
  let total = 0
  profile.samples!.forEach((id, i) => {
    const frame = nodes.get(id)!.callFrame
    const ms = profile.timeDeltas![i] / 1000
    if (frame.functionName === '(idle)' || frame.functionName === '(program)') return
    total += ms
    const key = `${frame.functionName || '(anonymous)'} ${frame.url.split('/').pop()}:${frame.lineNumber}:${frame.columnNumber}`
    self.set(key, (self.get(key) ?? 0) + ms)
  })
  console.log(`\n${title}: busy ${total.toFixed(0)} ms; long tasks ${long.length}, total ${long.reduce((a, b) => a + b, 0).toFixed(0)} ms, longest ${Math.max(0, ...long).toFixed(0)} ms`)
  for (const [key, t] of [...self].sort((a, b) => b[1] - a[1]).slice(0, top)) console.log(`  ${t.toFixed(1).padStart(7)} ms  ${key}`)
}

async function profiled<T>(cdp: CDPSession, page: Page, title: string, work: () => Promise<T>): Promise<T> {
  await page.evaluate(() => ((globalThis as { __long?: number[] }).__long = []))
  await cdp.send('Profiler.start')
  const value = await work()
  const { profile } = await cdp.send('Profiler.stop')
  const long = await page.evaluate(() => (globalThis as { __long?: number[] }).__long ?? [])
  report(title, profile as Profile, long)
  return value
}

const home = mkdtempSync(join(tmpdir(), 'zembra-sidebar-profile-'))
execFileSync('npx', ['vite-node', 'bench/sidebar/make-workspace.ts', Bridge.dataDirOf(home)], { cwd: root })
const browser = await launchBrowser()
const bridge = await Bridge.start(browser, { home })
try {
  let cdp: CDPSession | null = null
  const page = await bridge.open('main', async (p) => {
    cdp = await p.context().newCDPSession(p)
    await cdp.send('Profiler.enable')
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 })
    await cdp.send('Profiler.start')
    await p.addInitScript(() => {
      const g = globalThis as typeof globalThis & { __long: number[]; __marks: Record<string, number> }
      g.__long = []
      g.__marks = {}
      new PerformanceObserver((list) => g.__long.push(...list.getEntries().map((e) => e.duration))).observe({ type: 'longtask', buffered: true })
      new MutationObserver((_, observer) => {
        if (!g.__marks.loading && document.querySelector('.loading')) g.__marks.loading = performance.now()
        if (!g.__marks.app && document.querySelector('.app')) g.__marks.app = performance.now()
        if (document.querySelector('.sidebar .tree-row')) {
          observer.disconnect()
          requestAnimationFrame(() => requestAnimationFrame(() => (g.__marks.painted = performance.now())))
        }
      }).observe(document, { subtree: true, childList: true })
    })
  })
  const session = cdp as unknown as CDPSession
  await page.waitForFunction(() => (globalThis as { __marks?: { painted?: number } }).__marks?.painted, null, { timeout: 60000, polling: 50 })
  const { profile } = await session.send('Profiler.stop')
  const marks = await page.evaluate(() => (globalThis as { __marks?: Record<string, number> }).__marks!)
  const long = await page.evaluate(() => (globalThis as { __long?: number[] }).__long ?? [])
  console.log(`load marks (ms since navigation): ${JSON.stringify(Object.fromEntries(Object.entries(marks).map(([k, v]) => [k, Math.round(v)])))}; store load ${Math.round(marks.app - marks.loading)} ms`)
  report('load', profile as Profile, long)
  if (style) await page.addStyleTag({ content: style })

  const keys = await profiled(session, page, 'filter: typing and erasing "item 250.1"', () =>
    page.evaluate(async () => {
      const input = document.querySelector<HTMLInputElement>('.sidebar-filter')!
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!
      const text = 'item 250.1'
      const keys: number[] = []
      for (let i = 1; i <= text.length * 2; i++) {
        const n = i <= text.length ? i : text.length * 2 - i
        const t0 = performance.now()
        setValue.call(input, text.slice(0, n))
        input.dispatchEvent(new Event('input', { bubbles: true }))
        await new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)))
        keys.push(performance.now() - t0)
      }
      return keys
    }),
  )
  console.log(`  keystrokes to the next frame: max ${Math.max(...keys).toFixed(0)} ms, median ${keys.sort((a, b) => a - b)[keys.length >> 1].toFixed(0)} ms`)

  const gaps = await profiled(session, page, 'scrolling the whole tree one viewport per frame', () =>
    page.evaluate(async () => {
      const tree = document.querySelector<HTMLElement>('.sidebar .tree')!
      // Elements built and removed while scrolling: a count the machine's load does not move.
      const counts = { added: 0, removed: 0 }
      const watch = new MutationObserver((list) => {
        for (const m of list) {
          for (const n of m.addedNodes) if (n instanceof Element) counts.added += 1 + n.querySelectorAll('*').length
          counts.removed += m.removedNodes.length
        }
      })
      watch.observe(tree, { childList: true, subtree: true })
      ;(globalThis as { __counts?: typeof counts }).__counts = counts
      const gaps: number[] = []
      let last = await new Promise<number>((ok) => requestAnimationFrame(ok))
      for (let i = 0; i < 5000 && tree.scrollTop + tree.clientHeight < tree.scrollHeight - 1; i++) {
        tree.scrollTop += tree.clientHeight
        const t = await new Promise<number>((ok) => requestAnimationFrame(ok))
        gaps.push(t - last)
        last = t
      }
      return gaps
    }),
  )
  const counts = await page.evaluate(() => (globalThis as { __counts?: { added: number; removed: number } }).__counts!)
  console.log(`  elements built while scrolling: ${counts.added} (${(counts.added / gaps.length).toFixed(1)} a frame); nodes removed: ${counts.removed}`)
  console.log(`  ${gaps.length} frames: longest ${Math.max(...gaps).toFixed(0)} ms, median ${gaps.sort((a, b) => a - b)[gaps.length >> 1].toFixed(0)} ms, over 50 ms ${gaps.filter((g) => g > 50).length}`)
} finally {
  await bridge.stop()
  await browser.close()
  rmSync(home, { recursive: true, force: true })
}
