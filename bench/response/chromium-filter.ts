// The JSONPath filter typed key by key over a large JSON answer, in Chromium over the test
// bridge: for each key the time from the key to the filtered text's first lines painted and to
// the whole text in the editor, and its timeline (the filter asked of the formatter worker, its
// first and last reply, the view no longer busy, painted), the page's "longtask" entries meanwhile, and a CPU profile's self time on the page
// over the keys. Run by hand (see README.md):
//   npx vite-node bench/response/chromium-filter.ts [--mib 5] [--keys '$..id'] [--early] [--profile out.cpuprofile] [--cpu] [--repeat N]
// --repeat N then takes the last key back and types it again N times (the last key timed each
// time, with the median), for figures of one key that a loaded machine makes noisy.
// --cpu also traces the page and prints, per key, the CPU time of the page's main thread from the
// key to the first lines painted / to the whole text: figures the machine's load disturbs far less
// than the wall-clock ones.
// --early types the keys as soon as the first lines show instead of after the whole text and a
// pause, so the worker may still be reading the tree filters need.
import { writeFileSync } from 'node:fs'
import { median, openMainPage } from '../send/support'
import { bigJsonServer, textArg } from './big-json'

const mib = Number(textArg('--mib', '5'))
const keys = textArg('--keys', '$..id')
const early = process.argv.includes('--early')
const profileFile = textArg('--profile', '')
const cpu = process.argv.includes('--cpu')
const repeat = Number(textArg('--repeat', '0'))

