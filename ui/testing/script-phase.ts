// Runs scripts through the sandbox worker's phase runner in the test's own thread, with
// `pm.sendRequest` served the way the host serves it, against loopback servers.
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import type { WorkerMessage } from '../scripts/records'
import type { SandboxResponse, ScriptContext, ScriptResult } from '../sandbox/api/types'
import { runPhase as runWorkerPhase, ScriptRequests } from '../sandbox/phase'

/** Answers one `pm.sendRequest` as the host would: a sandbox response, or a failure. */
export type ScriptSender = (request: unknown) => Promise<unknown>

/** A default context for a phase, with `overrides` laid over it. */
export function phaseContext(phase: 'pre' | 'post', overrides: Partial<ScriptContext> = {}): ScriptContext {
  return {
    phase,
    info: { requestName: 'Get item', requestId: '00000000000000aa', iteration: 0, iterationCount: 1 },
    vars: { globals: {}, collection: {}, environment: {}, environmentName: 'Local', data: {}, local: {} },
    request: {
      method: 'GET',
      url: 'http://127.0.0.1/items',
      headers: [],
      body: { mode: 'none', raw: '', urlencoded: [], graphql: { query: '', variables: '' } },
    },
    ...overrides,
  }
}

/** The text a failed script request reports, as the host words it. */
export const sendFailureText = (e: unknown) => (e instanceof Error ? e.message : String(e))

/** Runs the scripts of one phase with the worker's phase runner; a sender serves
 * `pm.sendRequest` (without one every request fails). */
export async function runPhase(
  scripts: ReadonlyArray<{ source: string; code: string }>,
  ctx: ScriptContext,
  send: ScriptSender = () => Promise.reject('No sender in this test'),
): Promise<ScriptResult> {
  const requests: ScriptRequests = new ScriptRequests((m: WorkerMessage) => {
    if (m.type !== 'send') return
    send(m.request).then(
      (response) => requests.settle(m.id, { response }),
      (e: unknown) => requests.settle(m.id, { error: sendFailureText(e) }),
    )
  })
  return runWorkerPhase(scripts, ctx, requests, () => {})
}

/** A send as the engine receives it. */
export interface WireRequest {
  method: string
  url: string
  headers: Array<[string, string]>
  body?: string
}

const text = (v: unknown) => (v == null ? '' : String(v))

/** The argument of `pm.sendRequest` turned into a send the way the host does it: URL, headers,
 * body by mode, method; nothing resolved or added beyond a GraphQL body's content type. */
export function hostRequest(arg: unknown): WireRequest {
  const r = (typeof arg === 'string' ? { url: arg } : (arg ?? {})) as Record<string, unknown>
  const rawUrl = r.url
  const url =
    typeof rawUrl === 'string'
      ? rawUrl
      : rawUrl == null
        ? ''
        : typeof rawUrl === 'object' && 'raw' in rawUrl
          ? text((rawUrl as { raw: unknown }).raw)
          : String(rawUrl)
  if (url === '') throw new Error('pm.sendRequest needs a URL')
  const headers: Array<[string, string]> = []
  const h = r.header
  if (Array.isArray(h)) {
    for (const item of h) {
      if (typeof item === 'string') {
        const colon = item.indexOf(':')
        if (colon > 0) headers.push([item.slice(0, colon).trim(), item.slice(colon + 1).trim()])
      } else if (typeof item === 'object' && item !== null && !(item as { disabled?: unknown }).disabled) {
        const { key, value } = item as { key?: unknown; value?: unknown }
        headers.push([text(key), text(value)])
      }
    }
  } else if (typeof h === 'object' && h !== null) for (const [k, v] of Object.entries(h)) headers.push([k, text(v)])
  let body: string | undefined
  const b = r.body as Record<string, unknown> | undefined
  if (b && typeof b === 'object' && Object.keys(b).length > 0) {
    const enabled = (list: unknown) =>
      (Array.isArray(list) ? list : []).filter((i) => !(i as { disabled?: unknown }).disabled) as Array<{ key?: unknown; value?: unknown }>
    if (b.mode === 'urlencoded') {
      body = new URLSearchParams(enabled(b.urlencoded).map((i) => [text(i.key), text(i.value)])).toString()
      headers.push(['Content-Type', 'application/x-www-form-urlencoded'])
    } else if (b.mode === 'graphql') {
      const g = (b.graphql ?? {}) as { query?: unknown; variables?: unknown }
      const doc: Record<string, unknown> = { query: text(g.query) }
      if (g.variables !== undefined && g.variables !== '')
        doc.variables = typeof g.variables === 'string' ? JSON.parse(g.variables) : g.variables
      body = JSON.stringify(doc)
      if (!headers.some(([n]) => n.toLowerCase() === 'content-type')) headers.push(['Content-Type', 'application/json'])
    } else if (b.mode === 'formdata') throw new Error('multipart bodies are not sent in these tests')
    else if (typeof b.raw === 'string') body = b.raw
  }
  const method = text(r.method) === '' ? 'GET' : text(r.method).toUpperCase()
  return { method, url, headers, body }
}

