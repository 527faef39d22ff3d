// Load, first render and edit benchmark of a 10,000-request workspace, in Chromium over the
// test bridge. Run by hand (see bench/README.md):
//   npx vite-node bench/workspace/load.ts [--runs N]
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Browser, Page } from 'playwright-core'
import { Bridge, launchBrowser } from '../../tests/e2e/harness'
import type { AppStore } from '../../ui/store/state'
import { bigWorkspace } from './big-workspace'

const runsArg = process.argv.indexOf('--runs')
const runs = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 10

type BenchGlobals = typeof globalThis & {
  __zembraStore: { getState(): AppStore }
  __bench: {
    loadingAt: number | null
    appAt: number | null
    paintAt: number | null
    /** JSON.parse calls on texts over 1 MB: start and end, in ms since navigation start. */
    parses: Array<{ start: number; end: number }>
  }
}

// Marks, in ms since navigation start: React's first render ("Loading…"), the first render
// after the stores were loaded (".app"), the paint of that frame (two animation frames on), and
// the parses of large texts (the transport's message, then the workspace document).
async function watchRender(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const g = globalThis as BenchGlobals
    g.__bench = { loadingAt: null, appAt: null, paintAt: null, parses: [] }
    const parse = JSON.parse
    JSON.parse = function (this: unknown, text: string, reviver?: Parameters<typeof parse>[1]) {
      const start = performance.now()
      const value = parse.call(this, text, reviver)
      if (typeof text === 'string' && text.length > 1_000_000 && g.__bench.appAt === null)
        g.__bench.parses.push({ start, end: performance.now() })
      return value
    } as typeof parse
    new MutationObserver((_, observer) => {
      if (g.__bench.loadingAt === null && document.querySelector('.loading')) g.__bench.loadingAt = performance.now()
      if (g.__bench.appAt === null && document.querySelector('.app')) {
        g.__bench.appAt = performance.now()
        observer.disconnect()
        requestAnimationFrame(() => requestAnimationFrame(() => (g.__bench.paintAt = performance.now())))
      }
    }).observe(document, { subtree: true, childList: true })
  })
}

interface LoadRun {
  loading: number
  app: number
  paint: number
  /** When the answer to the workspace read began to be parsed. */
  answered: number
  /** Time in the two large parses. */
  parsing: number
  /** From the end of the last large parse to the first render of ".app". */
  afterParse: number
}

async function loadOnce(browser: Browser, workspaceText: string | null): Promise<{ run: LoadRun; bridge: Bridge; page: Page }> {
  const home = mkdtempSync(join(tmpdir(), 'zembra-bench-'))
  if (workspaceText !== null) {
    mkdirSync(Bridge.dataDirOf(home), { recursive: true, mode: 0o700 })
    writeFileSync(join(Bridge.dataDirOf(home), 'workspace.json'), workspaceText, { mode: 0o600 })
  }
  const bridge = await Bridge.start(browser, { home })
  const page = await bridge.open('main', watchRender)
  await page.waitForFunction(() => (globalThis as BenchGlobals).__bench.paintAt !== null, null, { timeout: 30000 })
  const marks = await page.evaluate(() => (globalThis as BenchGlobals).__bench)
  const { parses } = marks
  const run = {
    loading: marks.loadingAt!,
    app: marks.appAt!,
    paint: marks.paintAt!,
    answered: parses[0]?.start ?? NaN,
    parsing: parses.reduce((sum, p) => sum + p.end - p.start, 0),
    afterParse: marks.appAt! - (parses[parses.length - 1]?.end ?? NaN),
  }
  return { run, bridge, page }
}

// The part of the load that is the bridge's: one more read of workspace.json after start-up,
// and the parse of its text.
async function readAlone(page: Page): Promise<{ read: number; parse: number }> {
  return page.evaluate(async () => {
    const shell = (globalThis as typeof globalThis & { __zembraShell: { invoke(cmd: string, args: object): Promise<string> } })
      .__zembraShell
    const t0 = performance.now()
    const text = await shell.invoke('store_read', { name: 'workspace' })
    const t1 = performance.now()
    JSON.parse(text)
    return { read: t1 - t0, parse: performance.now() - t1 }
  })
}

interface Serialisation {
  at: number
  ms: number
  bytes: number
}

interface EditRun {
  edits: number
  editMs: number[]
  /** JSON.stringify of the workspace record itself. */
  serialisations: Serialisation[]
  /** Other texts over 1 MB: the transport's message that carries the written text. */
  envelopes: Serialisation[]
  burstMs: number
}

