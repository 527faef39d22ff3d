// The script host for tests: the host's own calls, with the running of a phase handed in, so a
// test decides what each phase's scripts did without a sandbox worker.
import type { HttpResponse } from '../api/wire'
import * as host from '../scripts'
import type { ScriptContext, ScriptHost, ScriptResult, ScriptSource } from '../send/script-host'

/** What a phase gives back: the test's answer, laid over the empty result of that phase. */
export type PhaseAnswer = (scripts: ScriptSource[], ctx: ScriptContext, signal?: AbortSignal) => Partial<ScriptResult> | Promise<Partial<ScriptResult>>

/** The host with `answer` in place of running scripts; `phases` logs each phase that ran. */
export function fakeScriptHost(answer: PhaseAnswer = () => ({})) {
  const phases: Array<{ phase: string; sources: string[]; ctx: ScriptContext }> = []
  const scripts: ScriptHost = {
    collectScripts: host.collectScripts,
    scriptVariables: host.scriptVariables,
    toScriptRequest: host.toScriptRequest,
    toScriptResponse: host.toScriptResponse,
    hasChanges: host.hasChanges,
    writeBackChanges: host.writeBackChanges,
    fromScriptRequest: host.fromScriptRequest,
    runScripts: async (list, ctx, options) => {
      phases.push({ phase: ctx.phase, sources: list.map((s) => s.source), ctx })
      const empty = await host.runScripts([], ctx, options)
      return { ...empty, ...(await answer(list, ctx, options.signal)) }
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
    remoteAddr: '127.0.0.1:80',
    ...fields,
  }
}
