import { readFileSync } from 'node:fs'
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import type { Browser, Page } from 'playwright-core'
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import type { HttpResponse, SendRequest } from '../../ui/api/wire'
import { newCollection, newEnvironment, newRequest, newRow } from '../../ui/model/factories'
import type { Workspace } from '../../ui/model/records'
import type { Settings } from '../../ui/model/settings'
import { collectScripts, scriptVariables, toScriptRequest } from '../../ui/scripts/context'
import { createScriptHost, type SandboxWorker } from '../../ui/scripts/host'
import type { ScriptContext } from '../../ui/scripts/records'
import { fromScriptRequest } from '../../ui/scripts/write-back'
import { ancestorsOf, prepareRequest, toSendRequest } from '../../ui/send/prepare'
import type { AppStore } from '../../ui/store/state'
import { Bridge, browserMissing, launchBrowser } from './harness'

type WithStore = typeof globalThis & { __zembraStore: { getState(): AppStore; setState(s: Partial<AppStore>): void } }
type Sandboxes = typeof globalThis & { __sandboxes: Record<number, Worker>; __sandboxMessage(id: number, kind: string, data: unknown): void }

const probe = readFileSync(new URL('./sandbox-probe.js', import.meta.url), 'utf8')

/** A loopback server that records every request; it counts what a sandbox escape reaches. */
function recorder() {
  const seen: Array<{ url: string; headers: http.IncomingHttpHeaders }> = []
  const server = http.createServer((req, res) => {
    seen.push({ url: req.url ?? '', headers: req.headers })
    res.setHeader('Access-Control-Allow-Origin', '*')
    res.setHeader('Content-Type', 'application/json')
    res.end('{"ok":true}')
  })
  // A WebSocket upgrade is a hit too.
  server.on('upgrade', (req, socket) => {
    seen.push({ url: req.url ?? '', headers: req.headers })
    socket.destroy()
  })
  return { seen, server }
}

/** The page's worker behind the host's worker interface: the host runs here, the sandbox worker
 * runs in the page exactly as the application starts it. */
async function pageWorkers(page: Page) {
  const live = new Map<number, SandboxWorker>()
  await page.exposeFunction('__sandboxMessage', (id: number, kind: string, data: unknown) => {
    const w = live.get(id)
    if (kind === 'message') w?.onmessage?.({ data })
    else w?.onerror?.({ message: String(data), preventDefault: () => {} })
  })
  let next = 0
  return (): SandboxWorker => {
    const id = ++next
    let ready = page.evaluate((id) => {
      const g = globalThis as Sandboxes
      g.__sandboxes ??= {}
      const w = new Worker('/assets/sandbox.worker.js', { type: 'module' })
      w.onmessage = (e) => g.__sandboxMessage(id, 'message', e.data)
      w.onerror = (e) => g.__sandboxMessage(id, 'error', e.message)
      g.__sandboxes[id] = w
    }, id)
    const worker: SandboxWorker = {
      postMessage: (m) => void (ready = ready.then(() => page.evaluate(([id, m]) => (globalThis as Sandboxes).__sandboxes[id as number].postMessage(m), [id, m] as const))),
      terminate: () => {
        live.delete(id)
        ready = ready.then(() => page.evaluate((id) => (globalThis as Sandboxes).__sandboxes[id].terminate(), id)).catch(() => {})
      },
      onmessage: null,
      onerror: null,
    }
    live.set(id, worker)
    return worker
  }
}

