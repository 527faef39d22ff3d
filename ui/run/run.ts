// A collection run: the requests of a collection or folder sent one after another through the
// send pipeline, over a number of iterations, each fed a data row. Scripts may change the
// order or skip a request; each send gives one result, and the run a summary and an export.
// The run's state lives in a store of its own; what it needs of the window (the workspace,
// the console, the native commands, the script host) comes in through `RunHost`.
import { createStore, type StoreApi } from 'zustand/vanilla'
import type { HttpResponse } from '../api/wire'
import { deepCopy } from '../model/factories'
import { newId } from '../model/ids'
import type { Auth, Collection, Container, Item, Workspace } from '../model/records'
import type { Settings } from '../model/settings'
import { findNode } from '../model/tree'
import { writeBackChanges } from '../scripts/write-back'
import { requestBodyText, type ConsoleEntry, type ConsoleFinish, type CurlRenderer, type ScriptEvents } from '../send/console-entry'
import type { ScopeChanges } from '../send/script-host'
import { sendPipeline, type PipelineDeps, type ScriptsReport } from '../send/send-pipeline'
import { dataRowAt, type RunData } from './data-file'

export interface RunOptions {
  targetId: string
  requestIds: string[]
  iterations: number
  delayMs: number
  data: RunData
  dataName: string
  stopOnFailure: boolean
  persistVariables: boolean
  keepResponses: boolean
}

export interface RunResult {
  /** The result's number in its store, unique over all the store's runs. */
  key: number
  iteration: number
  requestId: string
  name: string
  path: string[]
  method: string
  url: string
  state: 'running' | 'done' | 'error' | 'cancelled' | 'skipped'
  error?: string
  scripts?: ScriptsReport
  status?: number
  statusText?: string
  timeMs?: number
  size?: number
  response?: { headers: Array<[string, string]>; contentType: string; body: string }
}

export interface Run {
  id: string
  name: string
  options: RunOptions
  startedAt: number
  status: 'running' | 'stopped' | 'failed' | 'done'
  iteration: number
  iterations: number
  results: RunResult[]
  finishedAt?: number
}

export interface RunSummary {
  requests: number
  passed: number
  failed: number
  skipped: number
  errors: number
  time: number
  avg: number
}

/** A kept response body is cut to this many characters. */
export const keptBodyLimit = 200_000
/** The text of a skipped request's result. */
export const skippedResultText = 'Skipped by pm.execution.skipRequest()'

export interface RunnableRequest {
  id: string
  name: string
  path: string[]
}

/** Every request below a container in tree order (folders depth first), MCP entries left out,
 * each with the names of the folders between the container and it. */
export function runnableRequests(container: Container): RunnableRequest[] {
  const out: RunnableRequest[] = []
  const walk = (items: readonly Item[], path: string[]) => {
    for (const item of items) {
      if (item.kind === 'folder') walk(item.items, [...path, item.name])
      else if (item.protocol !== 'mcp') out.push({ id: item.id, name: item.name, path })
    }
  }
  walk(container.items, [])
  return out
}

/** A result fails when it ended in error, its post-response script failed, or a test failed
 * without being skipped. */
export function isFailedResult(r: RunResult): boolean {
  return r.state === 'error' || r.scripts?.postError !== undefined || !!r.scripts?.tests.some((t) => !t.passed && !t.skipped)
}

export function runSummary(results: readonly RunResult[]): RunSummary {
  const s: RunSummary = { requests: results.length, passed: 0, failed: 0, skipped: 0, errors: 0, time: 0, avg: 0 }
  for (const r of results) {
    for (const t of r.scripts?.tests ?? []) {
      if (t.skipped) s.skipped++
      else if (t.passed) s.passed++
      else s.failed++
    }
    if (r.state === 'error' || r.scripts?.postError !== undefined) s.errors++
    s.time += r.timeMs ?? 0
  }
  s.avg = s.requests ? s.time / s.requests : 0
  return s
}

