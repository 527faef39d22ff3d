// The main thread of the main window's page from navigation to idle, in Chromium over the test
// bridge, from a browser trace: each task over 5 ms with what it spent its time on (script by
// file, style, layout, paint), and the page's marks ("Loading…" in the document, the next two
// animation frames, the loaded window in the document). Run by hand (not a test):
//
//     npx vite-node bench/bundle/startup_trace.ts [--idle 2000]
//     ZEMBRA_BRIDGE=path/to/zembra_test_bridge npx vite-node bench/bundle/startup_trace.ts
import type { Page } from 'playwright-core'
import { Bridge, launchBrowser } from '../../tests/e2e/harness'

const idleArg = process.argv.indexOf('--idle')
const idleMs = idleArg > 0 ? Number(process.argv[idleArg + 1]) : 2000

interface TraceEvent {
  name: string
  cat: string
  ph: string
  ts: number
  dur?: number
  pid: number
  tid: number
  args?: { data?: { url?: string; functionName?: string; frame?: string }; name?: string }
}

async function main(): Promise<void> {
  const browser = await launchBrowser()
  const bridge = await Bridge.start(browser)
  try {
    let page: Page | undefined
    page = await bridge.open('main', async (p: Page) => {
      await browser.startTracing(p, { categories: ['toplevel', 'devtools.timeline', 'blink.user_timing', 'v8.execute', 'v8'] })
      await p.addInitScript(() => {
        let content = false
        new MutationObserver((_, observer) => {
          const root = document.getElementById('root')
          if (!content && root && root.childElementCount > 0) {
            content = true
            performance.mark('bench-content')
            requestAnimationFrame(() => {
              performance.mark('bench-frame-1')
              requestAnimationFrame(() => performance.mark('bench-frame-2'))
            })
          }
          if (document.querySelector('.app')) {
            performance.mark('bench-app')
            observer.disconnect()
          }
        }).observe(document, { subtree: true, childList: true })
      })
    })
    await page.waitForFunction(() => performance.getEntriesByName('bench-app').length > 0, null, { polling: 20, timeout: 60000 })
    await page.waitForTimeout(idleMs)
    const buffer = await browser.stopTracing()
    const events = (JSON.parse(buffer.toString()) as { traceEvents: TraceEvent[] }).traceEvents
    const nav = events.find((e) => e.name === 'navigationStart' || e.name === 'TracingStartedInBrowser')
    const marks = events.filter((e) => e.cat.includes('blink.user_timing') && e.name.startsWith('bench-'))
    // The renderer's main thread: the thread that ran the marks.
    const main = marks[0]
    // From the document's request.
    const t0 = events.filter((e) => e.name === 'ResourceSendRequest' && (e.args?.data?.url ?? '').endsWith(':' + bridge.port + '/')).map((e) => e.ts).sort((a, b) => a - b)[0] ?? nav!.ts
    const ms = (ts: number) => ((ts - t0) / 1000).toFixed(1).padStart(8)
    console.log('marks (ms from the document\'s request):')
    for (const m of marks.sort((a, b) => a.ts - b.ts)) console.log(`  ${ms(m.ts)}  ${m.name}`)
    const onMain = events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && e.dur !== undefined).sort((a, b) => a.ts - b.ts)
    const tasks = onMain.filter((e) => e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask')
    console.log('\ntasks of 5 ms or more on the main thread (start, length, what inside took the time):')
    for (const task of tasks) {
      if ((task.dur ?? 0) < 5000) continue
      const inside = onMain.filter((e) => e !== task && e.ts >= task.ts && e.ts + e.dur! <= task.ts + task.dur!)
      const parts = new Map<string, number>()
      for (const e of inside) {
        let key: string | null = null
        if (e.name === 'EvaluateScript' || e.name === 'v8.compileModule' || e.name === 'v8.evaluateModule') key = `${e.name} ${(e.args?.data?.url ?? '').replace(/^.*\//, '')}`
        else if (e.name === 'FunctionCall') key = `FunctionCall ${(e.args?.data?.url ?? '').replace(/^.*\//, '')}`
        else if (['UpdateLayoutTree', 'Layout', 'Paint', 'PrePaint', 'Layerize', 'ParseHTML', 'ParseAuthorStyleSheet', 'MajorGC', 'MinorGC', 'V8.GC_SCAVENGER', 'FireAnimationFrame', 'TimerFire', 'FunctionCall', 'EventDispatch'].includes(e.name)) key = e.name
        if (key) parts.set(key, (parts.get(key) ?? 0) + e.dur! / 1000)
        else if (e.dur! >= 1000) parts.set(`(${e.name})`, Math.max(parts.get(`(${e.name})`) ?? 0, e.dur! / 1000))
      }
      const what = [...parts].sort((a, b) => b[1] - a[1]).slice(0, 5).map(([k, v]) => `${k} ${v.toFixed(1)}`).join('; ')
      console.log(`  ${ms(task.ts)}  ${(task.dur! / 1000).toFixed(1).padStart(7)} ms  ${what}`)
    }
  } finally {
    await bridge.stop()
    await browser.close()
  }
}

await main()
