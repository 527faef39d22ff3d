// Time of one script phase in a Node worker thread (bundle load, lockdown, run, done), for profiling.
import { nodeSandboxFactory, runInWorker } from '../../ui/testing/node-sandbox'
const { factory } = await nodeSandboxFactory()
const ctx = { phase: 'post' as const, info: { requestName: 'r', requestId: 'r', iteration: 0, iterationCount: 1 },
  vars: { globals: {}, collection: {}, environment: null, environmentName: '', data: {}, local: {} },
  request: { method: 'GET', url: 'http://127.0.0.1/', headers: [], body: { mode: 'none', raw: '', urlencoded: [], graphql: { query: '', variables: '' } } },
  response: { code: 200, status: 'OK', headers: [], body: '{}', responseTime: 1, responseSize: 2 } }
const code = process.argv[2] ?? "pm.test('ok', () => pm.response.to.have.status(200))"
for (let round = 0; round < 3; round++) {
  const t = performance.now(); const c = process.cpuUsage()
  for (let i = 0; i < 10; i++) { const r = await runInWorker(factory, [{ source: 'Request', code }], ctx as never, async () => ({})); if (r.error) throw new Error(r.error) }
  const u = process.cpuUsage(c)
  console.log(`10 phases: ${(performance.now() - t).toFixed(0)} ms wall, ${((u.user + u.system) / 1000).toFixed(0)} ms CPU`)
}
