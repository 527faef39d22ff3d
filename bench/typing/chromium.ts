// The typing benchmark's fields in Chromium over the test bridge: key to frame, the page's work
// per key (script, style and layout time, long tasks) and the React components drawn again per
// key, the layout and style passes per key (counts, which the load does not change), with a CPU
// profile of the page on request. Run by hand (see bench/typing/README.md):
//   ZEMBRA_BRIDGE=build/tests/zembra_test_bridge npx vite-node bench/typing/chromium.ts \
//     [--fields url,headers,body,scripts] [--keys 40] [--no-autosave] [--pause-every N] [--profile] [--passes-by-stack]
// --pause-every N pauses 600 ms after every N keys, longer than the store's quiet time, so the
// workspace is written between bursts of typing.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import type { Page } from 'playwright-core'
import { Bridge, launchBrowser } from '../../tests/e2e/harness'

const arg = (name: string, fallback: string) => {
  const at = process.argv.indexOf(name)
  return at > 0 ? process.argv[at + 1] : fallback
}
const fields = arg('--fields', 'url,headers,body').split(',')
const keys = Number(arg('--keys', '40'))
const pauseEvery = Number(arg('--pause-every', '0'))
const profiling = process.argv.includes('--profile')
// Per key: the page's work of each key by its place in the field (and with --profile, what the
// first keys ran that the later ones did not), to tell first-run costs from every key's.
const byKey = process.argv.includes('--by-key')
// Style and layout passes a key by what asked for them: the script's stack for a pass a script
// forced, "(frame)" for the frame's own.
const passesByStack = process.argv.includes('--passes-by-stack')

const root = fileURLToPath(new URL('../..', import.meta.url))
const home = mkdtempSync(join(tmpdir(), 'zembra-typing-'))
execFileSync('npx', ['vite-node', 'bench/typing/data.ts', Bridge.dataDirOf(home)], { cwd: root })
if (process.argv.includes('--no-autosave')) writeFileSync(join(Bridge.dataDirOf(home), 'settings.json'), '{"autoSave":false}')

// Before the page loads: a stand-in for React's developer tools hook, which React calls after
// every commit (production builds too). It counts the components whose function ran in the
// commit, named after the class of the first element they draw (the build shortens function
// names). The walk skips subtrees React kept as they were, as the developer tools do.
const countRenders = () => {
  const g = globalThis as typeof globalThis & { __renders: Map<string, number>; __commits: number }
  g.__renders = new Map()
  g.__commits = 0
  type Fiber = { tag: number; flags: number; alternate: Fiber | null; child: Fiber | null; sibling: Fiber | null; stateNode: unknown; memoizedProps: unknown }
  const componentTags = new Set([0, 1, 11, 14, 15])
  const nameOf = (fiber: Fiber) => {
    let f: Fiber | null = fiber
    while (f && !(f.tag === 5 && f.stateNode instanceof Element)) f = f.child
    if (!f) return '(no element)'
    const el = f.stateNode as Element
    const cls = el.getAttribute('class')
    return cls ? `${el.tagName.toLowerCase()}.${cls.split(/\s+/).slice(0, 2).join('.')}` : el.tagName.toLowerCase()
  }
  const walk = (fiber: Fiber | null) => {
    for (let f = fiber; f; f = f.sibling) {
      if (componentTags.has(f.tag) && (f.alternate === null || (f.flags & 1) !== 0)) {
        let name = nameOf(f)
        if ((globalThis as any).__debugRenders) name += ' ' + String((f as any).type?.toString?.() ?? (f as any).type?.type?.toString?.() ?? (f as any).type?.render?.toString?.()).slice(0, 90)
        g.__renders.set(name, (g.__renders.get(name) ?? 0) + 1)
      }
      if (f.alternate && f.child === f.alternate.child) continue
      walk(f.child)
    }
  }
  // Interval timers firing while typing wake the page between keys: counted per key.
  const g2 = globalThis as typeof globalThis & { __ticks: number }
  g2.__ticks = 0
  const setIntervalOf = globalThis.setInterval
  globalThis.setInterval = ((fn: (...a: unknown[]) => void, ms?: number, ...rest: unknown[]) =>
    setIntervalOf(() => {
      g2.__ticks++
      fn(...rest)
    }, ms)) as typeof setInterval
  Object.defineProperty(globalThis, '__REACT_DEVTOOLS_GLOBAL_HOOK__', {
    value: {
      renderers: new Map(),
      supportsFiber: true,
      inject: () => 1,
      onScheduleFiberRoot: () => {},
      onCommitFiberRoot: (_id: number, root: { current: Fiber }) => {
        g.__commits++
        walk(root.current.child)
      },
      onCommitFiberUnmount: () => {},
      onPostCommitFiberRoot: () => {},
      checkDCE: () => {},
    },
  })
}

