// The script host for tests: the real host's calls, with the running of a phase handed in, so a
// test decides what each phase's scripts did without a sandbox worker.
import type { HttpResponse } from '../api/wire'
import { emptyResult } from '../scripts/context'
import { createScriptHost } from '../scripts/host'
import type { ScriptContext, ScriptHost, ScriptResult, ScriptSource } from '../send/script-host'

export { writeBackChanges } from '../scripts/write-back'

/** What a phase gives back: the test's answer, laid over the empty result of that phase. */
export type PhaseAnswer = (scripts: ScriptSource[], ctx: ScriptContext, signal?: AbortSignal) => Partial<ScriptResult> | Promise<Partial<ScriptResult>>

/** The host with `answer` in place of running scripts; `phases` logs each phase that ran. */
export function fakeScriptHost(answer: PhaseAnswer = () => ({})) {
  const phases: Array<{ phase: string; sources: string[]; ctx: ScriptContext }> = []
  const real = createScriptHost({
    createWorker: () => {
      throw new Error('a fake host starts no worker')
    },
    send: async () => {
      throw new Error('a fake host sends no script request')
    },
  })
  const scripts: ScriptHost = {
    ...real,
    runScripts: async (list, ctx, options) => {
      phases.push({ phase: ctx.phase, sources: list.map((s) => s.source), ctx })
      return { ...emptyResult(ctx.vars.local), ...(await answer([...list], ctx, options.signal)) }
    },
  }
  return { scripts, phases }
}

/** A finished response of `status` with a text body. */
export function textResponse(status = 200, bodyText = 'ok', fields: Partial<HttpResponse> = {}): HttpResponse {
  return {
    status,
    statusText: status === 200 ? 'OK' : '',
    httpVersion: 'HTTP/1.1',
    url: 'http://127.0.0.1/',
    headers: [['content-type', 'text/plain']],
    requestHeaders: [],
    bodyText,
    bodyBase64: null,
    contentType: 'text/plain',
    size: bodyText.length,
    headersSize: 30,
    truncated: false,
    timeMs: 1.5,
    ttfbMs: 1,
    redirects: [],
    remoteAddr: '127.0.0.1:80', viaProxy: false,
    ...fields,
  }
}
