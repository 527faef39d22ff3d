// A collection run of 5 requests over a CSV file of 1,000 rows (5,000 sends) against a loopback
// server, by our run engine (real pipeline, real sandbox on worker threads, Node's HTTP in place
// of the native send) and by newman, one after the other. Run by hand:
//   npx vite-node bench/run/run_vs_newman.ts [--rows N] [--scripts none|each|one] [--only ours|newman] [--spares N] [--no-data]
// --scripts none: no script anywhere; each: a pre-request and a test script on every request;
// one: a test script on the last request only. --spares: workers the script host
// starts ahead (2, as the window does). --no-data: N iterations without a data file (as the
// real-window driver runs), the id a dynamic variable.
// --keep: keep response bodies (the dialog's default). Under `node --expose-gc` it also prints
// how much the heap grew, the finished run still held.
// It prints the wall time of each, the requests per second and our process's CPU time; nothing
// is asserted.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import http from 'node:http'
import { createRequire } from 'node:module'
import type { AddressInfo } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { HttpResponse, SendRequest } from '../../ui/api/wire'
import { readPostmanCollection } from '../../ui/interchange/postman'
import type { Workspace } from '../../ui/model/records'
import { parseDataFile } from '../../ui/run/data-file'
import { createScriptHost } from '../../ui/scripts/host'
import { createHeadlessRunStore } from '../../ui/testing/headless-run'
import { nodeSandboxFactory } from '../../ui/testing/node-sandbox'
import { benchCollection, type ScriptKind } from './collection'

const arg = (name: string, fallback: string) => {
  const at = process.argv.indexOf(name)
  return at > 0 ? process.argv[at + 1] : fallback
}
const rows = Number(arg('--rows', '1000'))
const scripts = arg('--scripts', 'each') as ScriptKind
const only = arg('--only', '')
const spares = Number(arg('--spares', '2'))
const withData = !process.argv.includes('--no-data')
const keep = process.argv.includes('--keep')
const gc = (globalThis as { gc?: () => void }).gc

async function nodeSend(req: SendRequest): Promise<HttpResponse> {
  const started = performance.now()
  const body = req.body.type === 'text' ? req.body.content : undefined
  const res = await fetch(req.url, { method: req.method, headers: req.headers, body })
  const text = await res.text()
  return {
    status: res.status,
    statusText: res.statusText,
    httpVersion: 'HTTP/1.1',
    url: res.url,
    headers: [...res.headers.entries()] as Array<[string, string]>,
    requestHeaders: req.headers,
    bodyText: text,
    bodyBase64: null,
    contentType: res.headers.get('content-type') ?? '',
    size: text.length,
    headersSize: 0,
    truncated: false,
    timeMs: performance.now() - started,
    ttfbMs: 0,
    redirects: [],
    remoteAddr: null,
  }
}

async function main(): Promise<void> {
  let count = 0
  const server = http.createServer((req, res) => {
    count++
    req.resume()
    req.on('end', () => {
      res.setHeader('Content-Type', 'application/json')
      res.end(JSON.stringify({ path: req.url }))
    })
  })
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
  const base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
  const dir = mkdtempSync(join(tmpdir(), 'zembra-run-bench-'))
  try {
    const csv = ['id,name', ...Array.from({ length: rows }, (_, i) => `${i},row${i}`)].join('\n')
    const dataPath = join(dir, 'rows.csv')
    writeFileSync(dataPath, csv)
    const doc = benchCollection(base, scripts, withData)

    const rate = (n: number, ms: number) => ((n / ms) * 1000).toFixed(0)
    const cpu = (from: NodeJS.CpuUsage) => {
      const u = process.cpuUsage(from)
      return `${((u.user + u.system) / 1e6).toFixed(2)} s CPU`
    }
    if (only !== 'ours') {
      const newman = createRequire(import.meta.url)('newman')
      count = 0
      const t = performance.now()
      const c0 = process.cpuUsage()
      await new Promise<void>((ok, fail) => newman.run({ collection: doc, ...(withData ? { iterationData: dataPath } : { iterationCount: rows }), reporters: [] }, (e: unknown) => (e ? fail(e) : ok())))
      const theirs = performance.now() - t
      console.log(`newman: ${count} requests in ${(theirs / 1000).toFixed(2)} s (${rate(count, theirs)}/s), ${cpu(c0)}`)
    }
    if (only === 'newman') return

    const workspace: Workspace = { version: 1, collections: readPostmanCollection(doc as never).collections, environments: [], globals: [], activeEnvironmentId: null }
    const { factory } = await nodeSandboxFactory()
    const { store } = createHeadlessRunStore({
      workspace,
      deps: { send: nodeSend, cancel: async () => true, authorize: () => Promise.reject(new Error('none')), scripts: createScriptHost({ createWorker: factory, send: nodeSend, spareWorkers: spares }) },
      appVersion: 'bench',
      keepChanges: true,
    })
    const c = workspace.collections[0]
    gc?.()
    const heap0 = process.memoryUsage().heapUsed
    count = 0
    const t = performance.now()
    const c0 = process.cpuUsage()
    await store.getState().start({
      targetId: c.id,
      requestIds: c.items.map((i) => i.id),
      delayMs: 0,
      iterations: withData ? 0 : rows,
      data: withData ? parseDataFile(csv, 'rows.csv') : [],
      dataName: withData ? 'rows.csv' : '',
      stopOnFailure: false,
      persistVariables: true,
      keepResponses: keep,
    })
    const ours = performance.now() - t
    console.log(`ours:   ${count} requests in ${(ours / 1000).toFixed(2)} s (${rate(count, ours)}/s), ${cpu(c0)}, status ${store.getState().run?.status}`)
    if (gc) {
      gc()
      const grown = (process.memoryUsage().heapUsed - heap0) / 1048576
      console.log(`heap after the run, the run's results still held: +${grown.toFixed(1)} MB over ${store.getState().run?.results.length} results`)
      if (process.env.BENCH_SHOW) console.log(JSON.stringify(store.getState().run?.results.at(-1)))
    }
  } finally {
    server.close()
    rmSync(dir, { recursive: true, force: true })
  }
}

await main()