// Each keydown's event time to the first task after the next frame, and the main-thread tasks
// over 50 ms (a store write shows there, whenever it falls).
const probe = () => {
  const g = globalThis as typeof globalThis & { __samples: number[]; __long: number[] }
  g.__samples = []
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
}

type StackFrame = { functionName: string; url: string; lineNumber: number; columnNumber: number }
type Profile = { nodes: Array<{ id: number; callFrame: { functionName: string; url: string; lineNumber: number; columnNumber: number } }>; samples?: number[]; timeDeltas?: number[] }
// Self time per function (ms) in a CPU profile, by name and place in its bundle.
const selfTimes = (profile: Profile) => {
  const self = new Map<string, number>()
  const nodes = new Map(profile.nodes.map((n) => [n.id, n]))
  profile.samples?.forEach((id, i) => {
    const frame = nodes.get(id)!.callFrame
    const key = `${frame.functionName || '(anonymous)'} ${frame.url.split('/').pop()}:${frame.lineNumber}:${frame.columnNumber}`
    self.set(key, (self.get(key) ?? 0) + profile.timeDeltas![i] / 1000)
  })
  return self
}

const subTab = async (page: Page, label: string) => {
  await page.locator('.subtabs [role=tab]', { hasText: label }).first().click()
}
const targets: Record<string, (page: Page) => Promise<string>> = {
  url: async () => '.url-bar .url-editor .cm-content',
  headers: async (page) => {
    await subTab(page, 'Headers')
    return '.kv-row:not(.ghost) .kv-value'
  },
  body: async (page) => {
    await subTab(page, 'Body')
    return '.body-code .cm-content'
  },
  scripts: async (page) => {
    await subTab(page, 'Scripts')
    await page.waitForSelector('.scripts-code .cm-content')
    return '.scripts-code .cm-content'
  },
}

