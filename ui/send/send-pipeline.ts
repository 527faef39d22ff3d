// The one road from a request draft to a response: pre-request scripts, OAuth 2.0 token
// renewal, preparation, the native send, post-response scripts. It knows nothing of tabs: the
// caller hands in the workspace hooks, and the native commands and the script host as
// dependencies, so the store, a collection run and tests all plug in their own.
import { cancelledText, failureKind, type FailureKind } from '../api/failure'
import type { ArrivingResponse, HttpResponse, SendRequest } from '../api/wire'
import { errorText } from '../model/errors'
import { nextTurn } from '../model/turns'
import type { Auth, Request, Workspace } from '../model/records'
import type { Settings } from '../model/settings'
import { buildVariableMap } from '../model/variables'
import { autoRefreshToken, oauth2Of, withOAuth2, type OAuthRoads } from './oauth2'
import { ancestorsOf, effectiveAuth, prepareRequest, toSendRequest, type PreparedRequest } from './prepare'
import type { SandboxRequest, ScopeChanges, ScriptContext, ScriptHost, ScriptLog, ScriptResult, TestResult } from './script-host'

/** What to send. */
export interface PipelineInput {
  draft: Request
  /** The saved request's id; null for a scratch tab. */
  requestId: string | null
  collectionId: string | null
  /** The id given to `send_request`; fresh for every send. */
  sendId: string
  /** A collection run's data row for this iteration. */
  data?: Record<string, unknown>
  /** Script-local values carried in. */
  local?: Record<string, string>
  /** From 0; 0 outside a run. */
  iteration?: number
  /** 1 outside a run. */
  iterationCount?: number
}

/** How the pipeline reads and writes the world around the send. */
export interface PipelineHooks {
  getWorkspace: () => Workspace
  /** Writes a script phase's variable changes into the workspace of this moment (the store's
   * `applyScriptChanges`: the same rules, and the same notice when environment changes find
   * no active environment). Called only when something changed. */
  applyScriptChanges: (collectionId: string | null, changes: ScopeChanges) => void
  /** Stores an auth whose tokens were renewed; `ownerId` names the folder or collection whose
   * auth was used, null the request's own. */
  saveAuth: (ownerId: string | null, auth: Auth) => void
  settings: Settings
  /** For the User-Agent. */
  appVersion: string
  signal: AbortSignal
  /** Called right before `send_request`, with the pre-request logs so far (a copy). */
  onSend?: (prepared: PreparedRequest, draft: Request, logs: ScriptLog[]) => void
  /** Called when a long body's start has come while its rest is still on its way (the
   * response then goes on to the post-response scripts once whole). */
  onArriving?: (early: ArrivingResponse) => void
}

/** The native commands and the script host the pipeline calls. */
export interface PipelineDeps {
  /** Fails as cancelled once `signal` fires, also while a long answer is still being taken in
   * after the native side has answered (where `cancel` no longer finds the send). */
  send: (req: SendRequest, onArriving?: (early: ArrivingResponse) => void, signal?: AbortSignal) => Promise<HttpResponse>
  /** `cancel_request`: the native side also remembers a cancel that reaches it before the send. */
  cancel: (id: string) => Promise<unknown>
  /** `oauth_authorize`, for token renewal. */
  authorize: OAuthRoads['authorize']
  scripts: ScriptHost
}

/** The scripts' part of an outcome; the optional keys are there only when set. */
export interface ScriptsReport {
  tests: TestResult[]
  logs: ScriptLog[]
  preError?: string
  postError?: string
  nextRequest?: string | null
  skipped?: true
}

