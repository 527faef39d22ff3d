// Peak memory of the native side while a large answer goes through `send_request`: a page
// sends for a body of N MiB (JSON text, or random bytes as application/octet-stream) over the
// test bridge, and the bridge process's peak resident size is read before and after. Run by
// hand (see bench/README.md):
//   npx vite-node bench/send/answer_memory.ts [--mib 50] [--runs 3]
import { readFileSync, writeFileSync } from 'node:fs'
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import { randomBytes } from 'node:crypto'
import { arg, median, openMainPage, type MainPage } from './support'

const mib = arg('--mib', 50)
const runs = arg('--runs', 3)
const size = mib * 1024 * 1024

// JSON records with quotes in their text, padded with spaces to exactly `size` bytes.
function jsonBody(): Buffer {
  const parts: string[] = ['[']
  let length = 1
  for (let i = 0; length < size - 200; i++) {
    const record = `${i ? ',' : ''}{"id":${i},"name":"item \\"${i}\\"","tags":["a","b"]}`
    parts.push(record)
    length += record.length
  }
  parts.push(']')
  const text = parts.join('')
  return Buffer.concat([Buffer.from(text), Buffer.alloc(size - Buffer.byteLength(text), ' ')])
}

const statusKb = (pid: number, field: string) =>
  Number(new RegExp(`${field}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1])


async function main(): Promise<void> {
  const bodies = { text: jsonBody(), binary: randomBytes(size) }
  const server = http.createServer((req, res) => {
    const binary = req.url === '/binary'
    res.setHeader('Content-Type', binary ? 'application/octet-stream' : 'application/json')
    res.end(binary ? bodies.binary : bodies.text)
  })
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
  const base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
  let session: MainPage | undefined
  try {
    session = await openMainPage()
    const { bridge } = session
    const pid = (bridge as unknown as { child: { pid: number } }).child.pid
    const { page } = session
    console.log(`bridge process ${pid}: ${readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ')}`)
    const send = (url: string, id: string) =>
      page.evaluate(
        async ({ url, id }) => {
          const shell = (globalThis as any).__zembraShell
          const options = { timeoutMs: 60000, followRedirects: true, maxRedirects: 5, verifyTls: true, proxy: null,
            noProxy: null, useCookies: false, maxBodyBytes: 0, httpVersion: 'auto', userAgent: null }
          const req = { id, method: 'GET', url, headers: [], body: { type: 'none' }, options }
          const reply = await shell.invoke('send_request', { req })
          return { size: reply.size, text: reply.bodyText?.length ?? null, base64: reply.bodyBase64?.length ?? null }
        },
        { url, id },
      )
    for (const type of ['text', 'binary'] as const) {
      await send(`${base}/${type}`, `warm-${type}`)
      const ratios: number[] = []
      for (let r = 0; r < runs; r++) {
        const before = statusKb(pid, 'VmRSS')
        writeFileSync(`/proc/${pid}/clear_refs`, '5') // the peak starts again from now
        // The kernel's peak is only brought up to date at some events; sampling backs it up.
        let sampled = before
        const sampler = setInterval(() => (sampled = Math.max(sampled, statusKb(pid, 'VmRSS'))), 2)
        const got = await send(`${base}/${type}`, `${type}-${r}`)
        clearInterval(sampler)
        if (got.size !== size) throw new Error(`${type}: got ${got.size} bytes`)
        const peak = Math.max(statusKb(pid, 'VmHWM'), sampled)
        const ratio = ((peak - before) * 1024) / size
        ratios.push(ratio)
        console.log(`${type} run ${r + 1}: resident before ${(before / 1024).toFixed(1)} MiB, peak ${(peak / 1024).toFixed(1)} MiB, growth ${ratio.toFixed(2)} × the body`)
      }
      console.log(`${type}: median peak growth ${median(ratios).toFixed(2)} × the ${mib} MiB body`)
    }
  } finally {
    await session?.close()
    server.close()
    server.closeAllConnections()
  }
}

await main()
