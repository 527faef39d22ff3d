// Runs the scripts of one phase inside the worker: builds the phase state and the script API,
// compiles and runs each script in turn, waits for their outstanding work and builds the
// phase's result.
import type { PhaseProgress, SandboxResponse, ScriptContext, ScriptResult, ScriptSource, WorkerMessage } from '../scripts/records'
import { safeText } from '../scripts/text'
import { SCRIPT_PARAMETER_NAMES, createPhaseApi, thrownText } from './api'
import { scriptConsole } from './console-capture'
import { PhaseState } from './phase-state'

/** How many times outstanding tests and script requests are waited for before the phase ends. */
export const maxSettlePasses = 50

/** The error of every phase when the worker may not compile code. */
export const blockedByPolicy = 'Scripts are blocked by this window’s Content Security Policy.'

/** The script requests of one worker: numbered from 1, each waiting for its "sendResult". The
 * script API has the phase wait for each of them. */
export class ScriptRequests {
  private lastId = 0
  private readonly waiting = new Map<number, { resolve: (r: SandboxResponse) => void; reject: (e: Error) => void }>()

  constructor(private readonly post: (message: WorkerMessage) => void) {}

  send(request: unknown): Promise<SandboxResponse> {
    const id = ++this.lastId
    const answer = new Promise<SandboxResponse>((resolve, reject) => this.waiting.set(id, { resolve, reject }))
    this.post({ type: 'send', id, request })
    return answer
  }

  /** Settles the request `id` with the page's answer; an id not waiting is ignored. */
  settle(id: unknown, answer: { response?: unknown; error?: unknown }): void {
    const entry = typeof id === 'number' ? this.waiting.get(id) : undefined
    if (!entry) return
    this.waiting.delete(id as number)
    if (answer.error !== undefined) entry.reject(new Error(safeText(answer.error)))
    else entry.resolve(answer.response as SandboxResponse)
  }
}

/** An async function of the script parameters around `code`, or throws the compile error. */
const AsyncFunction = Object.getPrototypeOf(async () => {}).constructor as new (...args: string[]) => (...values: unknown[]) => Promise<unknown>

const isPolicyBlock = (text: string) => /unsafe-eval|content security policy|evalerror/i.test(text)

/**
 * Runs `scripts` for `ctx` and returns the phase's result; never throws. `report` gets each
 * change as it happens; `requests` carries the script requests to the page.
 */
export async function runPhase(
  scripts: readonly ScriptSource[],
  ctx: ScriptContext,
  requests: ScriptRequests,
  report: (progress: PhaseProgress) => void,
): Promise<ScriptResult> {
  const state = new PhaseState(ctx, report)
  /** Tests and script requests not waited for yet; each never fails. */
  let outstanding: Array<Promise<unknown>> = []
  const api = createPhaseApi(ctx, {
    console: scriptConsole(state),
    // The page hears of the lines logged so far before the request, which it may cancel.
    sendRequest: (request) => (state.reportLogs(), requests.send(request)),
    track: (work) => void outstanding.push(work),
    currentSource: () => state.source,
    logError: (source, text) => state.log('error', () => text, source),
  })

  for (const script of scripts) {
    if (script.code.trim() === '') continue
    state.source = script.source
    let fn: (...values: unknown[]) => Promise<unknown>
    try {
      // The code sits in a block of its own, so a script may declare a name that is also a
      // parameter (`const CryptoJS = require('crypto-js')`, common in shared scripts) instead of
      // failing to compile.
      fn = new AsyncFunction(...SCRIPT_PARAMETER_NAMES, `{\n${script.code}\n}`)
    } catch (e) {
      const text = thrownText(e)
      state.error = isPolicyBlock(text) ? blockedByPolicy : `${script.source}: ${text}`
      break
    }
    try {
      await fn(...api.params)
    } catch (e) {
      state.error = `${script.source}: ${thrownText(e)}`
      break
    }
  }

  for (let pass = 0; pass < maxSettlePasses && outstanding.length > 0; pass++) {
    const now = outstanding
    outstanding = []
    await Promise.all(now)
  }

  state.close()
  const outcome = api.finish()
  const { error, ...rest } = outcome
  const result: ScriptResult = { ...rest, logs: state.allLogs() }
  const first = state.error ?? error
  if (first !== undefined) result.error = first
  return result
}