/** How a send ended. */
export interface SendOutcome {
  state: 'done' | 'error' | 'cancelled' | 'skipped'
  /** State "done" only. */
  response?: HttpResponse
  /** States "error" and "cancelled". */
  error?: string
  /** With `error`: what callers branch on, never the text. */
  errorKind?: FailureKind
  /** With `error`: what stopped the request before it went out, a pre-request script's failure
   * or its token's renewal. */
  stoppedBy?: 'script' | 'oauth'
  /** With `error`: false when the request never went to the engine (it could not be prepared,
   * or something before it failed), so it used no proxy; left out once it went (the engine's
   * trace then tells). */
  viaProxy?: false
  /** The draft as sent: after a pre-request script's changes and a renewed token of its own auth. */
  draft: Request
  scripts: ScriptsReport
  /** The script-local values after the last phase that ran. */
  local: Record<string, string>
}

/** A data value as text: a text as it is, null or nothing as empty, anything else as JSON. */
export function dataValueText(value: unknown): string {
  if (typeof value === 'string') return value
  if (value === null || value === undefined) return ''
  return JSON.stringify(value)
}

/** Sends a draft. Never fails: every failure becomes the outcome's state. */
export async function sendPipeline(input: PipelineInput, hooks: PipelineHooks, deps: PipelineDeps): Promise<SendOutcome> {
  const host = deps.scripts
  const { signal, settings } = hooks
  let draft = input.draft
  let local: Record<string, string> = { ...input.local }
  const logs: ScriptLog[] = []
  const tests: TestResult[] = []
  let nextRequest: { value: string | null } | null = null
  const info = {
    requestName: input.draft.name,
    requestId: input.requestId ?? input.draft.id,
    iteration: input.iteration ?? 0,
    iterationCount: input.iterationCount ?? 1,
  }

  const report = (extra: Partial<ScriptsReport> = {}, withNext = true): ScriptsReport => ({
    tests: [...tests],
    logs: [...logs],
    ...(withNext && nextRequest ? { nextRequest: nextRequest.value } : {}),
    ...extra,
  })
  type Ending = { error?: string; kind?: FailureKind; stoppedBy?: SendOutcome['stoppedBy']; response?: HttpResponse; scripts?: ScriptsReport }
  let wentOut = false
  const end = (state: SendOutcome['state'], o: Ending): SendOutcome => ({
    state,
    ...(o.response ? { response: o.response } : {}),
    ...(o.error !== undefined ? { error: o.error, errorKind: o.kind ?? 'failed' } : {}),
    ...(state === 'error' && !wentOut ? { viaProxy: false as const } : {}),
    ...(o.error !== undefined && o.stoppedBy ? { stoppedBy: o.stoppedBy } : {}),
    draft,
    scripts: o.scripts ?? report(),
    local,
  })

  const placeOf = () => {
    const workspace = hooks.getWorkspace()
    const ancestors = ancestorsOf(workspace, input.requestId, input.collectionId)
    const collection = ancestors[0]?.kind === 'collection' ? ancestors[0] : null
    return { workspace, ancestors, collection }
  }

  /** One phase: null when no script applies; else its result, whose changes, local values
   * and next-request choice are already taken over, and the request the phase was given. */
  const runPhase = async (phase: 'pre' | 'post', response?: HttpResponse): Promise<{ result: ScriptResult; given: SandboxRequest } | null> => {
    const { workspace, ancestors, collection } = placeOf()
    const scripts = host.collectScripts(ancestors, draft, phase)
    if (scripts.length === 0) return null
    const ctx: ScriptContext = {
      phase,
      info,
      vars: { ...host.scriptVariables(workspace, collection), data: input.data ?? {}, local },
      request: host.toScriptRequest(draft),
      ...(response ? { response: host.toScriptResponse(response) } : {}),
    }
    // A cancel that came before the phase: the host would only hear of one that comes after.
    const result: ScriptResult = signal.aborted
      ? {
          changes: { globals: noChange(), collection: noChange(), environment: noChange() },
          local,
          requestChanged: false,
          tests: [],
          logs: [],
          error: 'Cancelled',
          stopped: 'cancelled',
        }
      : await host.runScripts(scripts, ctx, { settings, signal })
    logs.push(...result.logs)
    if (phase === 'post') tests.push(...result.tests)
    if (host.hasChanges(result.changes)) hooks.applyScriptChanges(input.collectionId, result.changes)
    local = { ...result.local }
    if ('nextRequest' in result) nextRequest = { value: result.nextRequest ?? null }
    return { result, given: ctx.request }
  }

  try {
    const prePhase = await runPhase('pre')
    const pre = prePhase?.result
    if (pre?.stopped === 'cancelled')
      return end('cancelled', { error: cancelledText, kind: 'cancelled', scripts: report({ preError: pre.error ?? 'Cancelled' }) })
    if (pre?.error !== undefined)
      return end('error', {
        error: `Pre-request script: ${pre.error}`,
        kind: pre.stopped ?? 'failed',
        stoppedBy: 'script',
        scripts: report({ preError: pre.error }),
      })
    if (pre?.skipped) return end('skipped', { scripts: report({ skipped: true }) })
    if (prePhase && pre?.requestChanged && pre.request) draft = host.fromScriptRequest(draft, prePhase.given, pre.request)

    const extra: Record<string, string> = {}
    for (const [name, value] of Object.entries(input.data ?? {})) extra[name] = dataValueText(value)
    Object.assign(extra, local)

    const { workspace, ancestors, collection } = placeOf()
    const effective = effectiveAuth(draft, ancestors)
    if (effective.auth.type === 'oauth2') {
      try {
        const vars = buildVariableMap(workspace, collection)
        for (const [name, value] of Object.entries(extra)) vars.set(name, value)
        const tokens = await autoRefreshToken(oauth2Of(effective.auth), vars, settings, { send: deps.send, authorize: deps.authorize })
        if (tokens) {
          const renewed = withOAuth2(effective.auth, tokens)
          hooks.saveAuth(effective.ownerId, renewed)
          if (effective.ownerId === null) draft = { ...draft, auth: renewed }
        }
      } catch (e) {
        return end('error', { error: `OAuth 2.0: ${errorText(e)}`, kind: failureKind(e), stoppedBy: 'oauth' })
      }
    }

    const prepared = await prepareRequest(draft, hooks.getWorkspace(), settings, input.requestId, input.collectionId, hooks.appVersion, extra)
    if (!prepared.ok) return end('error', { error: prepared.error })

    if (signal.aborted) return end('cancelled', { error: cancelledText, kind: 'cancelled', scripts: report({}, false) })
    hooks.onSend?.(prepared.request, draft, [...logs])

    let response: HttpResponse
    // A cancel from here on goes to the native side, which also stops a send it has not
    // registered yet when the cancel gets there first.
    const passOn = () => void deps.cancel(input.sendId).catch(() => {})
    signal.addEventListener('abort', passOn, { once: true })
    let arrived = false
    try {
      if (signal.aborted) passOn()
      wentOut = true
      const onArriving = (early: ArrivingResponse) => {
        arrived = true
        hooks.onArriving?.(early)
      }
      response = await deps.send(toSendRequest(input.sendId, prepared.request, settings), onArriving, signal)
    } catch (e) {
      const kind = failureKind(e)
      return end(kind === 'cancelled' ? 'cancelled' : 'error', { error: errorText(e), kind })
    } finally {
      signal.removeEventListener('abort', passOn)
    }
    // A body that came behind its start was just taken in whole, a task of tens of milliseconds
    // when it is long: what is done with it comes a task later, so the two do not make one.
    if (arrived) {
      await nextTurn()
      if (signal.aborted) return end('cancelled', { error: cancelledText, kind: 'cancelled' })
    }

    const post = (await runPhase('post', response))?.result
    return end('done', { response, scripts: report(post?.error !== undefined ? { postError: post.error } : {}) })
  } catch (e) {
    // A hook or a dependency that throws is a fault of its own; the send still ends.
    return end('error', { error: errorText(e) })
  }
}

const noChange = () => ({ set: {}, unset: [] as string[], cleared: false })