/** The file name an export proposes: the run's name with each run of characters other than
 * ASCII letters, digits, "_", "." and "-" replaced by one "_", then "-run.json". */
export const runExportFileName = (name: string) => `${name.replace(/[^A-Za-z0-9_.-]+/g, '_')}-run.json`

/** The run as the export file's JSON text. */
export function runExportJson(run: Run, collection: Collection | null): string {
  const results = run.results.map((r) => {
    const out: Record<string, unknown> = {
      iteration: r.iteration + 1,
      name: [...r.path, r.name].join(' / '),
      method: r.method,
      url: r.url,
      status: r.status,
      timeMs: r.timeMs,
      state: r.state,
      error: r.error,
      tests: r.scripts?.tests ?? [],
    }
    for (const k of Object.keys(out)) if (out[k] === undefined) delete out[k]
    return out
  })
  return JSON.stringify(
    {
      zembra: 1,
      name: run.name,
      ...(collection ? { collection: collection.name } : {}),
      startedAt: new Date(run.startedAt).toISOString(),
      finishedAt: run.finishedAt === undefined ? null : new Date(run.finishedAt).toISOString(),
      status: run.status,
      iterations: run.iterations,
      summary: runSummary(run.results),
      results,
    },
    null,
    2,
  )
}

/** What a run needs of the window it runs in. */
export interface RunHost {
  getWorkspace: () => Workspace
  /** The store's action of that name: a persisted run's variable changes go where a tab
   * send's go. */
  applyScriptChanges: (collectionId: string | null, changes: ScopeChanges) => void
  /** Stores renewed OAuth 2.0 tokens in the live workspace (no tab). */
  storeToken: (owner: { ownerId: string | null; requestId: string }, auth: Auth) => void
  getSettings: () => Settings
  appVersion: () => string
  pushConsoleEntry: (entry: ConsoleEntry) => void
  finishConsoleEntry: (id: string, patch: ConsoleFinish) => void
  addScriptEvents: (id: string, startedAt: number, scripts: ScriptEvents) => void
  /** The cURL renderer of console entries; null leaves their cURL text empty. */
  loadCurl?: () => Promise<CurlRenderer | null>
  deps: PipelineDeps
  now?: () => number
  /** Waits `ms`, ending early (resolved) when the signal aborts. */
  sleep?: (ms: number, signal: AbortSignal) => Promise<void>
  /** Called once each run has ended, however it ended: a long run leaves much of the memory it
   * churned through free but still held by the page's process. */
  ended?: () => void
}

export interface RunState {
  run: Run | null
  start: (options: RunOptions) => Promise<void>
  /** Stops the running run: no send starts after it, the one under way is cancelled. Resolves
   * once the run has ended and what its finished requests kept is in the workspace. */
  stop: () => Promise<void>
  clear: () => void
}

function abortableSleep(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal.aborted) return resolve()
    const done = () => {
      clearTimeout(timer)
      signal.removeEventListener('abort', done)
      resolve()
    }
    const timer = setTimeout(done, ms)
    signal.addEventListener('abort', done, { once: true })
  })
}

/** The workspace a run's sends see when it keeps no variable changes: the snapshot's globals and
 * global environments, the live collections each with the snapshot's variables and
 * environments (its active environment stays live; a collection new since the start is live). */
function overlaySnapshot(live: Workspace, snapshot: Workspace): Workspace {
  const saved = new Map(snapshot.collections.map((c) => [c.id, c]))
  return {
    ...live,
    globals: snapshot.globals,
    environments: snapshot.environments,
    activeEnvironmentId: snapshot.activeEnvironmentId,
    collections: live.collections.map((c) => {
      const s = saved.get(c.id)
      return s ? { ...c, variables: s.variables, environments: s.environments } : c
    }),
  }
}

/** A run without its results. */
export type RunFields = Omit<Run, 'results'>

