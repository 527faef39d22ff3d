// The script host: runs the scripts of one phase in a fresh sandbox worker under a time limit
// and a cancel signal, serves the worker's script requests through the native send, and returns
// the phase's result; with the phase's context and write-back beside it, it is the host the send
// pipeline calls. Nothing of one phase's worker reaches the next: every phase gets its own.
import type { HttpResponse, SendRequest } from '../api/wire'
import { newId } from '../model/ids'
import { compactJson } from '../model/json-indent'
import { sendOptions, type Settings } from '../model/settings'
import type { RunScriptsOptions, ScriptHost, ScriptPhase } from '../send/script-host'
import { collectScripts, emptyResult, scriptVariables, toScriptRequest, toScriptResponse } from './context'
import { scriptTimeoutMs, type HostMessage, type PhaseProgress, type ScriptContext, type ScriptResult, type ScriptSource, type SandboxResponse } from './records'
import { LogLimit, maxPhaseLogChars, maxPhaseLogs } from './log-limit'
import { safeText } from './text'
import { readWorkerMessage } from './worker-messages'
import { fromScriptRequest, hasChanges } from './write-back'

/** What the host needs of a worker; a browser `Worker` is one. */
export interface SandboxWorker {
  postMessage(message: HostMessage): void
  terminate(): void
  onmessage: ((event: { data: unknown }) => void) | null
  onerror: ((event: { message?: string; preventDefault(): void }) => void) | null
}

/** Starts a new sandbox worker; may throw when none can be started. `expected` is the phase a
 * worker started ahead will most likely serve: while it waits it prepares for that one. */
export type SandboxWorkerFactory = (expected?: ScriptPhase) => SandboxWorker

/** What the host is built from: the worker factory and the native send (`api.send`). A
 * script's request goes out under a fresh send id of its own, so it has no console entry. */
export interface ScriptHostDeps {
  createWorker: SandboxWorkerFactory
  send: (request: SendRequest) => Promise<HttpResponse>
  /** How many workers to start ahead of the phases to come, so that loading and locking one
   * down overlaps the phase before and the send between; 0 (the default) starts each worker
   * when its phase starts. Each still serves one phase only. */
  spareWorkers?: number
  /** How many spares to keep while phases follow one another (a phase taken within a second of
   * the last one's end, as in a collection run): their start-up then runs side by side on the
   * spare cores. Back to `spareWorkers` once the spares were left idle. Default `spareWorkers`. */
  busySpareWorkers?: number
  /** Spare workers left unused this long are ended (default 15 seconds). */
  spareIdleMs?: number
}

/** A worker started ahead of its phase, the phase it prepares for, and a load failure it
 * reported while waiting. */
interface Spare {
  worker: SandboxWorker
  expected: ScriptPhase
  failed: boolean
}

/** Room for what the sandbox keeps of a phase's logs and its line of lines left out; a result
 * past it (the sandbox bounds its logs, so only a script posting a result of its own) is cut. */
const resultLogBounds = { lines: maxPhaseLogs + 1, chars: maxPhaseLogChars + 100 }

/** `result` with its logs within `resultLogBounds`. */
function boundedResult(result: ScriptResult): ScriptResult {
  const logs = new LogLimit(resultLogBounds)
  for (const log of result.logs) logs.add(log)
  return logs.leftOut === 0 ? result : { ...result, logs: logs.list() }
}

/** The message of a failure, or the failure turned into text (commands fail with plain text). */
const failureText = (e: unknown) => (e instanceof Error ? e.message : safeText(e))

const field = (o: Record<string, unknown>, name: string): unknown => o[name]
const asRecord = (v: unknown): Record<string, unknown> => (v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {})

/** Headers of a script request from its `header` field: a list of "Name: value" texts and
 * {key, value, disabled} objects, one such text alone (a list of one), or an object name → value.
 * A text of several lines is one header a line, as Postman's runner reads it: a line ends at a
 * line feed or a carriage return (a bare one too), and a line without a name, or whose name holds
 * a blank or a tab (before the colon too), is left out while the others are sent. */
function scriptHeaders(header: unknown): Array<[string, string]> {
  if (typeof header === 'string') return scriptHeaders([header])
  if (Array.isArray(header)) {
    const out: Array<[string, string]> = []
    for (const item of header) {
      if (typeof item === 'string') {
        for (const line of item.split(/\r\n|\r|\n/)) {
          const colon = line.indexOf(':')
          const name = line.slice(0, Math.max(colon, 0))
          if (colon > 0 && !/\s/.test(name)) out.push([name, line.slice(colon + 1).trim()])
        }
      } else if (item !== null && typeof item === 'object' && !(item as { disabled?: unknown }).disabled) {
        const h = item as Record<string, unknown>
        out.push([safeText(h.key), h.value == null ? '' : safeText(h.value)])
      }
    }
    return out
  }
  if (header !== null && typeof header === 'object') return Object.entries(header).map(([k, v]): [string, string] => [k, safeText(v)])
  return []
}

