// Many sends that hang, and other commands meanwhile: a page starts N `send_request`s to a
// loopback server that takes each connection and never answers, then times the round trip of
// a task command (`mcp_probe_localhost` with no ports) and of 50 sends to a server that answers
// after 3 s, then cancels the hanging ones. Run by hand (see bench/README.md):
//   npx vite-node bench/send/hanging_sends.ts [--count 1000]
import http from 'node:http'
import net from 'node:net'
import type { AddressInfo } from 'node:net'
import { arg, openMainPage, type MainPage } from './support'

const count = arg('--count', 1000)

async function main(): Promise<void> {
  const held: net.Socket[] = []
  const silent = net.createServer((socket) => held.push(socket))
  await new Promise<void>((ok) => silent.listen(0, '127.0.0.1', ok))
  const slow = http.createServer((_req, res) => setTimeout(() => res.end('slow'), 3000))
  await new Promise<void>((ok) => slow.listen(0, '127.0.0.1', ok))
  const silentUrl = `http://127.0.0.1:${(silent.address() as AddressInfo).port}/`
  const slowUrl = `http://127.0.0.1:${(slow.address() as AddressInfo).port}/`
  let session: MainPage | undefined
  try {
    session = await openMainPage()
    const { page } = session
    const result = await page.evaluate(
      async ({ count, silentUrl, slowUrl }) => {
        const shell = (globalThis as any).__zembraShell
        const options = { timeoutMs: 0, followRedirects: true, maxRedirects: 5, verifyTls: true, proxy: null,
          noProxy: null, useCookies: false, maxBodyBytes: 0, httpVersion: 'auto', userAgent: null }
        const send = (id: string, url: string) =>
          shell.invoke('send_request', { req: { id, method: 'GET', url, headers: [], body: { type: 'none' }, options } })
        const hanging = Array.from({ length: count }, (_, i) => send(`hang-${i}`, silentUrl).catch((e: Error) => e.message))
        await new Promise((ok) => setTimeout(ok, 1000))
        let t = performance.now()
        await shell.invoke('mcp_probe_localhost', { ports: [] })
        const probeMs = performance.now() - t
        t = performance.now()
        const slowReplies = await Promise.all(Array.from({ length: 50 }, (_, i) => send(`slow-${i}`, slowUrl)))
        const slowMs = performance.now() - t
        t = performance.now()
        await Promise.all(Array.from({ length: count }, (_, i) => shell.invoke('cancel_request', { id: `hang-${i}` })))
        const answers = await Promise.all(hanging)
        const cancelMs = performance.now() - t
        return {
          probeMs, slowMs, cancelMs,
          slowOk: slowReplies.every((r: any) => r.bodyText === 'slow'),
          cancelled: answers.filter((a: unknown) => a === 'Request cancelled').length,
        }
      },
      { count, silentUrl, slowUrl },
    )
    console.log(`${count} sends hanging; the server held ${held.length} connections`)
    console.log(`mcp_probe_localhost meanwhile: ${result.probeMs.toFixed(1)} ms`)
    console.log(`50 sends to a server answering after 3 s, meanwhile: ${(result.slowMs / 1000).toFixed(2)} s (all answered: ${result.slowOk})`)
    console.log(`cancelling the ${count}: ${result.cancelled} answered "Request cancelled" within ${result.cancelMs.toFixed(0)} ms`)
  } finally {
    await session?.close()
    for (const s of held) s.destroy()
    silent.close()
    slow.close()
    slow.closeAllConnections()
  }
}

await main()