/** Results per block of `ResultBlocks`. */
export const resultBlockLength = 256

/** A run's results as blocks of `resultBlockLength`: appending a result or replacing one copies
 * its block and the list of blocks, never all results, and every version stays as it was made
 * (a run object handed out keeps the results it had). */
export class ResultBlocks {
  static readonly empty = new ResultBlocks([], 0)
  private flat: RunResult[] | null = null

  private constructor(
    private readonly blocks: ReadonlyArray<readonly RunResult[]>,
    readonly length: number,
  ) {}

  append(result: RunResult): ResultBlocks {
    const n = this.blocks.length
    if (n === 0 || this.blocks[n - 1].length === resultBlockLength) return new ResultBlocks([...this.blocks, [result]], this.length + 1)
    const blocks = this.blocks.slice()
    blocks[n - 1] = [...blocks[n - 1], result]
    return new ResultBlocks(blocks, this.length + 1)
  }

  at(i: number): RunResult | undefined {
    return i >= 0 && i < this.length ? this.blocks[Math.floor(i / resultBlockLength)][i % resultBlockLength] : undefined
  }

  replace(i: number, result: RunResult): ResultBlocks {
    const b = Math.floor(i / resultBlockLength)
    const block = this.blocks[b].slice()
    block[i % resultBlockLength] = result
    const blocks = this.blocks.slice()
    blocks[b] = block
    return new ResultBlocks(blocks, this.length)
  }

  /** All results as one array, made once. */
  toArray(): RunResult[] {
    if (!this.flat) {
      const out: RunResult[] = []
      for (const block of this.blocks) for (const r of block) out.push(r)
      this.flat = out
    }
    return this.flat
  }
}

/** The run with these fields whose `results` are those of `list` (one array, made when first read). */
function runOver(fields: RunFields, list: ResultBlocks): Run {
  const run = { ...fields } as Run
  return Object.defineProperty(run, 'results', { enumerable: true, get: () => list.toArray() })
}