/** Sends to a server on 127.0.0.1 only; the answer as a sandbox response, header names in lower
 * case as the engine gives them. */
export function loopbackSend(req: WireRequest): Promise<SandboxResponse> {
  const target = new URL(req.url)
  if (target.hostname !== '127.0.0.1') return Promise.reject(new Error(`Only loopback in tests, not ${req.url}`))
  const started = Date.now()
  return new Promise((resolve, reject) => {
    const headers: Record<string, string[]> = {}
    for (const [n, v] of req.headers) (headers[n] ??= []).push(v)
    const out = http.request(target, { method: req.method, headers, agent: false }, (res) => {
      const chunks: Buffer[] = []
      res.on('data', (c: Buffer) => chunks.push(c))
      res.on('end', () => {
        const body = Buffer.concat(chunks)
        const pairs: Array<[string, string]> = []
        for (let i = 0; i < res.rawHeaders.length; i += 2) pairs.push([res.rawHeaders[i].toLowerCase(), res.rawHeaders[i + 1]])
        resolve({
          code: res.statusCode ?? 0,
          status: res.statusMessage ?? '',
          headers: pairs,
          body: body.toString('utf8'),
          responseTime: Date.now() - started,
          responseSize: body.length,
        })
      })
    })
    out.on('error', (e) => reject(`Could not connect: ${e.message}`))
    out.end(req.body)
  })
}

/** Serves `pm.sendRequest` like the host, against loopback servers. */
export const loopbackSender: ScriptSender = async (arg) => loopbackSend(hostRequest(arg))

/** A server on 127.0.0.1: "/status/{code}" answers that status, "/cookies" sets two cookies,
 * anything else echoes the request as JSON. Closed by `close`. */
export async function startEchoServer(): Promise<{ base: string; close: () => Promise<void> }> {
  const server = http.createServer((req, res) => {
    const chunks: Buffer[] = []
    req.on('data', (c: Buffer) => chunks.push(c))
    req.on('end', () => {
      const path = req.url ?? '/'
      const status = /^\/status\/(\d{3})/.exec(path)
      if (status) {
        res.writeHead(Number(status[1]), { 'Content-Type': 'application/json' })
        res.end(JSON.stringify({ code: Number(status[1]) }))
        return
      }
      if (path.startsWith('/cookies')) res.setHeader('Set-Cookie', ['a=1; Path=/', 'b=2; HttpOnly'])
      res.setHeader('Content-Type', 'application/json')
      res.setHeader('X-Echo', 'yes')
      const headers: Record<string, string> = {}
      for (let i = 0; i < req.rawHeaders.length; i += 2) headers[req.rawHeaders[i].toLowerCase()] = req.rawHeaders[i + 1]
      res.end(JSON.stringify({ method: req.method, path, headers, body: Buffer.concat(chunks).toString('utf8') }))
    })
  })
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
  const base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
  return {
    base,
    close: () =>
      new Promise<void>((ok) => {
        server.closeAllConnections()
        server.close(() => ok())
      }),
  }
}
