// Runs scripts through the sandbox worker's phase runner in the test's own thread, with
// `pm.sendRequest` served the way the host serves it, against loopback servers.
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import { defaultSettings } from '../model/settings'
import { scriptSendArgument } from '../scripts/host'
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

/** The argument of `pm.sendRequest` turned into a send by the host's own reading of it
 * (`scriptSendArgument`), then into what the engine puts on the wire: a form body gets its
 * content type when it has none, as the engine gives it. */
export function hostRequest(arg: unknown): WireRequest {
  const send = scriptSendArgument(arg, defaultSettings())
  const headers = [...send.headers]
  let body: string | undefined
  if (send.body.type === 'text') body = send.body.content
  else if (send.body.type === 'form') {
    body = new URLSearchParams(send.body.fields).toString()
    if (!headers.some(([n]) => n.toLowerCase() === 'content-type')) headers.push(['Content-Type', 'application/x-www-form-urlencoded'])
  } else if (send.body.type !== 'none') throw new Error(`${send.body.type} bodies are not sent in these tests`)
  return { method: send.method, url: send.url, headers, body }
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
