// Runs scripts over the script API the way the sandbox worker does, in the test's own thread:
// each script the body of an async function of the 17 parameter names, one after another, then
// the outstanding tests and requests, then the result.
import { SCRIPT_PARAMETER_NAMES, createPhaseApi, errorText, formatLogValue } from '../sandbox/api'
import type { ScriptContext, ScriptLog, ScriptResult } from '../sandbox/api/types'

/** Answers one `pm.sendRequest` as the host would: a sandbox response, or a failure. */
export type ScriptSender = (request: unknown) => Promise<unknown>

const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor as new (
  ...args: string[]
) => (...params: unknown[]) => Promise<unknown>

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

/** Runs the scripts of one phase; a sender serves `pm.sendRequest` (without one every request
 * fails). */
export async function runPhase(
  scripts: ReadonlyArray<{ source: string; code: string }>,
  ctx: ScriptContext,
  send: ScriptSender = () => Promise.reject('No sender in this test'),
): Promise<ScriptResult> {
  const logs: ScriptLog[] = []
  let source = ''
  const write =
    (level: ScriptLog['level']) =>
    (...args: unknown[]) =>
      logs.push({ level, phase: ctx.phase, source, text: args.map(formatLogValue).join(' ') })
  const console = { log: write('log'), info: write('info'), warn: write('warn'), error: write('error'), debug: write('debug') }
  let outstanding: Array<Promise<unknown>> = []
  const api = createPhaseApi(ctx, {
    console,
    sendRequest: send,
    track: (work) => void outstanding.push(work),
    currentSource: () => source,
  })
  let error: string | undefined
  for (const script of scripts) {
    if (script.code.trim() === '') continue
    source = script.source
    let fn: (...params: unknown[]) => Promise<unknown>
    try {
      fn = new AsyncFunction(...SCRIPT_PARAMETER_NAMES, script.code)
    } catch (e) {
      error = `${script.source}: ${errorText(e)}`
      break
    }
    try {
      await fn(...api.params)
    } catch (e) {
      error = `${script.source}: ${errorText(e)}`
      break
    }
  }
  for (let pass = 0; pass < 50 && outstanding.length > 0; pass++) {
    const now = outstanding
    outstanding = []
    await Promise.all(now)
  }
  const outcome = api.finish()
  return { ...outcome, logs, ...(error === undefined ? {} : { error }) }
}
