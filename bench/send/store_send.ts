// The store's Send, from the call until the response is stored in the UI state, for a small
// GET on loopback, against curl fetching the same URL in the same run. Chromium over the test
// bridge. Run by hand (see bench/README.md):
//   npx vite-node bench/send/store_send.ts [--runs N] [--count N] [--no-cookies]
import { execFile } from 'node:child_process'
import { arg, median, smallTextServer, openMainPage, type MainPage } from './support'

const runs = arg('--runs', 5)
const count = arg('--count', 200)
// The default settings keep cookies, so every send also saves the cookie jar; this turns that off.
const noCookies = process.argv.includes('--no-cookies')

const quantile = (xs: number[], q: number) => {
  const s = [...xs].sort((a, b) => a - b)
  return s[Math.min(s.length - 1, Math.floor(s.length * q))]
}

/** One curl process for one GET, timed from spawn to exit. */
const curlOnce = (url: string) =>
  new Promise<number>((ok, fail) => {
    const t = performance.now()
    execFile('curl', ['-s', '--noproxy', '*', '-o', '/dev/null', url], (e) => (e ? fail(e) : ok(performance.now() - t)))
  })

async function main(): Promise<void> {
  const { server, url } = await smallTextServer()
  let session: MainPage | undefined
  try {
    session = await openMainPage()
    const { page } = session
    await page.waitForFunction(() => (globalThis as any).__zembraStore?.getState().loaded)
    const tabId = await page.evaluate(({ url, noCookies }) => {
      const s = (globalThis as any).__zembraStore.getState()
      if (noCookies) s.updateSettings({ useCookies: false })
      s.newTab()
      const id = (globalThis as any).__zembraStore.getState().activeTabId
      s.updateDraft(id, (d: any) => ({ ...d, method: 'GET', url }))
      return id as string
    }, { url, noCookies })
    const loop = (n: number) =>
      page.evaluate(
        async ({ n, tabId }) => {
          const store = (globalThis as any).__zembraStore
          const per: number[] = []
          for (let i = 0; i < n; i++) {
            const t = performance.now()
            await store.getState().send(tabId)
            const state = store.getState().responses[tabId]
            if (state.status !== 'done' || state.response.status !== 200) throw new Error(`send ended ${JSON.stringify(state)}`)
            per.push(performance.now() - t)
          }
          return per
        },
        { n, tabId },
      )
    await loop(20) // warm-up: code generation loads, the connection opens
    for (let i = 0; i < 5; i++) await curlOnce(url)
    const store: number[] = []
    const curl: number[] = []
    for (let r = 0; r < runs; r++) {
      const s = await loop(count)
      const c: number[] = []
      for (let i = 0; i < Math.min(count, 50); i++) c.push(await curlOnce(url))
      store.push(...s)
      curl.push(...c)
      console.log(
        `run ${r + 1}: store send median ${median(s).toFixed(2)} ms, p95 ${quantile(s, 0.95).toFixed(2)} ms; ` +
          `curl median ${median(c).toFixed(2)} ms`,
      )
    }
    const ratio = median(store) / median(curl)
    console.log(
      `store send (${store.length}): median ${median(store).toFixed(2)} ms, p95 ${quantile(store, 0.95).toFixed(2)} ms, ` +
        `max ${Math.max(...store).toFixed(2)} ms\n` +
        `curl (${curl.length} processes): median ${median(curl).toFixed(2)} ms, p95 ${quantile(curl, 0.95).toFixed(2)} ms\n` +
        `ratio of medians ${ratio.toFixed(2)} (target <= 4); p95 target <= 15 ms`,
    )
  } finally {
    await session?.close()
    server.close()
    server.closeAllConnections()
  }
}

await main()
