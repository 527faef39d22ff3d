// The script API of one phase: the values of the 17 script parameters, built from the phase's
// context, and what the scripts did with them, read back once they have run.
import { lodash } from './lodash'
import { cryptoJs } from './crypto-js'
import { expect } from './chai'
import { thrownText } from './format'
import { requireModule } from './modules'
import { PropertyList } from './property-list'
import { EnvironmentScope, IterationData, MergedVariables, textBag, VariableScope } from './scopes'
import { ScriptRequest } from './script-request'
import { ScriptResponse } from './script-response'
import type { PhaseOutcome, SandboxResponse, ScopeChanges, ScriptContext, TestResult } from './types'

export type { PhaseOutcome, ScriptContext, ScriptResult, TestResult, VariableChanges, ScriptLog } from './types'
export { thrownText, formatLogArgs, formatLogValue } from './format'
export { requireModule } from './modules'

/** What the worker lends the API for one phase. */
export interface PhaseIo {
  /** The worker's console capture object (parameter 4). */
  console: unknown
  /** Posts "send" to the host; settles with the sandbox response or fails with its error text. */
  sendRequest(request: unknown): Promise<unknown>
  /** Work the phase must wait for (async tests, script requests); never fails. */
  track(work: Promise<unknown>): void
  /** Label of the script now running. */
  currentSource(): string
  /** Logs an error line under the label of the script `source`, which need not be running now. */
  logError(source: string, text: string): void
}

/** The API of one phase. */
export interface PhaseApi {
  /** The 17 values, in the order of `SCRIPT_PARAMETER_NAMES`. */
  params: unknown[]
  /** What the scripts did, read once they and their outstanding work have finished. */
  finish(): PhaseOutcome
}

/** The names of the script parameters: every script is the body of an async function of these. */
export const SCRIPT_PARAMETER_NAMES: readonly string[] = [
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
]

const isThenable = (v: unknown): v is PromiseLike<unknown> =>
  (typeof v === 'object' || typeof v === 'function') && v !== null && typeof (v as { then?: unknown }).then === 'function'

const noop = () => {}

/** The argument of `pm.sendRequest` as plain data for the host: a text stays; of an object, a
 * `url` that is not text becomes its text form and a header list its items. */
export function plainScriptRequest(request: unknown): unknown {
  if (typeof request !== 'object' || request === null) return request
  const copy: Record<string, unknown> = { ...(request as Record<string, unknown>) }
  if (copy.url !== undefined && typeof copy.url !== 'string') copy.url = String(copy.url)
  if (copy.header instanceof PropertyList) copy.header = copy.header.all()
  return JSON.parse(JSON.stringify(copy)) as unknown
}