const browser = await launchBrowser()
const bridge = await Bridge.start(browser, { home })
try {
  const page = await bridge.open('main', (p) => p.addInitScript(countRenders))
  // The URL field's editor loads on first use: pointing at the field brings it.
  await page.hover('.url-editor')
  await page.waitForSelector('.url-editor .cm-content')
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Performance.enable')
  await page.evaluate(probe)
  // With --debug-renders each component is also named by the start of its code.
  if (process.argv.includes('--debug-renders')) await page.evaluate(() => Object.assign(globalThis, { __debugRenders: true }))
  const metrics = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics')
    return Object.fromEntries(metrics.map((m) => [m.name, m.value]))
  }
  console.log(
    `${'field'.padEnd(8)} ${'keys'.padStart(4)} ${'p50 ms'.padStart(7)} ${'p95 ms'.padStart(7)} ${'script/key'.padStart(11)} ${'style+layout/key'.padStart(17)} ${'CPU/key'.padStart(10)} ${'timers/key'.padStart(10)} ${'long tasks'.padStart(11)} ${'renders/key'.padStart(12)} ${'layouts/key'.padStart(12)} ${'styles/key'.padStart(11)}`,
  )
  const details: string[] = []
  for (const field of fields) {
    const selector = await targets[field](page)
    await page.click(selector)
    await page.keyboard.press('End')
    // Long enough for the write after the last field to end.
    await new Promise((ok) => setTimeout(ok, 2500))
    await page.evaluate(() => {
      const g = globalThis as typeof globalThis & { __samples: number[]; __long: number[]; __renders: Map<string, number>; __commits: number }
      g.__samples = []
      g.__long = []
      g.__renders.clear()
      g.__commits = 0
      Object.assign(globalThis, { __ticks: 0 })
    })
    const before = await metrics()
    if (profiling) {
      await cdp.send('Profiler.enable')
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 })
      if (!byKey) await cdp.send('Profiler.start')
    }
    const traced: Array<{ name: string; ph: string; args?: { data?: { stackTrace?: StackFrame[] }; beginData?: { stackTrace?: StackFrame[] } } }> = []
    let traceEnded: Promise<unknown> | null = null
    const collect = (e: { value: typeof traced }) => traced.push(...e.value)
    if (passesByStack) {
      cdp.on('Tracing.dataCollected', collect)
      traceEnded = new Promise((ok) => cdp.once('Tracing.tracingComplete', ok))
      await cdp.send('Tracing.start', { categories: 'devtools.timeline,disabled-by-default-devtools.timeline.stack', transferMode: 'ReportEvents' })
    }
    const keyWork: Array<Record<string, number>> = []
    const keySelf: Array<Map<string, number>> = []
    for (let i = 0; i < keys; i++) {
      if (pauseEvery > 0 && i > 0 && i % pauseEvery === 0) await new Promise((ok) => setTimeout(ok, 600))
      const at = byKey ? await metrics() : null
      if (byKey && profiling) await cdp.send('Profiler.start')
      await page.keyboard.type('abcdefghij'[i % 10])
      await new Promise((ok) => setTimeout(ok, 50))
      if (at) {
        const now = await metrics()
        const d = (name: string) => now[name] - at[name]
        keyWork.push({
          script: d('ScriptDuration') * 1000,
          styleLayout: (d('RecalcStyleDuration') + d('LayoutDuration')) * 1000,
          cpu: d('ThreadTime') * 1000,
          layouts: d('LayoutCount'),
          styles: d('RecalcStyleCount'),
        })
        if (profiling) keySelf.push(selfTimes((await cdp.send('Profiler.stop')).profile))
      }
    }
    // Less than the store's quiet time: a write after the field is not counted.
    await new Promise((ok) => setTimeout(ok, 300))
    if (passesByStack) {
      await cdp.send('Tracing.end')
      await traceEnded
      cdp.off('Tracing.dataCollected', collect)
      const passes = new Map<string, number>()
      for (const e of traced) {
        if ((e.name !== 'UpdateLayoutTree' && e.name !== 'Layout') || (e.ph !== 'X' && e.ph !== 'B')) continue
        const stack = e.args?.beginData?.stackTrace ?? e.args?.data?.stackTrace
        const by = stack ? stack.slice(0, 3).map((f) => `${f.functionName || '(anonymous)'}@${f.url.split('/').pop()}:${f.lineNumber}:${f.columnNumber}`).join(' < ') : '(frame)'
        const pass = `${e.name === 'Layout' ? 'layout' : 'style'} ${by}`
        passes.set(pass, (passes.get(pass) ?? 0) + 1)
      }
      details.push(`${field}: style and layout passes a key, by what asked for them:`)
      for (const [by, n] of [...passes].sort((a, b) => b[1] - a[1])) details.push(`  ${(n / keys).toFixed(2).padStart(6)}  ${by}`)
    }
    const after = await metrics()
    if (process.argv.includes('--debug-renders'))
      console.log(field, await page.evaluate(() => [document.activeElement?.className, document.querySelector('.url-bar .cm-content')?.textContent, document.querySelector('.body-code .cm-content')?.textContent?.slice(0, 80)]))
    const result = await page.evaluate(() => {
      const g = globalThis as typeof globalThis & { __samples: number[]; __long: number[]; __renders: Map<string, number>; __commits: number }
      return { samples: g.__samples, long: g.__long, renders: [...g.__renders], commits: g.__commits, ticks: (globalThis as unknown as { __ticks: number }).__ticks }
    })
    const ms = [...result.samples].sort((a, b) => a - b)
    const pct = (p: number) => ms[Math.min(ms.length - 1, Math.round(((ms.length - 1) * p) / 100))] ?? NaN
    const per = (name: string) => ((after[name] - before[name]) * 1000) / keys
    const renders = result.renders.reduce((a, [, n]) => a + n, 0) / keys
    const longTotal = result.long.reduce((a, b) => a + b, 0)
    console.log(
      `${field.padEnd(8)} ${String(ms.length).padStart(4)} ${pct(50).toFixed(1).padStart(7)} ${pct(95).toFixed(1).padStart(7)} ${per('ScriptDuration').toFixed(2).padStart(8)} ms ${(per('RecalcStyleDuration') + per('LayoutDuration')).toFixed(2).padStart(14)} ms ${per('ThreadTime').toFixed(2).padStart(7)} ms ${(result.ticks / keys).toFixed(1).padStart(10)} ${`${result.long.length} ${longTotal.toFixed(0)} ms`.padStart(11)} ${renders.toFixed(1).padStart(12)} ${((after.LayoutCount - before.LayoutCount) / keys).toFixed(2).padStart(12)} ${((after.RecalcStyleCount - before.RecalcStyleCount) / keys).toFixed(2).padStart(11)}`,
    )
    details.push(`${field}: ${result.commits} commits; components drawn per key, by the first element they draw:`)
    for (const [name, n] of result.renders.sort((a, b) => b[1] - a[1]).slice(0, 15)) details.push(`  ${(n / keys).toFixed(2).padStart(6)}  ${name}`)
    if (profiling && !byKey) {
      const self = selfTimes((await cdp.send('Profiler.stop')).profile)
      details.push(`${field}: self time in the page's CPU profile:`)
      for (const [key, t] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 30)) details.push(`  ${t.toFixed(0).padStart(6)} ms  ${key}`)
    }
    if (byKey) {
      const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? NaN
      const later = keyWork.slice(6)
      const row = (label: string, w: Record<string, number>, ms: number) =>
        `  ${label.padEnd(10)} ${ms.toFixed(1).padStart(7)} ${w.script.toFixed(1).padStart(7)} ${w.styleLayout.toFixed(1).padStart(7)} ${w.cpu.toFixed(1).padStart(7)} ${w.layouts.toFixed(0).padStart(7)} ${w.styles.toFixed(0).padStart(7)}`
      details.push(`${field}: by key (ms: to frame, script, style and layout, main thread CPU; layout and style passes)`)
      const samples = result.samples
      keyWork.slice(0, 6).forEach((w, i) => details.push(row(`key ${i}`, w, samples[i] ?? NaN)))
      const laterMedian = Object.fromEntries(Object.keys(keyWork[0] ?? {}).map((k) => [k, median(later.map((w) => w[k]))]))
      if (later.length) details.push(row('median 6+', laterMedian, median(samples.slice(6))))
      if (profiling && keySelf.length > 6) {
        const usual = new Map<string, number>()
        for (const self of keySelf.slice(6)) for (const [k, t] of self) usual.set(k, (usual.get(k) ?? 0) + t / (keySelf.length - 6))
        keySelf.slice(0, 3).forEach((self, i) => {
          const extra = [...self].map(([k, t]) => [k, t - (usual.get(k) ?? 0)] as const).sort((a, b) => b[1] - a[1]).slice(0, 10)
          details.push(`  key ${i}: self time over the later keys' average`)
          for (const [k, t] of extra) details.push(`    ${t.toFixed(1).padStart(6)} ms  ${k}`)
        })
      }
    }
  }
  console.log(details.join('\n'))
  const { loadavg } = await import('node:os')
  console.log(`load average: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`)
} finally {
  await bridge.stop()
  await browser.close()
  rmSync(home, { recursive: true, force: true })
}
