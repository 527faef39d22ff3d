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
const timeline = process.argv.includes('--timeline')
// Style rules laid over the page, to see what a part of it costs by hiding it.
const css = arg('--css', '')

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
  if (timeline) await page.evaluate(installTimeline)
  if (css) await page.addStyleTag({ content: css })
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
  if (timeline) console.log(summariseTimeline(await page.evaluate(() => (globalThis as any).__benchTimeline)))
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

/** Notes every message the page sends to the bridge and every one it receives, with the time, so
 * that the time between a send's answer and the next send (the page's own share) can be told
 * from the native round trip. Runs in the page. */
function installTimeline() {
  const log: Array<[number, string, string]> = []
  ;(globalThis as any).__benchTimeline = log
  const sockets = new WeakSet<WebSocket>()
  const send = WebSocket.prototype.send
  WebSocket.prototype.send = function (this: WebSocket, data: any) {
    if (!sockets.has(this)) {
      sockets.add(this)
      this.addEventListener('message', (e) => {
        const t = performance.now()
        const msg = JSON.parse(String(e.data))
        for (const m of Array.isArray(msg) ? msg : [msg]) log.push([t, 'in', m.type === 'event' ? `event ${m.event} ${m.payload?.kind ?? ''}` : `${m.type} ${m.id ?? ''}`])
      })
    }
    const m = JSON.parse(String(data))
    log.push([performance.now(), 'out', `${m.type} ${m.cmd ?? ''} ${m.id ?? ''}${m.args?.event ? ' ' + m.args.event : ''}`])
    return send.call(this, data)
  }
}

/** Per send: native round trip (send_request out → its answer) and page share (answer → next
 * send_request out), medians and totals; and what else crossed between sends, counted. */
function summariseTimeline(log: Array<[number, string, string]>): string {
  const sends: Array<{ out: number; id: string; answer?: number }> = []
  const byId = new Map<string, (typeof sends)[number]>()
  const other = new Map<string, number>()
  for (const [t, dir, what] of log) {
    const parts = what.split(' ')
    if (dir === 'out' && parts[1] === 'send_request') {
      const s = { out: t, id: parts[2] }
      sends.push(s)
      byId.set(s.id, s)
    } else if (dir === 'in' && parts[0] === 'answer' && byId.has(parts[1])) byId.get(parts[1])!.answer = t
    else {
      const key = `${dir} ${dir === 'in' && parts[0] === 'answer' ? 'answer (other)' : parts[0] === 'invoke' ? `invoke ${parts[1]} ${parts[3] ?? ''}` : what}`
      other.set(key, (other.get(key) ?? 0) + 1)
    }
  }
  const trip: number[] = []
  const page: number[] = []
  sends.forEach((s, i) => {
    if (s.answer !== undefined) trip.push(s.answer - s.out)
    const next = sends[i + 1]
    if (s.answer !== undefined && next) page.push(next.out - s.answer)
  })
  const med = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? 0
  const sum = (xs: number[]) => xs.reduce((a, b) => a + b, 0)
  const lines = [
    `timeline: ${sends.length} sends; round trip median ${med(trip).toFixed(1)} ms (total ${(sum(trip) / 1000).toFixed(2)} s); ` +
      `answer → next send median ${med(page).toFixed(1)} ms (total ${(sum(page) / 1000).toFixed(2)} s)`,
    ...[...other.entries()].sort((a, b) => b[1] - a[1]).slice(0, 12).map(([k, n]) => `  ${n}× ${k}`),
  ]
  return lines.join('\n')
}
