// The script API: the values a script is called with.
//
// This module is the one seam between the phase runner (phase.ts, which owns the worker's
// messages, compiling and running the scripts, settling their outstanding work and building
// the phase's result) and what scripts see. The runner calls, once per phase:
//   1. `loadScriptLibraries()`: the assertion, cryptography and utility libraries that
//      `require` and the parameters hand out;
//   2. `createScriptApi(runtime)`: given the phase's `PhaseRuntime` (its context, its state
//      with the variable scopes, logs, tests and run-control choices, the console capture,
//      `require`, and `sendRequest`, which goes through the page), it returns the values of
//      `scriptParameterNames` in that order and the phase's request object;
//   3. after the scripts have run and settled, `api.request.toJSON()`, the request as the
//      scripts left it, compared with its form before the first script.
// Changes, local variables, tests, logs, the next-request choice and the skip flag are read
// from `runtime.state`, never from the API objects, so the API may grow without the runner or
// the page changing.
import type { SandboxRequest, SandboxResponse, ScriptContext } from '../scripts/records'
import { safeText, variableText } from '../scripts/text'
import type { ScriptConsole } from './console-capture'
import { errorText } from './format'
import type { ScriptLibraries } from './modules'
import type { PhaseState } from './phase-state'
import { PropertyList, ScriptRequest } from './script-request'

/** The parameters of every script, in this order. */
export const scriptParameterNames = [
  'pm',
  'insomnia',
  'postman',
  'console',
  'require',
  'tests',
  'responseBody',
  'responseCode',
  'responseHeaders',
  'responseTime',
  'environment',
  'globals',
  'data',
  'iteration',
  'request',
  '_',
  'CryptoJS',
] as const

/** What the phase runner gives the script API. */
export interface PhaseRuntime {
  ctx: ScriptContext
  state: PhaseState
  console: ScriptConsole
  require: (name: unknown) => unknown
  libraries: ScriptLibraries
  /** Sends a script request through the page; fails with an `Error` holding the page's text.
   * The phase waits for it before it ends, awaited or not. */
  sendRequest: (request: unknown) => Promise<SandboxResponse>
}

/** What the script API gives the phase runner. */
export interface ScriptApi {
  /** The values of `scriptParameterNames`, in that order. */
  parameters: unknown[]
  /** The request object of the phase; `toJSON` is its serialised form. */
  request: { toJSON(): SandboxRequest }
}

/** The script libraries. Loaded per phase, as the worker lives for one phase only. */
export async function loadScriptLibraries(): Promise<ScriptLibraries> {
  return { chai: undefined, 'crypto-js': undefined, lodash: undefined }
}

/** A response as scripts use it. */
function scriptResponse(r: SandboxResponse) {
  return {
    __isPmResponse: true,
    code: r.code,
    status: r.status,
    headers: new PropertyList(
      r.headers.map(([key, value]) => ({ key, value })),
      true,
    ),
    responseTime: r.responseTime,
    responseSize: r.responseSize,
    body: r.body,
    text: () => r.body,
    json: () => {
      try {
        return JSON.parse(r.body)
      } catch (e) {
        throw new Error(`Response body is not valid JSON: ${errorText(e).replace(/^SyntaxError: /, '')}`)
      }
    },
    reason: () => r.status,
  }
}