describe.skipIf(browserMissing())('the script sandbox in Chromium', () => {
  let browser: Browser
  let bridge: Bridge
  let main: Page
  const target = recorder()
  let base = ''

  beforeAll(async () => {
    await new Promise<void>((ok) => target.server.listen(0, '127.0.0.1', ok))
    base = `http://127.0.0.1:${(target.server.address() as AddressInfo).port}`
    browser = await launchBrowser()
    bridge = await Bridge.start(browser)
    main = await bridge.open('main')
  })
  afterAll(async () => {
    await bridge?.stop()
    await browser?.close()
    target.server.close()
  })
  beforeEach(() => {
    target.seen.length = 0
  })

  it('lets no script reach the network, storage or other threads, and still compiles scripts', async () => {
    const got = await main.evaluate(`${probe}; sandboxEscapeProbe(${JSON.stringify(base)})`)
    const { result, sends, error } = got as { result?: { error?: string; logs: Array<{ text: string }> }; sends?: unknown[]; error?: string }
    expect(error).toBeUndefined()
    expect(result?.error).toBeUndefined()
    const report = JSON.parse(result!.logs[0].text) as { outcome: Record<string, string>; eval: string }
    expect(report.eval).toBe('eval ok')
    const through = Object.entries(report.outcome).filter(([, o]) => !o.startsWith('blocked: '))
    expect(through).toEqual([])
    expect(Object.keys(report.outcome)).toHaveLength(19)
    // Give anything that slipped out a moment to arrive.
    await new Promise((ok) => setTimeout(ok, 500))
    expect(target.seen).toEqual([])
    expect(sends).toEqual([])
  })

  it('a pre-request script sets a variable and a header; the request is sent with them and the workspace keeps the variable', async () => {
    const env = { ...newEnvironment('Dev'), variables: [newRow('token', 'old')] }
    const req = newRequest({
      name: 'Scripted',
      url: `${base}/scripted?e=&f`,
      scripts: { pre: `pm.environment.set('token', 'from-script-' + (1 + 1)); pm.request.headers.add({ key: 'X-From-Script', value: '{{token}}' })` },
    })
    const collection = { ...newCollection('C'), items: [req] }
    const workspace: Workspace = { version: 1, collections: [collection], environments: [env], globals: [], activeEnvironmentId: env.id }
    await main.evaluate((workspace) => (globalThis as WithStore).__zembraStore.setState({ workspace }), workspace)
    const settings = await main.evaluate(() => (globalThis as WithStore).__zembraStore.getState().settings) as Settings
    const send = (r: SendRequest) => main.evaluate((req) => (globalThis as any).__zembraShell.invoke('send_request', { req }), r) as Promise<HttpResponse>
    const host = createScriptHost({ createWorker: await pageWorkers(main), send })

    // What the send pipeline does for the pre-request phase, in its order.
    const ancestors = ancestorsOf(workspace, req.id, collection.id)
    const scripts = collectScripts(ancestors, req, 'pre')
    const vars = scriptVariables(workspace, collection)
    const ctx: ScriptContext = {
      phase: 'pre',
      info: { requestName: req.name, requestId: req.id, iteration: 0, iterationCount: 1 },
      vars: { ...vars, data: {}, local: {} },
      request: toScriptRequest(req),
    }
    const result = await host.runScripts(scripts, ctx, { settings })
    expect(result.error).toBeUndefined()
    await main.evaluate(([id, changes]) => (globalThis as WithStore).__zembraStore.getState().applyScriptChanges(id, changes), [collection.id, result.changes] as const)
    const sent = result.requestChanged && result.request ? fromScriptRequest(req, ctx.request, result.request) : req
    const now = await main.evaluate(() => (globalThis as WithStore).__zembraStore.getState().workspace) as Workspace
    const prepared = await prepareRequest(sent, now, settings, req.id, collection.id, null, result.local)
    expect(prepared.ok).toBe(true)
    if (!prepared.ok) return
    const reply = await send(toSendRequest('e2e-scripted', prepared.request, settings))

    expect(reply.status).toBe(200)
    expect(target.seen.map((s) => [s.url, s.headers['x-from-script']])).toEqual([['/scripted?e=&f', 'from-script-2']])
    const stored = now.environments.find((e) => e.id === env.id)!
    expect(stored.variables.map((v) => [v.key, v.value])).toEqual([['token', 'from-script-2']])
    await expect.poll(() => bridge.readStore('workspace') ?? '', { timeout: 5000 }).toContain('from-script-2')
  })
})
