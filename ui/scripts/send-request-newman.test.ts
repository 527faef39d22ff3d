// The headers of a `pm.sendRequest` given as text, beside newman, the reference runner of this
// script API: newman runs one collection whose script sends each case to a loopback recorder,
// and what it sent is compared with the headers our send of the same argument carries.
import { createRequire } from 'node:module'
import net from 'node:net'
import type { AddressInfo } from 'node:net'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { defaultSettings } from '../model/settings'
import { scriptSendArgument } from './host'

interface Newman {
  run(options: object, done: (err: Error | null) => void): unknown
}
const newman = createRequire(import.meta.url)('newman') as Newman

// The header text of each case, by the path it is sent to.
const cases: Array<[string, string]> = [
  ['blank-in-name', 'X A: 1\nX-B: 2'],
  ['tab-in-name', 'X\tA: 1\nX-B: 2'],
  ['blank-before-colon', 'X-A : 1\nX-B: 2'],
  ['blank-before-name', ' X-A: 1\nX-B: 2'],
  ['bare-cr', 'X-A: 1\rX-B: 2'],
  ['bare-cr-in-value', 'X-A: a\rb'],
  ['crlf-and-lf', 'X-A: 1\r\nX-B: 2\nX-C:3'],
  ['no-name', ': 1\nno colon\nX-B: 2'],
  // Not a token, and no blank: newman fails the send, and our engine refuses the name.
  ['bad-character', 'X(A): 1\nX-B: 2'],
]

// The X- headers of each request as it arrived, in order, by path.
const arrived = new Map<string, Array<[string, string]>>()
let server: net.Server
let base = ''

beforeAll(async () => {
  server = net.createServer((socket) => {
    let data = ''
    socket.on('data', (chunk: Buffer) => {
      data += chunk.toString('latin1')
      const end = data.indexOf('\r\n\r\n')
      if (end < 0) return
      const [first, ...lines] = data.slice(0, end).split('\r\n')
      const path = first.split(' ')[1].slice(1)
      const headers: Array<[string, string]> = []
      for (const line of lines) {
        const colon = line.indexOf(':')
        if (/^x/i.test(line)) headers.push([line.slice(0, colon), line.slice(colon + 1).trim()])
      }
      arrived.set(path, headers)
      socket.end('HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n')
    })
    socket.on('error', () => {})
  })
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/`
  const exec = [
    `const cases = ${JSON.stringify(cases)};`,
    `cases.forEach(([path, header]) => pm.sendRequest({ url: ${JSON.stringify(base)} + path, method: 'GET', header }, () => {}));`,
  ]
  const collection = {
    info: { name: 'header text', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
    item: [{ name: 'main', request: { method: 'GET', url: `${base}main` }, event: [{ listen: 'prerequest', script: { exec } }] }],
  }
  await new Promise<void>((ok, fail) =>
    newman.run({ collection, reporters: [], timeoutRequest: 10000 }, (e) => (e ? fail(e) : ok())),
  )
}, 60000)
afterAll(() => {
  server?.close()
})

describe('pm.sendRequest with its headers as text', () => {
  const token = /^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/
  it.each(cases)('%s: sends what newman sends', (path, header) => {
    const ours = scriptSendArgument({ url: `${base}${path}`, header }, defaultSettings()).headers
    const theirs = arrived.get(path)
    if (theirs === undefined) {
      // newman sent nothing: the send failed; ours fails at the engine's check of the name.
      expect(ours.some(([name]) => !token.test(name)), JSON.stringify(ours)).toBe(true)
    } else {
      expect(ours).toEqual(theirs)
      expect(ours.every(([name]) => token.test(name))).toBe(true)
    }
  })

  it('newman ran every case', () => {
    expect(arrived.has('main')).toBe(true)
    expect(cases.filter(([path]) => !arrived.has(path)).map(([path]) => path)).toEqual(['bad-character'])
  })
})