/** The run's store. */
export function createRunStore(host: RunHost): StoreApi<RunState> {
  const now = host.now ?? Date.now
  const sleep = host.sleep ?? abortableSleep
  let controller: AbortController | null = null
  let inFlight: string | null = null
  // The running run's end.
  let ending: Promise<void> | null = null

  const store = createStore<RunState>()((set, get) => {
    // The run this store published last: its fields and its results as blocks. A change makes a
    // new run object (subscribers compare by identity), whose results are one array made when
    // they are first read and shared by every later run object over the same results.
    let current: { fields: RunFields; list: ResultBlocks } | null = null
    // Results are numbered rather than given a random text each: a number costs a run nothing
    // to hold, a text of its own per result would (50,000 of them for 10,000 iterations).
    let lastKey = 0
    const publish = (fields: RunFields, list: ResultBlocks) => {
      current = { fields, list }
      set({ run: runOver(fields, list) })
    }
    /** Changes the published run, unless another run replaced it (or none is left). */
    const ours = () => (current && get().run?.id === current.fields.id ? current : null)
    const patchRun = (fn: (run: RunFields) => Partial<RunFields>) => {
      const c = ours()
      if (c) publish({ ...c.fields, ...fn(c.fields) }, c.list)
    }
    // Results are only ever appended, so a result stays where it was appended: a patch replaces
    // that one entry. Neither copies the other results (a run of 10,000 iterations holds 50,000).
    const appendResult = (result: RunResult): number => {
      const c = ours()
      if (!c) return -1
      publish(c.fields, c.list.append(result))
      return c.list.length
    }
    const patchResult = (at: number, key: number, fn: (r: RunResult) => RunResult) => {
      const c = ours()
      const r = c?.list.at(at)
      if (c && r?.key === key) publish(c.fields, c.list.replace(at, fn(r)))
    }

    const execute = async (options: RunOptions, requests: RunnableRequest[], runName: string, collectionId: string, signal: AbortSignal) => {
      const data = options.data
      const iterations = get().run!.iterations
      let snapshot: Workspace | null = options.persistVariables ? null : deepCopy(host.getWorkspace())
      let local: Record<string, string> = {}
      let failure = false
      const shared = resultPool()
      const curl = await (host.loadCurl?.() ?? Promise.resolve(null)).catch(() => null)

      const workspace = () => (snapshot ? overlaySnapshot(host.getWorkspace(), snapshot) : host.getWorkspace())
      const applyChanges = (cid: string | null, changes: ScopeChanges) => {
        if (!snapshot) return host.applyScriptChanges(cid, changes)
        const next = writeBackChanges(overlaySnapshot(host.getWorkspace(), snapshot), cid, changes)
        snapshot = { ...snapshot, globals: next.globals, environments: next.environments, collections: next.collections }
      }

      runs: for (let i = 0; i < iterations; i++) {
        patchRun(() => ({ iteration: i }))
        const row = data.length > 0 ? dataRowAt(data, i % data.length) : {}
        let p = 0
        let steps = 0
        while (p < requests.length) {
          if (signal.aborted) break runs
          if (++steps > 50 * requests.length) break
          const wanted = requests[p]
          const found = findNode(host.getWorkspace().collections, wanted.id)
          if (!found || found.node.kind !== 'request') {
            p++
            continue
          }
          const request = found.node
          const key = ++lastKey
          const sendId = newId()
          inFlight = sendId
          const startedAt = now()
          const at = appendResult({ key, iteration: i, requestId: request.id, name: request.name, path: wanted.path, method: request.method, url: request.url, state: 'running' })
          let entry: { startedAt: number; preLogs: number } | null = null
          const settings = host.getSettings()
          const outcome = await sendPipeline(
            { draft: request, requestId: request.id, collectionId, sendId, iteration: i, iterationCount: iterations, data: row, local },
            {
              getWorkspace: workspace,
              applyScriptChanges: applyChanges,
              saveAuth: (ownerId, auth) => host.storeToken({ ownerId, requestId: request.id }, auth),
              settings,
              appVersion: host.appVersion(),
              signal,
              onSend: (prepared, draft, logs) => {
                patchResult(at, key, (r) => ({ ...r, method: shared.same(request.id, 'method', prepared.method), url: shared.same(request.id, 'url', prepared.url) }))
                host.pushConsoleEntry({
                  id: sendId,
                  tabId: '',
                  name: `${runName} › ${request.name}`,
                  method: prepared.method,
                  url: prepared.url,
                  startedAt,
                  state: 'running',
                  request: { headers: prepared.headers, bodyMode: draft.body?.mode ?? 'none', body: requestBodyText(prepared), curl: curl ? curl(prepared) : '' },
                  variables: [],
                  events: [],
                })
                host.addScriptEvents(sendId, startedAt, { tests: [], logs })
                entry = { startedAt, preLogs: logs.length }
              },
            },
            host.deps,
          )
          inFlight = null
          local = outcome.local
          const opened = entry as { startedAt: number; preLogs: number } | null
          if (opened) {
            const { logs, tests, postError } = outcome.scripts
            host.addScriptEvents(sendId, opened.startedAt, { logs: logs.slice(opened.preLogs), tests, ...(postError !== undefined ? { postError } : {}) })
            host.finishConsoleEntry(sendId, {
              state: outcome.state === 'done' ? 'done' : outcome.state === 'cancelled' ? 'cancelled' : 'error',
              ...(outcome.response ? { response: outcome.response } : {}),
              ...(outcome.error !== undefined ? { error: outcome.error } : {}),
            })
          }
          const result = completed(request.id, outcome.state, outcome.error, outcome.scripts, outcome.response, shared, options.keepResponses)
          let finished: RunResult | null = null
          patchResult(at, key, (r) => (finished = { ...r, ...result }))
          if (outcome.state === 'cancelled') break runs
          if (finished && isFailedResult(finished)) {
            failure = true
            if (options.stopOnFailure) break runs
          }
          const next = outcome.scripts.nextRequest
          if (next === null) break
          if (next === undefined) p++
          else {
            const at = requests.findIndex((r) => r.id === next || currentName(host.getWorkspace(), r) === next)
            if (at < 0) break
            p = at
          }
          if (options.delayMs > 0 && p < requests.length) await sleep(options.delayMs, signal)
        }
        if (signal.aborted) break
        if (i < iterations - 1 && options.delayMs > 0) await sleep(options.delayMs, signal)
      }
      return failure
    }

    return {
      run: null,

      start: async (options) => {
        if (get().run?.status === 'running') return
        const target = findNode(host.getWorkspace().collections, options.targetId)
        if (!target || target.node.kind === 'request') return
        const wanted = new Set(options.requestIds)
        const requests = runnableRequests(target.node).filter((r) => wanted.has(r.id))
        if (requests.length === 0) return
        const iterations = Math.max(1, options.data.length > 0 && options.iterations <= 0 ? options.data.length : options.iterations)
        const own = new AbortController()
        controller = own
        publish({ id: newId(), name: target.node.name, options, startedAt: now(), status: 'running', iteration: 0, iterations }, ResultBlocks.empty)
        let failure = false
        let ended = () => {}
        ending = new Promise<void>((resolve) => (ended = resolve))
        try {
          failure = await execute(options, requests, target.node.name, target.collection.id, own.signal)
        } finally {
          ending = null
          controller = null
          inFlight = null
          const status: Run['status'] = own.signal.aborted ? 'stopped' : failure && options.stopOnFailure ? 'failed' : 'done'
          patchRun(() => ({ status, finishedAt: now() }))
          host.ended?.()
          ended()
        }
      },

      stop: () => {
        if (!controller) return Promise.resolve()
        controller.abort()
        if (inFlight) host.deps.cancel(inFlight).catch(() => {})
        return ending ?? Promise.resolve()
      },

      clear: () => {
        if (get().run?.status === 'running') return
        current = null
        set({ run: null })
      },
    }
  })
  return store
}

