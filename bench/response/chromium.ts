// The 50 MiB answer in Chromium over the test bridge: the page's long tasks ("longtask" entries,
// which WebKitGTK lacks) from the send to the whole text in the viewer, each with when it began
// (ms after the answer reached the store), and a CPU profile's self time in the first seconds
// after the answer. Run by hand (see README.md):
//   npx vite-node bench/response/chromium.ts [--mib 50] [--profile out.cpuprofile]
import { writeFileSync } from 'node:fs'
import { openMainPage } from '../send/support'
import { bigJsonServer, textArg } from './big-json'

const mib = Number(textArg('--mib', '50'))
const profileFile = textArg('--profile', '')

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
    return id as string
  }, url)
  await page.waitForSelector('.request-editor')
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Profiler.enable')
  await cdp.send('Profiler.setSamplingInterval', { interval: 500 })
  await cdp.send('Profiler.start')
  const out = await page.evaluate(async (tabId) => {
    const long: Array<[number, number]> = []
    new PerformanceObserver((list) => list.getEntries().forEach((e) => long.push([e.startTime, e.duration]))).observe({ type: 'longtask' })
    const store = (globalThis as any).__zembraStore
    const wait = (ok: () => boolean, ms = 600000) =>
      new Promise<void>((r, f) => {
        const end = performance.now() + ms
        const t = () => (ok() ? r() : performance.now() > end ? f(new Error('timed out')) : setTimeout(t, 5))
        t()
      })
    const key = performance.now()
    let answer = 0
    const unsub = store.subscribe((s: any) => {
      if (!answer && s.responses[tabId]?.status === 'done') answer = performance.now()
    })
    void store.getState().send(tabId)
    await wait(() => answer > 0)
    unsub()
    const lines = () => document.querySelectorAll('.response-editor .cm-line, .response-editor .line-window-line').length
    await wait(() => lines() >= 3)
    const first = performance.now()
    await wait(() => document.querySelector('.response-editor')?.getAttribute('aria-busy') !== 'true')
    const done = performance.now()
    await new Promise((r) => setTimeout(r, 1000))
    return {
      answerMs: answer - key,
      firstMs: first - answer,
      doneMs: done - answer,
      long: long.map(([at, d]) => [Math.round(at - answer), Math.round(d)]),
      answerAt: answer,
    }
  }, tabId)
  const { profile } = await cdp.send('Profiler.stop')
  if (profileFile) writeFileSync(profileFile, JSON.stringify(profile))
  console.log(`${mib} MiB: answer ${out.answerMs.toFixed(0)} ms after the send; first lines ${out.firstMs.toFixed(0)} ms, whole text ${out.doneMs.toFixed(0)} ms after it`)
  const after = out.long.filter(([at]) => at + 0 > -5000)
  console.log(`long tasks (began ms after the answer, lasted ms): ${JSON.stringify(after)}`)
  console.log(`longest after the answer: ${Math.max(0, ...out.long.filter(([at, d]) => at + d > 0).map(([, d]) => d))} ms`)
  // Self time per function over the whole profile.
  const self = new Map<string, number>()
  const nodes = new Map(profile.nodes.map((n) => [n.id, n]))
  profile.samples!.forEach((id, i) => {
    const frame = nodes.get(id)!.callFrame
    const key = `${frame.functionName || '(anonymous)'} ${frame.url.split('/').pop()}:${frame.lineNumber}`
    self.set(key, (self.get(key) ?? 0) + profile.timeDeltas![i] / 1000)
  })
  console.log('self time:')
  for (const [key, t] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 20)) console.log(`  ${t.toFixed(0).padStart(6)} ms  ${key}`)
} finally {
  await session.close()
  server.close()
}