/** Builds the API of one phase over its context. */
export function createPhaseApi(ctx: ScriptContext, io: PhaseIo): PhaseApi {
  const post = ctx.phase === 'post'
  const warn = (text: string) => (io.console as { warn?: (t: string) => void }).warn?.(text)
  const { vars } = ctx
  const changes = (): ScopeChanges => ({
    globals: structuredClone(globals.changes),
    collection: structuredClone(collection.changes),
    environment: structuredClone(environment.changes),
  })
  const globals = new VariableScope(vars.globals, 'globals', true, warn)
  const collection = new VariableScope(vars.collection, 'collection', true, warn)
  const environment = new EnvironmentScope(vars.environment, vars.environmentName, warn)
  const data = vars.data ?? {}
  const variables = new MergedVariables(textBag(vars.local), data, environment, collection, globals)
  const request = new ScriptRequest(ctx.request)
  const requestText = JSON.stringify(request.toJSON())
  const response = post && ctx.response ? new ScriptResponse(ctx.response) : undefined

  const tests: TestResult[] = []
  const legacyTests: Record<string, unknown> = {}
  let next: { value: string | null } | undefined
  let skipped = false

  function test(name: unknown, fn?: unknown): void {
    if (typeof fn !== 'function') {
      tests.push({ name: String(name), passed: false, skipped: true })
      return
    }
    const result: TestResult = { name: String(name), passed: true }
    tests.push(result)
    const fail = (e: unknown) => {
      result.passed = false
      result.error = thrownText(e)
    }
    if (fn.length > 0) {
      let complete = noop
      io.track(new Promise<void>((resolve) => (complete = resolve)))
      // The callback fails the test only with a truthy value; a throw or a failed promise fails
      // it whatever was thrown.
      const done = (err?: unknown) => {
        if (err) fail(err)
        complete()
      }
      const failed = (e: unknown) => {
        fail(e)
        complete()
      }
      try {
        const returned: unknown = fn(done)
        if (isThenable(returned)) returned.then(undefined, failed)
      } catch (e) {
        failed(e)
      }
      return
    }
    try {
      const returned: unknown = fn()
      if (isThenable(returned)) io.track(Promise.resolve(returned).then(noop, fail))
    } catch (e) {
      fail(e)
    }
  }
  test.skip = (name: unknown) => {
    tests.push({ name: String(name), passed: false, skipped: true })
  }

  function sendRequest(req: unknown, callback?: unknown): Promise<ScriptResponse | null> {
    // The callback usually runs after its script has returned, even after later scripts began:
    // an error it throws is logged under the script that made the request. It fails the
    // returned promise too, so a script that waits for the request stops there.
    const source = io.currentSource()
    const call = (err: unknown, res: ScriptResponse | null) => {
      try {
        ;(callback as (err: unknown, res: ScriptResponse | null) => unknown)(err, res)
      } catch (e) {
        io.logError(source, `Error in the pm.sendRequest callback: ${thrownText(e)}`)
        throw e
      }
    }
    const answer = Promise.resolve()
      .then(() => io.sendRequest(plainScriptRequest(req)))
      .then(
        (r) => new ScriptResponse(r as SandboxResponse),
        (e: unknown) => {
          throw new Error(typeof e === 'string' ? e : e instanceof Error ? e.message : String(e))
        },
      )
    const settled =
      typeof callback === 'function'
        ? answer.then(
            (r) => {
              call(null, r)
              return r
            },
            (e: unknown) => {
              call(e, null)
              return null
            },
          )
        : answer
    io.track(settled.then(noop, noop))
    return settled
  }

  const setNextRequest = (value: unknown) => {
    next = { value: value === null ? null : String(value) }
  }
  const execution = {
    setNextRequest,
    skipRequest: () => {
      if (!post) skipped = true
    },
    location: Object.assign([ctx.info.requestName], { current: ctx.info.requestName }),
  }

  const pm: Record<string, unknown> = {
    info: { ...ctx.info, eventName: post ? 'test' : 'prerequest' },
    globals,
    collectionVariables: collection,
    environment,
    variables,
    iterationData: new IterationData(data),
    request,
    cookies: response ? response.cookies : new PropertyList(),
    test,
    expect,
    sendRequest,
    execution,
    require: requireModule,
  }
  if (response) pm.response = response

  const postman = {
    setNextRequest,
    setEnvironmentVariable: (name: string, value?: unknown) => environment.set(name, value),
    getEnvironmentVariable: (name: string) => environment.get(name),
    clearEnvironmentVariable: (name: string) => environment.unset(name),
    clearEnvironmentVariables: () => environment.clear(),
    setGlobalVariable: (name: string, value?: unknown) => globals.set(name, value),
    getGlobalVariable: (name: string) => globals.get(name),
    clearGlobalVariable: (name: string) => globals.unset(name),
    clearGlobalVariables: () => globals.clear(),
    getResponseHeader: (name: string) => response?.headers.get(name),
  }

  const raw = ctx.response
  const params: unknown[] = [
    pm,
    pm,
    postman,
    io.console,
    requireModule,
    legacyTests,
    raw?.body,
    raw ? { code: raw.code, name: raw.status, detail: raw.status } : undefined,
    raw ? Object.fromEntries(raw.headers.map(([name, value]) => [name, value])) : undefined,
    raw?.responseTime,
    { ...(vars.environment ?? {}) },
    { ...vars.globals },
    structuredClone(data),
    ctx.info.iteration,
    {
      url: ctx.request.url,
      method: ctx.request.method,
      headers: Object.fromEntries(ctx.request.headers.filter((h) => !h.disabled).map((h) => [h.key, h.value])),
      data: ctx.request.body?.raw ?? '',
    },
    lodash,
    cryptoJs,
  ]

  return {
    params,
    finish(): PhaseOutcome {
      const outcome: PhaseOutcome = {
        changes: changes(),
        local: { ...variables.local },
        requestChanged: false,
        tests: tests.map((t) => ({ ...t })),
      }
      // A script can leave the tests object or the request object in a state that cannot be
      // read (a throwing getter, a URL without a text form); what was read before still counts.
      try {
        for (const name of Object.keys(legacyTests)) outcome.tests.push({ name, passed: Boolean(legacyTests[name]) })
      } catch (e) {
        outcome.error = `tests: ${thrownText(e)}`
      }
      let serialised = ctx.request
      try {
        serialised = request.toJSON()
        outcome.requestChanged = JSON.stringify(serialised) !== requestText
      } catch (e) {
        outcome.error ??= `Request: ${thrownText(e)}`
      }
      if (!post) outcome.request = serialised
      if (next) outcome.nextRequest = next.value
      if (skipped) outcome.skipped = true
      return outcome
    },
  }
}
