// What the response benchmarks in Chromium share: their text arguments and the loopback server
// answering a large JSON array of the same records as big_body.py.
import http from 'node:http'
import type { AddressInfo } from 'node:net'

/** The text after `name` on the command line, else `fallback`. */
export const textArg = (name: string, fallback: string) => {
  const at = process.argv.indexOf(name)
  return at > 0 ? process.argv[at + 1] : fallback
}

// The same records as big_body.py, as many as fit in `size` bytes.
function makeBody(size: number): Buffer {
  const parts: string[] = []
  let total = 2
  for (let n = 0; ; n++) {
    const item = JSON.stringify({ id: n, name: 'item ' + n, tags: ['alpha', 'beta'], value: n * 1.5, active: n % 2 === 0, note: 'lorem ipsum dolor sit amet' })
    if (total + item.length + 1 > size) break
    parts.push(item)
    total += item.length + 1
  }
  return Buffer.from('[' + parts.join(',') + ']')
}

/** A loopback server answering `mib` MiB of JSON at the returned URL. */
export async function bigJsonServer(mib: number): Promise<{ server: http.Server; url: string }> {
  const body = makeBody(mib << 20)
  const server = http.createServer((_req, res) => {
    res.setHeader('Content-Type', 'application/json')
    res.setHeader('Content-Length', String(body.length))
    res.end(body)
  })
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
  return { server, url: `http://127.0.0.1:${(server.address() as AddressInfo).port}/big` }
}
