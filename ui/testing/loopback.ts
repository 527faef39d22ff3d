// Test support: a loopback server that records what real tools send, and a way to run them.
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll } from 'vitest'

/** One request the server received. */
export interface Received {
  method: string
  url: string
  headers: http.IncomingHttpHeaders
  /** Names and values as they came, repeated names apart: [name, value, name, value...]. */
  rawHeaders: string[]
  body: string
}

/**
 * For the describe block it is called in: a server on 127.0.0.1 that records every request and
 * answers `reply` as text, and a temporary folder; `base` and `dir` are set before the tests run.
 */
export function recordingServer(reply: string, folderPrefix: string) {
  const context = { seen: [] as Received[], base: '', dir: '' }
  let server: http.Server | undefined
  beforeAll(async () => {
    // A request without Host (curl -H "Host:") is recorded too, not refused.
    server = http.createServer({ requireHostHeader: false }, (req, res) => {
      const chunks: Buffer[] = []
      req.on('data', (c: Buffer) => chunks.push(c))
      req.on('end', () => {
        context.seen.push({ method: req.method ?? '', url: req.url ?? '', headers: req.headers, rawHeaders: req.rawHeaders, body: Buffer.concat(chunks).toString() })
        res.setHeader('Content-Type', 'text/plain')
        res.end(reply)
      })
    })
    await new Promise<void>((ok) => server!.listen(0, '127.0.0.1', ok))
    context.base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
    context.dir = mkdtempSync(join(tmpdir(), folderPrefix))
  })
  afterAll(() => {
    server?.close()
    if (context.dir) rmSync(context.dir, { recursive: true, force: true })
  })
  return context
}

/** Runs a program to its end: its output, or an error with the exit code and the output. */
export function runProgram(program: string, args: string[], options: { cwd?: string; env?: NodeJS.ProcessEnv; timeoutMs?: number } = {}): Promise<string> {
  return new Promise<string>((ok, fail) => {
    const child = spawn(program, args, { cwd: options.cwd, env: options.env, stdio: ['ignore', 'pipe', 'pipe'], timeout: options.timeoutMs ?? 20000 })
    let out = ''
    child.stdout.on('data', (d: Buffer) => (out += d))
    child.stderr.on('data', (d: Buffer) => (out += d))
    child.on('error', fail)
    child.on('close', (code) => (code === 0 ? ok(out) : fail(new Error(`${program} exited with ${code}:\n${out}`))))
  })
}
