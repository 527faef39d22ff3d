import { writeFileSync } from 'node:fs'
import { describe, it } from 'vitest'
import { bridgePerTest } from './bridge-per-test'

describe('prof', () => {
  const bridges = bridgePerTest()
  it('names', async () => {
    const bridge = await bridges.start()
    const main = await bridge.open('main')
    await main.waitForSelector('.tab.active')
    await new Promise((r) => setTimeout(r, 2000))
    const cdp = await main.context().newCDPSession(main)
    await cdp.send('Profiler.enable')
    await cdp.send('Profiler.setSamplingInterval', { interval: 500 })
    await cdp.send('Profiler.start')
    const r = await main.evaluate(async () => {
      const long: number[] = []
      new PerformanceObserver((list) => list.getEntries().forEach((e) => long.push(Math.round(e.startTime), Math.round(e.duration)))).observe({ type: 'longtask' })
      const app = (globalThis as any).__zembraStore
      const big = 'N'.repeat(1 << 20)
      const t0 = performance.now()
      const req = { id: 'bench-long-r', kind: 'request', name: big + ' request', method: 'GET', url: 'http://127.0.0.1:9/', params: [], headers: [], auth: { type: 'none' }, body: { mode: 'none', raw: '', form: [], multipart: [], graphql: { query: '', variables: '' }, binaryPath: '' } }
      app.getState().setCollections([...app.getState().workspace.collections, { id: 'bench-long', kind: 'collection', name: big, items: [req] }])
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
      app.getState().openRequest('bench-long-r')
      for (let i = 0; i < 500 && !document.querySelector('.tab.active .tab-name')?.textContent?.startsWith('NNNN'); i++) await new Promise((r) => setTimeout(r, 20))
      await new Promise((r) => setTimeout(r, 3000))
      return { t0: Math.round(t0), long }
    })
    console.log('names', JSON.stringify(r))
    const { profile } = await cdp.send('Profiler.stop')
    writeFileSync('/tmp/prof/names.cpuprofile', JSON.stringify(profile))
  }, 400_000)
})