// Edits one field of a saved request every 20 ms for 2 s, timing every serialisation of the
// workspace and of anything else over 1 MB.
async function editBurst(page: Page): Promise<EditRun> {
  return page.evaluate(async () => {
    const store = (globalThis as BenchGlobals).__zembraStore
    const folder = store.getState().workspace.collections[0].items[100]
    const request = folder.kind === 'folder' ? folder.items[25] : folder
    store.getState().openRequest(request.id)
    const tabId = store.getState().activeTabId!
    const serialisations: Serialisation[] = []
    const envelopes: Serialisation[] = []
    const stringify = JSON.stringify
    JSON.stringify = function (this: unknown, ...args: Parameters<typeof stringify>) {
      const t0 = performance.now()
      const out = stringify.apply(this, args)
      const value = args[0] as { collections?: unknown } | null
      const record = { at: t0, ms: performance.now() - t0, bytes: out?.length ?? 0 }
      if (value && typeof value === 'object' && 'collections' in value) serialisations.push(record)
      else if (record.bytes > 1_000_000) envelopes.push(record)
      return out
    } as typeof stringify
    const editMs: number[] = []
    const start = performance.now()
    try {
      for (let i = 0; i < 100; i++) {
        const t0 = performance.now()
        store.getState().updateDraft(tabId, (d) => ({ ...d, url: `${d.url}${i % 10}` }))
        editMs.push(performance.now() - t0)
        await new Promise((ok) => setTimeout(ok, 20))
      }
      const burstMs = performance.now() - start
      await new Promise((ok) => setTimeout(ok, 1500))
      const rebase = (list: Serialisation[]) => list.map((s) => ({ ...s, at: s.at - start }))
      return { edits: 100, editMs, serialisations: rebase(serialisations), envelopes: rebase(envelopes), burstMs }
    } finally {
      JSON.stringify = stringify
    }
  })
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const fmt = (xs: number[]) =>
  `median ${median(xs).toFixed(0)} ms, min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)}`

async function main() {
  const workspace = bigWorkspace(200, 50)
  const text = JSON.stringify(workspace)
  console.log(`workspace: 10,000 requests in 200 folders, ${(text.length / 1048576).toFixed(1)} MB of JSON`)
  const browser = await launchBrowser()
  try {
    const results: Record<'sample' | 'big', LoadRun[]> = { sample: [], big: [] }
    let edit: EditRun | null = null
    const reads: Array<{ read: number; parse: number }> = []
    // One unmeasured warm-up of each, then the two kinds in turn.
    for (let i = -1; i < runs; i++) {
      for (const kind of ['sample', 'big'] as const) {
        const { run, bridge, page } = await loadOnce(browser, kind === 'big' ? text : null)
        if (i >= 0) results[kind].push(run)
        if (kind === 'big' && i >= 0) reads.push(await readAlone(page))
        if (kind === 'big' && i === runs - 1) edit = await editBurst(page)
        await bridge.stop()
      }
    }
    for (const kind of ['sample', 'big'] as const) {
      const r = results[kind]
      console.log(`\n${kind === 'big' ? '10,000 requests' : 'first start (sample)'}, ${r.length} runs, ms since navigation start:`)
      console.log(`  React's first render ("Loading…"): ${fmt(r.map((x) => x.loading))}`)
      console.log(`  loaded and rendered (.app):        ${fmt(r.map((x) => x.app))}`)
      console.log(`  that frame painted:                ${fmt(r.map((x) => x.paint))}`)
      console.log(`  store load alone (.app − Loading): ${fmt(r.map((x) => x.app - x.loading))}`)
      if (kind === 'big') {
        console.log(`  the workspace read answered:       ${fmt(r.map((x) => x.answered))}`)
        console.log(`  parsing (message, then document):  ${fmt(r.map((x) => x.parsing))}`)
        console.log(`  after parsing until .app rendered: ${fmt(r.map((x) => x.afterParse))}`)
      }
    }
    console.log(`\nworkspace.json alone, once loaded (the same page):`)
    console.log(`  store_read round trip over the bridge: ${fmt(reads.map((r) => r.read))}`)
    console.log(`  JSON.parse of its text:                ${fmt(reads.map((r) => r.parse))}`)
    if (edit) {
      const gaps = edit.serialisations.slice(1).map((s, i) => s.at - edit!.serialisations[i].at)
      console.log(`\nedit burst: ${edit.edits} single-field edits over ${edit.burstMs.toFixed(0)} ms`)
      console.log(`  one edit (updateDraft): ${fmt(edit.editMs)}`)
      console.log(
        `  serialisations of the workspace: ${edit.serialisations.length}` +
          edit.serialisations.map((s) => ` [at ${s.at.toFixed(0)} ms, ${s.ms.toFixed(1)} ms, ${(s.bytes / 1048576).toFixed(1)} MB]`).join(''),
      )
      console.log(
        `  other texts over 1 MB (the transport's message): ${edit.envelopes.length}` +
          edit.envelopes.map((s) => ` [at ${s.at.toFixed(0)} ms, ${s.ms.toFixed(1)} ms, ${(s.bytes / 1048576).toFixed(1)} MB]`).join(''),
      )
      console.log(`  closest two: ${gaps.length ? `${Math.min(...gaps).toFixed(0)} ms apart` : 'n/a (one or none)'}`)
      const ok = gaps.every((g) => g >= 400) && edit.serialisations.length >= 1
      console.log(`  at most once per 400 ms: ${ok ? 'yes' : 'NO'}`)
    }
    const bigApp = median(results.big.map((x) => x.paint))
    console.log(`\ntarget: loaded and painted under 300 ms: ${bigApp < 300 ? 'met' : 'MISSED'} (${bigApp.toFixed(0)} ms)`)
  } finally {
    await browser.close()
  }
}

void main()
