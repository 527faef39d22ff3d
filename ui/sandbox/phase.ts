// Runs the scripts of one phase inside the worker: builds the phase state and the script API,
// compiles and runs each script in turn, waits for their outstanding work and builds the
// phase's result.
import type { PhaseProgress, SandboxRequest, SandboxResponse, ScriptContext, ScriptResult, ScriptSource, WorkerMessage } from '../scripts/records'
import { safeText } from '../scripts/text'
import { scriptConsole } from './console-capture'
import { errorText } from './format'
import { moduleFunction } from './modules'
import { PhaseState } from './phase-state'
import { createScriptApi, loadScriptLibraries, scriptParameterNames } from './script-api'

/** How many times outstanding tests and script requests are waited for before the phase ends. */
export const maxSettlePasses = 50

/** The error of every phase when the worker may not compile code. */
export const blockedByPolicy = 'Scripts are blocked by this window’s Content Security Policy.'

/** The script requests of one worker: numbered from 1, each waiting for its "sendResult". */
export class ScriptRequests {
  private lastId = 0
  private readonly waiting = new Map<number, { resolve: (r: SandboxResponse) => void; reject: (e: Error) => void }>()
  /** Not yet settled; each held as a promise that never fails. */
  readonly unsettled = new Set<Promise<void>>()

  constructor(private readonly post: (message: WorkerMessage) => void) {}

  send(request: unknown): Promise<SandboxResponse> {
    const id = ++this.lastId
    const answer = new Promise<SandboxResponse>((resolve, reject) => this.waiting.set(id, { resolve, reject }))
    const held: Promise<void> = answer.then(
      () => void this.unsettled.delete(held),
      () => void this.unsettled.delete(held),
    )
    this.unsettled.add(held)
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
  const libraries = await loadScriptLibraries()
  const api = await createScriptApi({
    ctx,
    state,
    console: scriptConsole(state),
    require: moduleFunction(libraries),
    libraries,
    sendRequest: (request) => requests.send(request),
  })
  const before = JSON.stringify(api.request.toJSON())

  for (const script of scripts) {
    if (script.code.trim() === '') continue
    state.source = script.source
    let fn: (...values: unknown[]) => Promise<unknown>
    try {
      fn = new AsyncFunction(...scriptParameterNames, script.code)
    } catch (e) {
      const text = errorText(e)
      state.error = isPolicyBlock(text) ? blockedByPolicy : `${script.source}: ${text}`
      break
    }
    try {
      await fn(...api.parameters)
    } catch (e) {
      state.error = `${script.source}: ${errorText(e)}`
      break
    }
  }

  for (let pass = 0; pass < maxSettlePasses && (state.completions.length > 0 || requests.unsettled.size > 0); pass++) {
    const completions = state.completions.splice(0)
    await Promise.all([...completions.map((c) => c.then(undefined, () => {})), ...requests.unsettled])
  }

  try {
    for (const [name, outcome] of Object.entries(state.legacyTests)) state.addTest({ name, passed: Boolean(outcome) })
  } catch (e) {
    state.error ??= `tests: ${errorText(e)}`
  }

  let request: SandboxRequest = ctx.request
  let requestChanged = false
  try {
    request = api.request.toJSON()
    requestChanged = JSON.stringify(request) !== before
  } catch (e) {
    state.error ??= `Request: ${errorText(e)}`
  }
  const result: ScriptResult = {
    changes: state.changes(),
    local: state.local(),
    requestChanged,
    tests: [...state.tests],
    logs: [...state.logs],
  }
  if (ctx.phase === 'pre') result.request = request
  if (state.error !== undefined) result.error = state.error
  if (state.nextRequest !== undefined) result.nextRequest = state.nextRequest
  if (state.skipped) result.skipped = true
  return result
}
