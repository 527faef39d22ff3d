// A collection run in Chromium over the test bridge: the benchmark's collection (collection.ts)
// put into the page's store, the run dialog open, the run started through the page's run store,
// timed until it ends. Page-side figures (main-thread long tasks, JS heap) come with it, and
// `--profile FILE` writes a CPU profile of the page over the run. Run by hand:
//   npx vite-node bench/run/run_chromium.ts [--iterations N] [--scripts none|each|one] [--profile out.cpuprofile]
// ZEMBRA_BRIDGE picks another bridge program (e.g. an older build, to compare).
import { writeFileSync } from 'node:fs'
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import { loadavg } from 'node:os'
import { readPostmanCollection } from '../../ui/interchange/postman'
import { openMainPage } from '../send/support'
import { benchCollection, type ScriptKind } from './collection'

const arg = (name: string, fallback: string) => {
  const at = process.argv.indexOf(name)
  return at > 0 ? process.argv[at + 1] : fallback
}
const iterations = Number(arg('--iterations', '100'))
const scripts = arg('--scripts', 'each') as ScriptKind
const profile = arg('--profile', '')

let count = 0
const server = http.createServer((req, res) => {
  count++
  req.resume()
  req.on('end', () => {
    res.setHeader('Content-Type', 'application/json')
    res.end(JSON.stringify({ path: req.url }))
  })
})
server.keepAliveTimeout = 60000
await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
const base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
const collections = readPostmanCollection(benchCollection(base, scripts, false) as never).collections
const session = await openMainPage()
try {
  const { page } = session
  await page.waitForFunction(() => (globalThis as any).__zembraStore?.getState().loaded)
  await page.evaluate((collections) => {
    const s = (globalThis as any).__zembraStore.getState()
    s.replaceWorkspace({ ...s.workspace, collections })
    s.openModal({ kind: 'zembra', targetId: collections[0].id })
  }, collections)
  await page.waitForSelector('.zembra-modal .zembra-go .btn.primary')
  const cdp = await page.context().newCDPSession(page)
  if (profile) {
    await cdp.send('Profiler.enable')
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 })
    await cdp.send('Profiler.start')
  }
  await cdp.send('Performance.enable')
  const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m: { name: string; value: number }) => [m.name, m.value]))
  await cdp.send('HeapProfiler.collectGarbage')
  const m0 = await metrics()
  const heap0 = (await cdp.send('Runtime.getHeapUsage')).usedSize
  count = 0
  const out = await page.evaluate(async (iterations) => {
    const longTasks: number[] = []
    const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push(e.duration)))
    observer.observe({ type: 'longtask', buffered: false })
    const store = (globalThis as any).__zembraRunStore
    const c = (globalThis as any).__zembraStore.getState().workspace.collections[0]
    const t = performance.now()
    await store.getState().start({
      targetId: c.id, requestIds: c.items.map((i: { id: string }) => i.id), iterations, delayMs: 0, data: [], dataName: '',
      stopOnFailure: false, persistVariables: true, keepResponses: true,
    })
    const ms = performance.now() - t
    await new Promise((ok) => setTimeout(ok, 500))
    observer.disconnect()
    const run = store.getState().run
    return { ms, status: run.status, results: run.results.length, longTasks: longTasks.length, longMs: longTasks.reduce((a, b) => a + b, 0) }
  }, iterations)
  const m1 = await metrics()
  await cdp.send('HeapProfiler.collectGarbage')
  const heap1 = (await cdp.send('Runtime.getHeapUsage')).usedSize
  if (profile) writeFileSync(profile, JSON.stringify((await cdp.send('Profiler.stop')).profile))
  const rows = await page.locator('.zembra-row').count()
  console.log(
    `${count} requests (${scripts} scripts) in ${(out.ms / 1000).toFixed(2)} s (${((count / out.ms) * 1000).toFixed(0)}/s), status ${out.status}; ` +
      `long tasks ${out.longTasks} (${(out.longMs / 1000).toFixed(1)} s); JS heap +${((heap1 - heap0) / 1048576).toFixed(1)} MB; ${rows} rows drawn`,
  )
  // The page thread's work over the run, by kind (seconds), and how often it laid out and styled.
  const d = (k: string) => m1[k] - m0[k]
  console.log(
    `page thread: tasks ${d('TaskDuration').toFixed(2)} s, script ${d('ScriptDuration').toFixed(2)} s, style ${d('RecalcStyleDuration').toFixed(2)} s ` +
      `(${d('RecalcStyleCount')}x), layout ${d('LayoutDuration').toFixed(2)} s (${d('LayoutCount')}x); load average ${loadavg()[0].toFixed(1)}`,
  )
} finally {
  await session.close()
  server.close()
  server.closeAllConnections()
}