/** A request's current name in the workspace (scripts name requests as they are now). */
function currentName(ws: Workspace, r: RunnableRequest): string {
  const found = findNode(ws.collections, r.id)
  return found ? found.node.name : r.name
}

/** The first `keptBodyLimit` characters of a body as a text of its own. A cut of a longer text
 * may keep the whole text alive behind it, and a run keeps a result per send. */
export function keptBody(text: string): string {
  return text.length <= keptBodyLimit ? text : (JSON.parse(JSON.stringify(text.slice(0, keptBodyLimit))) as string)
}

/** Most sends of a run are answered with the same header names and many of the same values; a
 * kept response takes each text that came before from this pool instead of holding a copy of
 * its own (a run keeps a result per send: 50,000 for 10,000 iterations of five requests). The
 * pool holds at most `limit` texts of up to `maxChars` characters each and `totalChars` in all,
 * so unique values (dates, lengths) cannot make it grow without bound. */
export function textPool(limit = 4096, maxChars = 200, totalChars = Infinity): (text: string) => string {
  const seen = new Map<string, string>()
  let held = 0
  return (text) => {
    const found = seen.get(text)
    if (found !== undefined) return found
    if (seen.size < limit && text.length <= maxChars && held + text.length <= totalChars) {
      seen.set(text, text)
      held += text.length
    }
    return text
  }
}

/** Bounds of what a run's `ResultPool` holds besides its results. */
export interface ResultPoolLimits {
  /** Distinct header lists. */
  lists: number
  /** Distinct bodies, and bodies longer than `bodyChars` are not shared. */
  bodies: number
  bodyChars: number
  /** Characters over all distinct bodies held. */
  totalBodyChars: number
}