const enabledItems = (v: unknown) =>
  (Array.isArray(v) ? v : []).filter((i): i is Record<string, unknown> => i !== null && typeof i === 'object' && !i.disabled)

/**
 * The `send_request` argument for what a script gave `pm.sendRequest`: a URL text or a request
 * object, sent as the script described it (no variables resolved, nothing inherited). Throws
 * with the user's text when it has no URL or its GraphQL variables are not JSON.
 */
export function scriptSendArgument(given: unknown, settings: Settings): SendRequest {
  const req = typeof given === 'string' ? { url: given } : asRecord(given)
  const rawUrl = field(req, 'url')
  const url =
    typeof rawUrl === 'string' ? rawUrl : rawUrl === undefined || rawUrl === null ? '' : field(asRecord(rawUrl), 'raw') !== undefined ? safeText(field(asRecord(rawUrl), 'raw')) : safeText(rawUrl)
  if (url === '') throw new Error('pm.sendRequest needs a URL')
  const headers = scriptHeaders(field(req, 'header'))
  let body: SendRequest['body'] = { type: 'none' }
  const b = asRecord(field(req, 'body'))
  if (Object.keys(b).length > 0) {
    if (b.mode === 'urlencoded') {
      body = { type: 'form', fields: enabledItems(b.urlencoded).map((i): [string, string] => [safeText(i.key), i.value == null ? '' : safeText(i.value)]) }
    } else if (b.mode === 'formdata') {
      body = {
        type: 'multipart',
        parts: enabledItems(b.formdata).map((i) => ({ name: safeText(i.key), value: i.value == null ? '' : safeText(i.value), isFile: false, contentType: null })),
      }
    } else if (b.mode === 'graphql') {
      const g = asRecord(b.graphql)
      const vars = g.variables
      const members = [`"query":${JSON.stringify(g.query ?? '')}`]
      if (vars !== undefined && vars !== null && vars !== '') {
        // Variables given as text go out as written, white space out, as a tab's do.
        if (typeof vars === 'string') JSON.parse(vars)
        members.push(`"variables":${typeof vars === 'string' ? compactJson(vars) : JSON.stringify(vars)}`)
      }
      body = { type: 'text', content: `{${members.join(',')}}` }
      if (!headers.some(([n]) => n.toLowerCase() === 'content-type')) headers.push(['Content-Type', 'application/json'])
    } else if (typeof b.raw === 'string') {
      body = { type: 'text', content: b.raw }
    }
  }
  const method = typeof req.method === 'string' && req.method !== '' ? req.method : 'GET'
  return { id: newId(), method: method.toUpperCase(), url, headers, body, options: sendOptions(settings) }
}

/** Keeps the log lines of a progress report: all of a phase that outlives its stopping. */
function addProgress(logs: LogLimit, phase: ScriptPhase, p: PhaseProgress): void {
  for (const log of p.logs) logs.add(log)
  if (p.leftOut) logs.skip('info', phase, p.leftOut.source, p.leftOut.count)
}

/** The host the pipeline calls, and the serving of one script request (`pm.sendRequest`). */
export interface PageScriptHost extends ScriptHost {
  /** Serves one script request; fails with the text the script's request fails with. */
  scriptSendRequest: (request: unknown, settings: Settings) => Promise<SandboxResponse>
}