const { server, url } = await bigJsonServer(mib)
const session = await openMainPage()
try {
  const { page } = session
  await page.waitForFunction(() => (globalThis as any).__zembraStore?.getState().loaded)
  const tabId = await page.evaluate((url) => {
    const s = (globalThis as any).__zembraStore.getState()
    s.newTab()
    const id = (globalThis as any).__zembraStore.getState().activeTabId
    s.updateDraft(id, (d: any) => ({ ...d, method: 'GET', url }))
    // The formatter worker's messages, timed on the page: filters asked, replies received.
    const events: Array<[string, number, unknown]> = []
    // Each filter's text as far as the bench checks it (its start, end and length), by the id it
    // was asked with; a text answered by a word names the earlier one it is.
    const texts = new Map<number, { start: string; end: string; length: number }>()
    const sameAs = new Map<number, number>()
    let lastAsk = 0
    const Base = globalThis.Worker
    globalThis.Worker = class extends Base {
      constructor(...args: ConstructorParameters<typeof Worker>) {
        super(...args)
        this.addEventListener('message', (e: MessageEvent) => {
          const m = e.data
          if (!m || typeof m !== 'object' || !('id' in m)) return
          events.push(['reply', performance.now(), { last: 'same' in m || m.last, same: 'same' in m }])
          if ('same' in m) return void sameAs.set(m.id, m.same)
          const t = texts.get(m.id) ?? { start: '', end: '', length: m.length }
          if (t.start.length < 2000) t.start += m.piece.slice(0, 2000 - t.start.length)
          t.end = (t.end + m.piece.slice(-200)).slice(-200)
          texts.set(m.id, t)
        })
      }
      postMessage(m: any, ...rest: any[]) {
        if (m?.type === 'format') {
          events.push(['ask', performance.now(), m.filter])
          lastAsk = m.id
        }
        return (super.postMessage as (...a: unknown[]) => void)(m, ...rest)
      }
    }
    // Whether the code editor holds the newest filter's text: its first lines, or all of it (a
    // text not known, or shown in the line window, counts as held).
    const holds = (whole: boolean) => {
      let id = lastAsk
      while (sameAs.has(id)) id = sameAs.get(id)!
      const t = texts.get(id)
      const v = (document.querySelector('.response-editor .cm-content') as any)?.cmTile?.root?.view
      if (!v || !t) return true
      const d = v.state.doc
      if (d.sliceString(0, Math.min(t.start.length, d.length)) !== t.start.slice(0, d.length)) return false
      return whole ? d.length === t.length && d.sliceString(d.length - t.end.length) === t.end : d.length >= Math.min(t.length, 200)
    }
    Object.assign(globalThis, { __filterEvents: events, __filterHolds: holds })
    return id as string
  }, url)
  await page.waitForSelector('.request-editor')
  await page.evaluate(async ({ tabId, early }) => {
    const store = (globalThis as any).__zembraStore
    const wait = (ok: () => boolean, ms = 600000) =>
      new Promise<void>((r, f) => {
        const end = performance.now() + ms
        const t = () => (ok() ? r() : performance.now() > end ? f(new Error('timed out')) : setTimeout(t, 5))
        t()
      })
    void store.getState().send(tabId)
    await wait(() => store.getState().responses[tabId]?.status === 'done')
    await wait(() => document.querySelectorAll('.response-editor .cm-line, .response-editor .line-window-line').length >= 3)
    if (early) return
    await wait(() => document.querySelector('.response-editor')?.getAttribute('aria-busy') !== 'true')
    await new Promise((r) => setTimeout(r, 3000))
  }, { tabId, early })
  // Each key: from the key to the view no longer busy, to the result's first lines painted and
  // to the whole result in the editor.
  await page.evaluate(() => {
    const results: unknown[] = []
    const long: Array<[number, number]> = []
    new PerformanceObserver((list) => list.getEntries().forEach((e) => long.push([e.startTime, e.duration]))).observe({ type: 'longtask' })
    const busy = () => document.querySelector('.response-editor')?.getAttribute('aria-busy') === 'true'
    const wait = (ok: () => boolean) => new Promise<void>((r) => { const t = () => (ok() ? r() : setTimeout(t, 2)); t() })
    let keys = 0
    document.addEventListener('keydown', async (e) => {
      const input = e.target as HTMLInputElement
      if (!input.closest?.('.json-filter') || e.key.length !== 1) return
      const at = performance.now()
      const n = keys++
      performance.mark(`key ${n}`)
      await new Promise((r) => setTimeout(r, 0))
      await wait(() => !busy())
      const notBusy = performance.now()
      const holds = (globalThis as any).__filterHolds as (whole: boolean) => boolean
      // Checked at each frame, before it is drawn: the next frame's start is after the paint.
      const drawn = (ok: () => boolean) => new Promise<void>((r) => { const f = () => requestAnimationFrame(ok() ? () => r() : f); f() })
      await drawn(() => holds(false))
      const painted = performance.now()
      performance.mark(`painted ${n}`)
      // Whole by then (a text in one task, or in the line window): the same frame.
      const whole = holds(true) ? painted : await drawn(() => holds(true)).then(() => performance.now())
      performance.mark(`whole ${n}`)
      const events = ((globalThis as any).__filterEvents as Array<[string, number, unknown]>).filter(([, t]) => t >= at)
      results.push({ n, value: input.value, ms: painted - at, wholeMs: whole - at, notBusy: notBusy - at, events: events.map(([k, t, d]) => [k, Math.round(t - at), d]),
                     long: long.filter(([t, d]) => t + d >= at).map(([t, d]) => [Math.round(t - at), Math.round(d)]) })
    }, true)
    Object.assign(globalThis, { __filterResults: results })
  })
  const cdp = await page.context().newCDPSession(page)
  // The marks around each key, with the CPU clock of the page's main thread.
  type TraceEvent = { name: string; cat?: string; ph: string; ts: number; tts?: number }
  const trace: TraceEvent[] = []
  const traced = new Promise<void>((done) => {
    cdp.on('Tracing.dataCollected', (e: { value: TraceEvent[] }) => void trace.push(...e.value))
    cdp.on('Tracing.tracingComplete', () => done())
  })
  if (cpu)
    await cdp.send('Tracing.start', {
      traceConfig: { includedCategories: ['toplevel', 'blink.user_timing', '__metadata'], recordMode: 'recordContinuously' },
      transferMode: 'ReportEvents',
    } as never)
  await cdp.send('Profiler.enable')
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 })
  await cdp.send('Profiler.start')
  await page.focus('.json-filter input')
  const typed = [...keys]
  for (let r = 0; r < repeat; r++) typed.push('Backspace', typed[keys.length - 1])
  let timed = 0
  for (const ch of typed) {
    if (ch === 'Backspace') {
      await page.keyboard.press(ch)
      await page.waitForFunction(() => document.querySelector('.response-editor')?.getAttribute('aria-busy') !== 'true', undefined, { polling: 10 })
      await new Promise((r) => setTimeout(r, 400))
      continue
    }
    await page.keyboard.type(ch)
    await page.waitForFunction((n) => (globalThis as any).__filterResults.length > n, timed++, { polling: 10, timeout: 120000 })
    if (!early) await new Promise((r) => setTimeout(r, 400))
  }
  const { profile } = await cdp.send('Profiler.stop')
  const cpuMs = new Map<string, number>()
  const cpuWholeMs = new Map<string, number>()
  if (cpu) {
    await cdp.send('Tracing.end')
    await traced
    if (process.env.TRACE_DUMP) writeFileSync(process.env.TRACE_DUMP, JSON.stringify(trace))
    // A mark carries the thread's CPU clock ("tts", microseconds) beside the wall clock.
    const marks = new Map(trace.filter((e) => e.cat === 'blink.user_timing').map((e) => [e.name, e.tts]))
    for (const [name, from] of marks) {
      const to = marks.get(name.replace(/^key /, 'painted '))
      if (name.startsWith('key ') && from !== undefined && to !== undefined) cpuMs.set(name.slice(4), (to - from) / 1000)
      const all = marks.get(name.replace(/^key /, 'whole '))
      if (name.startsWith('key ') && from !== undefined && all !== undefined) cpuWholeMs.set(name.slice(4), (all - from) / 1000)
    }
  }
  if (profileFile) writeFileSync(profileFile, JSON.stringify(profile))
  const results = (await page.evaluate(() => (globalThis as any).__filterResults)) as Array<{ n: number; value: string; ms: number; wholeMs: number; notBusy: number; events: unknown[]; long: unknown[] }>
  console.log(`${mib} MiB JSON, filter typed key by key${early ? ' as soon as the first lines show' : ''}:`)
  for (const r of results) {
    const used = cpuMs.get(String(r.n))
    const usedWhole = cpuWholeMs.get(String(r.n))
    console.log(`  ${r.value.padEnd(8)} ${r.ms.toFixed(0).padStart(6)} ms to the first lines, ${r.wholeMs.toFixed(0)} ms to the whole text (not busy ${r.notBusy.toFixed(0)})` +
      (used === undefined ? '' : `, page's main thread CPU ${used.toFixed(0)} / ${usedWhole?.toFixed(0)} ms`))
    console.log(`           timeline (ms after the key): ${JSON.stringify(r.events)}`)
    console.log(`           long tasks (began, lasted): ${JSON.stringify(r.long)}`)
  }
  console.log(`  median   ${median(results.map((r) => r.ms)).toFixed(0).padStart(6)} ms`)
  if (repeat > 0) {
    const again = results.slice(keys.length - 1)
    const used = again.map((r) => cpuMs.get(String(r.n))).filter((ms) => ms !== undefined)
    const usedWhole = again.map((r) => cpuWholeMs.get(String(r.n))).filter((ms) => ms !== undefined)
    console.log(`  ${keys} typed ${again.length} times: median ${median(again.map((r) => r.ms)).toFixed(0)} ms to the first lines, ` +
      `${median(again.map((r) => r.wholeMs)).toFixed(0)} ms to the whole text` +
      (used.length ? `, page's main thread CPU median ${median(used).toFixed(0)} / ${median(usedWhole).toFixed(0)} ms` : ''))
  }
  const self = new Map<string, number>()
  const nodes = new Map(profile.nodes.map((n) => [n.id, n]))
  profile.samples!.forEach((id, i) => {
    const frame = nodes.get(id)!.callFrame
    const key = `${frame.functionName || '(anonymous)'} ${frame.url.split('/').pop()}:${frame.lineNumber}`
    self.set(key, (self.get(key) ?? 0) + profile.timeDeltas![i] / 1000)
  })
  console.log('self time on the page over the keys:')
  for (const [key, t] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 15)) console.log(`  ${t.toFixed(0).padStart(6)} ms  ${key}`)
} finally {
  await session.close()
  server.close()
}
