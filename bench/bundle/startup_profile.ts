// What the main window's page does from navigation to idle, in Chromium over the test bridge: the
// files it fetches (in order, with when they arrived), a CPU profile of the start-up (self time
// by file and the busiest functions), and the JS heap once idle. Run by hand (not a test):
//
//     npx vite-node bench/bundle/startup_profile.ts [--idle 3000] [--top 25]
//     ZEMBRA_BRIDGE=path/to/zembra_test_bridge npx vite-node bench/bundle/startup_profile.ts
//
// The bridge serves the assets built into it, so rebuild it after changing the UI.
import type { CDPSession, Page } from 'playwright-core'
import { Bridge, launchBrowser } from '../../tests/e2e/harness'

const arg = (name: string, fallback: number) => {
  const i = process.argv.indexOf(name)
  return i > 0 ? Number(process.argv[i + 1]) : fallback
}
const idleMs = arg('--idle', 3000)
const top = arg('--top', 25)

interface ProfileNode {
  id: number
  callFrame: { functionName: string; url: string; lineNumber: number; columnNumber: number }
  children?: number[]
}
interface Profile {
  nodes: ProfileNode[]
  startTime: number
  endTime: number
  samples: number[]
  timeDeltas: number[]
}

type Marks = { content: number | null; app: number | null; paint: number | null }

const short = (url: string) => url.replace(/^https?:\/\/[^/]+/, '') || '(no file)'

async function main(): Promise<void> {
  const browser = await launchBrowser()
  const bridge = await Bridge.start(browser)
  let cdp: CDPSession | undefined
  const files: Array<{ url: string; at: number }> = []
  let navStart = 0
  try {
    const page = await bridge.open('main', async (page: Page) => {
      cdp = await page.context().newCDPSession(page)
      await cdp.send('Profiler.enable')
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 })
      await cdp.send('Profiler.start')
      page.on('requestfinished', (r) => {
        const t = r.timing()
        if (!navStart && r.isNavigationRequest()) navStart = t.startTime
        files.push({ url: short(r.url()), at: t.startTime + t.responseEnd - navStart })
      })
      await page.addInitScript(() => {
        const marks = { content: null as number | null, app: null as number | null, paint: null as number | null }
        Object.assign(globalThis, { __startMarks: marks })
        new MutationObserver((_, observer) => {
          const root = document.getElementById('root')
          if (marks.content === null && root && root.childElementCount > 0) {
            marks.content = performance.now()
            requestAnimationFrame(() => requestAnimationFrame(() => (marks.paint = performance.now())))
          }
          if (marks.app === null && document.querySelector('.app')) {
            marks.app = performance.now()
            observer.disconnect()
          }
        }).observe(document, { subtree: true, childList: true })
      })
    })
    // Polled on a timer: a page the browser does not show runs no animation frames.
    await page.waitForFunction(() => (globalThis as unknown as { __startMarks: Marks }).__startMarks.app !== null, null, { polling: 20, timeout: 60000 })
    await page.waitForTimeout(idleMs)
    const marks = await page.evaluate(() => (globalThis as unknown as { __startMarks: Marks }).__startMarks)
    const { profile } = (await cdp!.send('Profiler.stop')) as { profile: Profile }
    await cdp!.send('HeapProfiler.collectGarbage')
    const heap = (await cdp!.send('Runtime.getHeapUsage')) as { usedSize: number; totalSize: number }
    const dom = (await cdp!.send('Memory.getDOMCounters').catch(() => null)) as { documents: number; nodes: number; jsEventListeners: number } | null

    console.log(`ms since navigation start: content in #root ${marks.content?.toFixed(1)}, .app ${marks.app?.toFixed(1)}`)
    console.log(`\nfiles fetched (${files.length}), ms since navigation start when received:`)
    for (const f of files) console.log(`  ${f.at.toFixed(1).padStart(8)}  ${f.url}`)

    // Self time per node, then by file and by function.
    const self = new Map<number, number>()
    for (let i = 0; i < profile.samples.length; i++) self.set(profile.samples[i], (self.get(profile.samples[i]) ?? 0) + (profile.timeDeltas[i + 1] ?? 0) / 1000)
    const byFile = new Map<string, number>()
    const byFn = new Map<string, number>()
    for (const n of profile.nodes) {
      const ms = self.get(n.id) ?? 0
      if (!ms) continue
      const file = n.callFrame.url ? short(n.callFrame.url) : `(${n.callFrame.functionName || 'native'})`
      byFile.set(file, (byFile.get(file) ?? 0) + ms)
      const fn = `${n.callFrame.functionName || '(anonymous)'} ${file}:${n.callFrame.lineNumber + 1}:${n.callFrame.columnNumber + 1}`
      byFn.set(fn, (byFn.get(fn) ?? 0) + ms)
    }
    const busy = [...byFile].filter(([f]) => f !== '(idle)').reduce((s, [, ms]) => s + ms, 0)
    console.log(`\nCPU self time from navigation to ${idleMs} ms after .app (${busy.toFixed(1)} ms busy), by file:`)
    for (const [f, ms] of [...byFile].sort((a, b) => b[1] - a[1]).slice(0, top)) console.log(`  ${ms.toFixed(1).padStart(8)}  ${f}`)
    console.log('\nbusiest functions (self time):')
    for (const [f, ms] of [...byFn].sort((a, b) => b[1] - a[1]).filter(([f]) => !f.startsWith('(idle)')).slice(0, top))
      console.log(`  ${ms.toFixed(1).padStart(8)}  ${f}`)
    // What the module bodies (the code that runs when a file is evaluated) spend, by callee.
    const byId = new Map(profile.nodes.map((n) => [n.id, n]))
    const total = (id: number): number => (self.get(id) ?? 0) + (byId.get(id)!.children ?? []).reduce((s, c) => s + total(c), 0)
    const bodies = profile.nodes.filter((n) => n.callFrame.url && n.callFrame.lineNumber === 0 && n.callFrame.columnNumber === 0)
    const callees = new Map<string, number>()
    const walk = (id: number, depth: number) => {
      const n = byId.get(id)!
      if (depth > 0 && depth <= 3) {
        const key = `${'  '.repeat(depth - 1)}${n.callFrame.functionName || '(anonymous)'} ${short(n.callFrame.url)}:${n.callFrame.lineNumber + 1}:${n.callFrame.columnNumber + 1}`
        callees.set(key, (callees.get(key) ?? 0) + total(id))
      }
      if (depth < 3) for (const c of n.children ?? []) walk(c, depth + 1)
    }
    console.log('\nmodule bodies (evaluation of a file), total time:')
    for (const b of bodies) {
      console.log(`  ${total(b.id).toFixed(1).padStart(8)}  ${short(b.callFrame.url)}`)
      walk(b.id, 0)
    }
    console.log('\ntheir callees over 2 ms (total time, three levels):')
    for (const [k, v] of callees) if (v >= 2) console.log(`  ${v.toFixed(1).padStart(8)}  ${k}`)
    console.log(`\nJS heap after GC: ${(heap.usedSize / 1048576).toFixed(2)} MB used of ${(heap.totalSize / 1048576).toFixed(2)} MB`)
    if (dom) console.log(`DOM: ${dom.nodes} nodes, ${dom.jsEventListeners} listeners, ${dom.documents} documents`)
  } finally {
    await bridge.stop()
    await browser.close()
  }
}

await main()
