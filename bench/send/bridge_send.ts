// 2,000 sequential small GETs through `send_request` from a page in Chromium over the test
// bridge, against a loopback Node HTTP server. Run by hand (see bench/README.md):
//   npx vite-node bench/send/bridge_send.ts [--runs N] [--count N]
// When build/bench/engine/engine_bench is built (or ZEMBRA_ENGINE_BENCH names it), the engine
// alone fetches the same URL from the same server afterwards, and the overhead is printed.
import { execFile } from 'node:child_process'
import { existsSync } from 'node:fs'
import { arg, median, smallTextServer, openMainPage, type MainPage } from './support'

const runs = arg('--runs', 5)
const count = arg('--count', 2000)


async function main(): Promise<void> {
  const { server, url } = await smallTextServer()
  let session: MainPage | undefined
  try {
    session = await openMainPage()
    const { page } = session
    const loop = (n: number) =>
      page.evaluate(
        async ({ n, url }) => {
          const shell = (globalThis as any).__zembraShell
          const options = { timeoutMs: 10000, followRedirects: true, maxRedirects: 5, verifyTls: true, proxy: null,
            noProxy: null, useCookies: false, maxBodyBytes: 0, httpVersion: 'auto', userAgent: null }
          const per: number[] = []
          const start = performance.now()
          for (let i = 0; i < n; i++) {
            const t = performance.now()
            const req = { id: `bench-${i}`, method: 'get', url, headers: [], body: { type: 'none' }, options }
            const reply = await shell.invoke('send_request', { req })
            if (reply.status !== 200) throw new Error(`status ${reply.status}`)
            per.push(performance.now() - t)
          }
          return { total: performance.now() - start, per }
        },
        { n, url },
      )
    await loop(50) // warm-up
    // A command that does no work (cancelling an unknown id): the bridge's round trip alone.
    const trip = await page.evaluate(async () => {
      const shell = (globalThis as any).__zembraShell
      const per: number[] = []
      for (let i = 0; i < 200; i++) {
        const t = performance.now()
        await shell.invoke('cancel_request', { id: `none-${i}` })
        per.push(performance.now() - t)
      }
      return per
    })
    console.log(`cancel_request round trip (200 calls): median ${median(trip).toFixed(3)} ms, min ${Math.min(...trip).toFixed(3)} ms`)
    const totals: number[] = []
    const allPer: number[] = []
    for (let r = 0; r < runs; r++) {
      const { total, per } = await loop(count)
      totals.push(total)
      allPer.push(...per)
      console.log(`run ${r + 1}: ${count} sends in ${(total / 1000).toFixed(3)} s, ${(total / count).toFixed(3)} ms per send`)
    }
    const sorted = [...allPer].sort((a, b) => a - b)
    console.log(
      `bridge path: median ${(median(totals) / 1000).toFixed(3)} s per ${count} sends ` +
        `(min ${(Math.min(...totals) / 1000).toFixed(3)}, max ${(Math.max(...totals) / 1000).toFixed(3)}); ` +
        `per send median ${median(allPer).toFixed(3)} ms, p99 ${sorted[Math.floor(sorted.length * 0.99)].toFixed(3)} ms`,
    )
    const engineBench = process.env.ZEMBRA_ENGINE_BENCH ?? 'build/bench/engine/engine_bench'
    if (existsSync(engineBench)) {
      const out = await new Promise<string>((ok, fail) =>
        execFile(engineBench, ['--url', url, '--rounds', String(runs), '--small', String(count)], (e, stdout) =>
          e ? fail(e) : ok(stdout),
        ),
      )
      console.log(out.trim())
      const engineMs = Number(/([\d.]+) ms per GET/.exec(out)?.[1])
      console.log(`overhead over the engine alone: ${(median(totals) / count - engineMs).toFixed(3)} ms per send`)
    } else {
      console.log(`(no ${engineBench}: build the engine_bench target to compare with the engine alone)`)
    }
  } finally {
    await session?.close()
    server.close()
    server.closeAllConnections()
  }
}

await main()