export const resultPoolLimits: ResultPoolLimits = { lists: 4096, bodies: 8192, bodyChars: 65_536, totalBodyChars: 8 * 1024 * 1024 }

/** A report without tests, logs or anything else: what most sends of a run without scripts end
 * with. Frozen, and shared by every result that has nothing else. */
const emptyScripts: ScriptsReport = Object.freeze({ tests: Object.freeze([]) as unknown as ScriptsReport['tests'], logs: Object.freeze([]) as unknown as ScriptsReport['logs'] }) as ScriptsReport

/** What a run's results hold once for the whole run instead of once per result. Every answer
 * arrives from the native side as a message of its own, so equal texts are separate copies;
 * the results of 10,000 iterations would hold 50,000 of each. Here equal header texts, header
 * lists, content types and bodies (up to a size, within a budget), each request's URL and method
 * when they did not change, the kept response record itself when nothing in it changed, and the
 * empty scripts report are taken from what an earlier result already holds. The pool lives as
 * long as the run goes on and is dropped with it. */
export interface ResultPool {
  text: (text: string) => string
  /** The request's last URL or method when equal to this one. */
  same: (requestId: string, field: 'url' | 'method', value: string) => string
  scripts: (report: ScriptsReport) => ScriptsReport
  response: (requestId: string, response: HttpResponse) => NonNullable<RunResult['response']>
}

export function resultPool(limits: ResultPoolLimits = resultPoolLimits): ResultPool {
  const text = textPool()
  const lists = new Map<string, Array<[string, string]>>()
  const body = textPool(limits.bodies, limits.bodyChars, limits.totalBodyChars)
  const last = new Map<string, { url?: string; method?: string; response?: NonNullable<RunResult['response']> }>()
  const lastOf = (requestId: string) => {
    let found = last.get(requestId)
    if (!found) last.set(requestId, (found = {}))
    return found
  }

  const headerList = (headers: ReadonlyArray<readonly [string, string]>): Array<[string, string]> => {
    const pairs = headers.map(([name, value]): [string, string] => [text(name), text(value)])
    const key = pairs.map(([name, value]) => `${name}\u0000${value}`).join('\u0001')
    const found = lists.get(key)
    if (found) return found
    if (lists.size < limits.lists && key.length <= 4096) lists.set(key, pairs)
    return pairs
  }

  return {
    text,
    same: (requestId, field, value) => {
      const held = lastOf(requestId)
      if (held[field] === value) return held[field]
      held[field] = value
      return value
    },
    scripts: (report) => (Object.keys(report).length === 2 && report.tests.length === 0 && report.logs.length === 0 ? emptyScripts : report),
    response: (requestId, response) => {
      const kept = { headers: headerList(response.headers), contentType: text(response.contentType), body: body(keptBody(response.bodyText ?? '')) }
      const held = lastOf(requestId)
      const before = held.response
      if (before && before.headers === kept.headers && before.contentType === kept.contentType && before.body === kept.body) return before
      held.response = kept
      return kept
    },
  }
}

/** The fields a finished send gives its result, its texts taken from the run's pool where it has
 * them; with `keep`, also its response. */
function completed(
  requestId: string,
  state: RunResult['state'],
  error: string | undefined,
  scripts: ScriptsReport,
  response: HttpResponse | undefined,
  pool: ResultPool,
  keep: boolean,
): Partial<RunResult> {
  return {
    state,
    ...(state === 'skipped' ? { error: skippedResultText } : error !== undefined ? { error } : {}),
    scripts: pool.scripts(scripts),
    ...(response
      ? {
          status: response.status,
          statusText: pool.text(response.statusText),
          timeMs: response.timeMs,
          size: response.size,
          ...(keep ? { response: pool.response(requestId, response) } : {}),
        }
      : {}),
  }
}