/** The script host, over an injected worker factory and native send. */
export function createScriptHost(deps: ScriptHostDeps): PageScriptHost {
  const fewSpares = Math.max(0, deps.spareWorkers ?? 0)
  const manySpares = Math.max(fewSpares, deps.busySpareWorkers ?? 0)
  let wanted = fewSpares
  let lastEnd = -Infinity
  const spares: Spare[] = []
  let idle: ReturnType<typeof setTimeout> | undefined

  let running = 0
  /** Ends the spares once no phase has run for a while (the timer restarts when a phase ends). */
  const armIdle = () => {
    clearTimeout(idle)
    if (spares.length === 0) return
    idle = setTimeout(() => {
      if (running > 0) return
      for (const s of spares.splice(0)) s.worker.terminate()
      wanted = fewSpares
    }, deps.spareIdleMs ?? 15_000)
    // In Node (tests, benchmarks) a waiting spare must not keep the process alive.
    ;(idle as { unref?: () => void }).unref?.()
  }
  /** The kinds of the last phases taken, newest last: the spares follow their mix. */
  const recent: ScriptPhase[] = []
  /** The kind the next spare is prepared for: the one furthest below its share of the spares
   * wanted, its share being how often it came among the last phases (the kind just taken when
   * even). A run with a pre-request and a test script per request keeps about half of each, so
   * that neither kind's spare is taken the moment after it was started. */
  const nextKind = (taken: ScriptPhase): ScriptPhase => {
    const short = (kind: ScriptPhase) =>
      (wanted * recent.filter((k) => k === kind).length) / recent.length - spares.filter((s) => s.expected === kind).length
    const other: ScriptPhase = taken === 'pre' ? 'post' : 'pre'
    return short(other) > short(taken) ? other : taken
  }
  /** Tops the spares up to the number wanted, each prepared for a phase of the kinds lately
   * taken (so the spares follow the mix of phases that come); a worker that cannot be started is
   * left to the phase, which starts its own and reports why it could not. */
  const refill = (taken: ScriptPhase) => {
    if (wanted === 0) return
    while (spares.length < wanted) {
      const expected = nextKind(taken)
      let worker: SandboxWorker
      try {
        worker = deps.createWorker(expected)
      } catch {
        return
      }
      const spare: Spare = { worker, expected, failed: false }
      // Until a phase takes it, a failure to load only marks it: it is then ended unused.
      worker.onerror = (event) => {
        event.preventDefault()
        spare.failed = true
      }
      spares.push(spare)
    }
  }
  /** A worker that has served no phase: a spare when one loaded (one prepared for `phase`
   * first, else the oldest), else a new one (may throw). */
  const freshWorker = (phase: ScriptPhase): SandboxWorker => {
    for (const s of spares.filter((s) => s.failed)) s.worker.terminate()
    spares.splice(0, spares.length, ...spares.filter((s) => !s.failed))
    const at = spares.findIndex((s) => s.expected === phase)
    const spare = spares.splice(at < 0 ? 0 : at, 1)[0]
    const worker = spare ? spare.worker : deps.createWorker(phase)
    worker.onerror = null
    if (Date.now() - lastEnd < 1000) wanted = manySpares
    recent.push(phase)
    if (recent.length > 8) recent.shift()
    refill(phase)
    return worker
  }

  /** Serves one script request; fails with the text the script's request fails with. */
  const scriptSendRequest = async (request: unknown, settings: Settings): Promise<SandboxResponse> =>
    toScriptResponse(await deps.send(scriptSendArgument(request, settings)))

  /**
   * Runs one phase and never fails: every failure comes back as the result's `error`. With no
   * scripts no worker starts. A phase stopped by its time limit or by `signal` gives the empty
   * result with the error and only the log lines reported so far; a worker that cannot start,
   * fails, or sends a message that is not valid gives the empty result and error.
   */
  function runScripts(scripts: readonly ScriptSource[], ctx: ScriptContext, options: RunScriptsOptions): Promise<ScriptResult> {
    const local = ctx.vars.local
    if (scripts.length === 0) return Promise.resolve(emptyResult(local))
    if (options.signal?.aborted) return Promise.resolve({ ...emptyResult(local, 'Cancelled'), stopped: 'cancelled' })
    let worker: SandboxWorker
    try {
      worker = freshWorker(ctx.phase)
    } catch (e) {
      return Promise.resolve(emptyResult(local, `Could not start the script sandbox: ${failureText(e)}`))
    }
    const timeoutMs = options.timeoutMs ?? scriptTimeoutMs
    const partialLogs = new LogLimit()
    running++

    return new Promise<ScriptResult>((resolve) => {
      let ended = false
      const end = (result: ScriptResult) => {
        if (ended) return
        ended = true
        running--
        lastEnd = Date.now()
        armIdle()
        clearTimeout(timer)
        options.signal?.removeEventListener('abort', onAbort)
        worker.onmessage = null
        worker.onerror = null
        worker.terminate()
        resolve(result)
      }
      // A stopped phase changes nothing: no variable, request or test result of it is applied.
      // Its log lines, already shown as they came, stay with it.
      const stopped = (how: 'cancelled' | 'timed-out', error: string): ScriptResult => ({
        ...emptyResult(local, error),
        logs: partialLogs.list(),
        stopped: how,
      })
      const timer = setTimeout(
        () => end(stopped('timed-out', `Scripts did not finish within ${Math.round(timeoutMs / 1000)} seconds and were stopped.`)),
        timeoutMs,
      )
      const onAbort = () => end(stopped('cancelled', 'Cancelled'))
      options.signal?.addEventListener('abort', onAbort)

      worker.onerror = (event) => {
        event.preventDefault()
        end(emptyResult(local, `Script sandbox failed: ${event.message ? safeText(event.message) : 'could not load'}`))
      }
      worker.onmessage = (event) => {
        if (ended) return
        const read = readWorkerMessage(event.data)
        if (!read.ok) return end(emptyResult(local, `Script sandbox failed: it sent a message that is not valid (${read.reason}).`))
        const m = read.message
        if (m.type === 'done') return end(boundedResult(m.result))
        if (m.type === 'progress') return addProgress(partialLogs, ctx.phase, m.progress)
        scriptSendRequest(m.request, options.settings).then(
          (response) => !ended && worker.postMessage({ type: 'sendResult', id: m.id, response }),
          (e) => !ended && worker.postMessage({ type: 'sendResult', id: m.id, error: failureText(e) }),
        )
      }
      try {
        worker.postMessage({ type: 'run', scripts: [...scripts], ctx })
      } catch (e) {
        end(emptyResult(local, `Could not start the script sandbox: ${failureText(e)}`))
      }
    })
  }

  return { collectScripts, scriptVariables, toScriptRequest, toScriptResponse, runScripts, hasChanges, fromScriptRequest, scriptSendRequest }
}
