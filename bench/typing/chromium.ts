// The typing benchmark's URL field in Chromium over the test bridge, with a CPU profile of the
// page, to see where a key's time goes. Run by hand (see bench/README.md):
//   npx vite-node bench/typing/chromium.ts [--no-autosave] [--pause-every N]
// --pause-every N pauses 600 ms after every N keys, longer than the store's quiet time, so the
// workspace is written between bursts of typing.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { Bridge, launchBrowser } from '../../tests/e2e/harness'

const root = fileURLToPath(new URL('../..', import.meta.url))
const home = mkdtempSync(join(tmpdir(), 'zembra-typing-'))
execFileSync('npx', ['vite-node', 'bench/typing/data.ts', Bridge.dataDirOf(home)], { cwd: root })
if (process.argv.includes('--no-autosave')) writeFileSync(join(Bridge.dataDirOf(home), 'settings.json'), '{"autoSave":false}')

const browser = await launchBrowser()
const bridge = await Bridge.start(browser, { home })
try {
  const page = await bridge.open('main')
  await page.waitForSelector('.url-editor .cm-content')
  const cdp = await page.context().newCDPSession(page)
  // Each keydown's event time to the first task after the next frame.
  await page.evaluate(() => {
    const g = globalThis as typeof globalThis & { __samples: number[]; __long: number[] }
    g.__samples = []
    // Main-thread tasks over 50 ms while typing (a store write shows here, whenever it falls).
    g.__long = []
    new PerformanceObserver((list) => g.__long.push(...list.getEntries().map((e) => e.duration))).observe({ type: 'longtask' })
    window.addEventListener(
      'keydown',
      (e) => {
        const start = e.timeStamp
        const channel = new MessageChannel()
        channel.port1.onmessage = () => g.__samples.push(performance.now() - start)
        requestAnimationFrame(() => channel.port2.postMessage(null))
      },
      true,
    )
  })
  await page.click('.url-editor .cm-content')
  await page.keyboard.press('End')
  await cdp.send('Profiler.enable')
  await cdp.send('Profiler.start')
  const at = process.argv.indexOf('--pause-every')
  const pauseEvery = at > 0 ? Number(process.argv[at + 1]) : 0
  for (let i = 0; i < 40; i++) {
    if (pauseEvery > 0 && i > 0 && i % pauseEvery === 0) await new Promise((ok) => setTimeout(ok, 600))
    await page.keyboard.type('a')
    await new Promise((ok) => setTimeout(ok, 50))
  }
  await new Promise((ok) => setTimeout(ok, 1000))
  const { profile } = await cdp.send('Profiler.stop')
  const ms = (await page.evaluate(() => (globalThis as typeof globalThis & { __samples: number[] }).__samples)).sort((a, b) => a - b)
  const pct = (p: number) => ms[Math.min(ms.length - 1, Math.round(((ms.length - 1) * p) / 100))]
  console.log(`keys ${ms.length}  p50 ${pct(50).toFixed(1)} ms  p95 ${pct(95).toFixed(1)} ms  max ${pct(100).toFixed(1)} ms`)
  const self = new Map<string, number>()
  const nodes = new Map(profile.nodes.map((n) => [n.id, n]))
  profile.samples!.forEach((id, i) => {
    const frame = nodes.get(id)!.callFrame
    const key = `${frame.functionName || "(anonymous)"} ${frame.url.split("/").pop()}:${frame.lineNumber}:${frame.columnNumber}`
    self.set(key, (self.get(key) ?? 0) + profile.timeDeltas![i] / 1000)
  })
  const long = await page.evaluate(() => (globalThis as typeof globalThis & { __long: number[] }).__long)
  console.log(`long tasks ${long.length}  total ${long.reduce((a, b) => a + b, 0).toFixed(0)} ms  longest ${Math.max(0, ...long).toFixed(0)} ms`)
  console.log('self time:')
  for (const [key, t] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 12)) console.log(`  ${t.toFixed(0).padStart(6)} ms  ${key}`)
} finally {
  await bridge.stop()
  await browser.close()
  rmSync(home, { recursive: true, force: true })
}