/** The values a script is called with, for one phase. */
export async function createScriptApi(runtime: PhaseRuntime): Promise<ScriptApi> {
  const { ctx, state } = runtime
  const request = new ScriptRequest(ctx.request)
  const response = ctx.response ? scriptResponse(ctx.response) : undefined
  const { globals, collection, environment } = state.scopes
  const data = ctx.vars.data ?? {}
  const dataText = (name: string) => {
    if (!Object.prototype.hasOwnProperty.call(data, name)) return undefined
    const v = data[name]
    return typeof v === 'string' ? v : variableText(v)
  }

  const variables = {
    get: (name: unknown) => {
      const key = safeText(name)
      return state.getLocal(key) ?? dataText(key) ?? environment.get(key) ?? collection.get(key) ?? globals.get(key)
    },
    has: (name: unknown) => variables.get(name) !== undefined,
    set: (name: unknown, value?: unknown) => state.setLocal(safeText(name), variableText(value)),
    unset: (name: unknown) => state.unsetLocal(safeText(name)),
    toObject: () => {
      const out: Record<string, string> = { ...globals.toObject(), ...collection.toObject(), ...environment.toObject() }
      for (const name of Object.keys(data)) out[name] = dataText(name) ?? ''
      return { ...out, ...state.local() }
    },
  }

  const test = (name: unknown, fn?: unknown) => {
    const label = safeText(name)
    if (typeof fn !== 'function') return void state.addTest({ name: label, passed: false, skipped: true })
    const at = state.addTest({ name: label, passed: true })
    const fail = (e: unknown) => state.updateTest(at, { name: label, passed: false, error: errorText(e) })
    const isThenable = (v: unknown): v is PromiseLike<unknown> => v !== null && typeof v === 'object' && typeof (v as { then?: unknown }).then === 'function'
    if (fn.length > 0) {
      state.completions.push(
        new Promise<void>((done) => {
          const complete = (err?: unknown) => {
            if (err) fail(err)
            done()
          }
          try {
            const r = fn(complete)
            if (isThenable(r)) r.then(undefined, (e) => complete(e || new Error('failed')))
          } catch (e) {
            complete(e || new Error('failed'))
          }
        }),
      )
      return
    }
    try {
      const r = fn()
      if (isThenable(r)) state.completions.push(Promise.resolve(r).then(undefined, fail))
    } catch (e) {
      fail(e)
    }
  }
  test.skip = (name: unknown) => void state.addTest({ name: safeText(name), passed: false, skipped: true })

  /** A copy of a script's request as plain data: URL objects as text, lists as their items. */
  const plainRequest = (req: unknown): unknown => (typeof req === 'string' ? req : JSON.parse(JSON.stringify(req ?? {})))

  const sendRequest = (req: unknown, callback?: (err: unknown, res: unknown) => void) => {
    const sent = runtime.sendRequest(plainRequest(req)).then(scriptResponse)
    if (typeof callback !== 'function') return sent
    return sent.then(
      (res) => {
        callback(null, res)
        return res
      },
      (err) => {
        callback(err, null)
        return null
      },
    )
  }

  const execution = {
    setNextRequest: (value: unknown) => {
      state.nextRequest = value === null ? null : safeText(value)
    },
    skipRequest: () => {
      if (ctx.phase === 'pre') state.skipped = true
    },
    location: Object.assign([ctx.info.requestName], { current: ctx.info.requestName }),
  }

  const pm: Record<string, unknown> = {
    info: { ...ctx.info, eventName: ctx.phase === 'pre' ? 'prerequest' : 'test' },
    globals,
    collectionVariables: collection,
    environment: Object.assign(environment, { name: ctx.vars.environmentName }),
    variables,
    iterationData: {
      get: (name: unknown) => data[safeText(name)],
      has: (name: unknown) => Object.prototype.hasOwnProperty.call(data, safeText(name)),
      toObject: () => ({ ...data }),
      toJSON: () => ({ ...data }),
      unset: () => {},
    },
    request,
    cookies: new PropertyList(),
    test,
    sendRequest,
    execution,
    require: runtime.require,
  }
  if (response) pm.response = response

  const postman = {
    setNextRequest: execution.setNextRequest,
    setEnvironmentVariable: (n: unknown, v?: unknown) => environment.set(n, v),
    getEnvironmentVariable: (n: unknown) => environment.get(n),
    clearEnvironmentVariable: (n: unknown) => environment.unset(n),
    clearEnvironmentVariables: () => environment.clear(),
    setGlobalVariable: (n: unknown, v?: unknown) => globals.set(n, v),
    getGlobalVariable: (n: unknown) => globals.get(n),
    clearGlobalVariable: (n: unknown) => globals.unset(n),
    clearGlobalVariables: () => globals.clear(),
    getResponseHeader: (n: unknown) => response?.headers.get(n),
  }

  const r = ctx.response
  const parameters = [
    pm,
    pm,
    postman,
    runtime.console,
    runtime.require,
    state.legacyTests,
    r?.body,
    r ? { code: r.code, name: r.status, detail: r.status } : undefined,
    r ? Object.fromEntries(r.headers) : undefined,
    r?.responseTime,
    environment.toObject(),
    globals.toObject(),
    data,
    ctx.info.iteration,
    { url: ctx.request.url, method: ctx.request.method, headers: request.getHeaders(), data: ctx.request.body.raw },
    runtime.libraries.lodash,
    runtime.libraries['crypto-js'],
  ]
  return { parameters, request }
}
