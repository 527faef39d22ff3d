// newman over the benchmark's collection, for run_window.py's side-by-side figures: writes the
// collection for `base`, runs it for N iterations without a data file (as the window does) and
// no reporter, and prints one line of JSON: the run's wall time, its CPU time (this process,
// the run only) and the requests the run made. Run by hand:
//   node --import tsx bench/run/newman_run.ts <base URL> <none|each|one> <iterations>   (or vite-node)
import { createRequire } from 'node:module'
import { benchCollection, type ScriptKind } from './collection'

const [base, scripts, iterations] = process.argv.slice(2)
if (!base) throw new Error('usage: newman_run.ts <base URL> <none|each|one> <iterations>')
const newman = createRequire(import.meta.url)('newman')
const doc = benchCollection(base, (scripts ?? 'each') as ScriptKind, false)
const t = performance.now()
const c0 = process.cpuUsage()
const summary = await new Promise<{ run: { stats: { requests: { total: number }; assertions: { failed: number } } } }>((ok, fail) =>
  newman.run({ collection: doc, iterationCount: Number(iterations ?? '100'), reporters: [] }, (e: unknown, s: never) => (e ? fail(e) : ok(s))),
)
const cpu = process.cpuUsage(c0)
console.log(
  'NEWMAN ' +
    JSON.stringify({
      ms: performance.now() - t,
      cpu: (cpu.user + cpu.system) / 1e6,
      requests: summary.run.stats.requests.total,
      failed: summary.run.stats.assertions.failed,
    }),
)
