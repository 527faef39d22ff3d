import { describe, expect, it, vi } from 'vitest'
import { BridgeError, type FailureKind } from '../api/failure'
import type { HttpResponse, SendRequest } from '../api/wire'
import { newAuth, newCollection, newFolder, newRequest, newRow } from '../model/factories'
import type { Auth, Request, Workspace } from '../model/records'
import { defaultSettings } from '../model/settings'
import { fakeScriptHost, textResponse, writeBackChanges, type PhaseAnswer } from '../testing/fake-script-host'
import { withOAuth2 } from './oauth2'
import type { PreparedRequest } from './prepare'
import type { ScopeChanges } from './script-host'
import { dataValueText, sendPipeline, type PipelineDeps, type PipelineHooks } from './send-pipeline'

// Collection "c" (variable host, a pre-request script) holding folder "f" holding request "r".
function world(request: Partial<Request> = {}, collectionScripts: Request['scripts'] = {}) {
  const r = newRequest({ id: 'r', name: 'Get it', url: 'http://{{host}}/path', ...request })
  const f = { ...newFolder('f'), id: 'f', items: [r] }
  const c = { ...newCollection('c'), id: 'c', variables: [newRow('host', 'h.test')], items: [f], scripts: collectionScripts }
  let workspace: Workspace = { version: 1, collections: [c], environments: [], globals: [], activeEnvironmentId: null }
  return {
    draft: r,
    get workspace() {
      return workspace
    },
    applyScriptChanges: (collectionId: string | null, changes: ScopeChanges) => void (workspace = writeBackChanges(workspace, collectionId, changes)),
  }
}

interface RunOptions {
  answer?: PhaseAnswer
  send?: PipelineDeps['send']
  request?: Partial<Request>
  collectionScripts?: Request['scripts']
  input?: { data?: Record<string, unknown>; local?: Record<string, string> }
  hooks?: Partial<PipelineHooks>
}

/** Runs the pipeline for request "r" and answers its outcome with what the fakes saw. */
async function run(o: RunOptions = {}) {
  const w = world(o.request, o.collectionScripts)
  const { scripts, phases } = fakeScriptHost(o.answer)
  const sent: SendRequest[] = []
  const onSend = vi.fn<NonNullable<PipelineHooks['onSend']>>()
  const saveAuth = vi.fn<PipelineHooks['saveAuth']>()
  const deps: PipelineDeps = {
    send: async (req) => {
      sent.push(req)
      return o.send ? o.send(req) : textResponse(200, 'fine')
    },
    cancel: vi.fn(async () => true),
    authorize: async () => {
      throw new Error('no browser here')
    },
    scripts,
  }
  const outcome = await sendPipeline(
    { draft: w.draft, requestId: 'r', collectionId: 'c', sendId: 'send-1', ...o.input },
    {
      getWorkspace: () => w.workspace,
      applyScriptChanges: w.applyScriptChanges,
      saveAuth,
      settings: defaultSettings(),
      appVersion: '9.9',
      signal: new AbortController().signal,
      onSend,
      ...o.hooks,
    },
    deps,
  )
  return { outcome, sent, phases, onSend, saveAuth, deps, workspace: w.workspace }
}

const preOnly = (answer: PhaseAnswer): PhaseAnswer => (list, ctx, signal) => (ctx.phase === 'pre' ? answer(list, ctx, signal) : {})
const log = (phase: 'pre' | 'post', text: string) => ({ level: 'log' as const, phase, source: 'Request', text })

describe('sendPipeline', () => {
  it('without scripts or OAuth 2.0 it prepares and sends at once', async () => {
    const { outcome, sent, phases, onSend } = await run()
    expect(phases).toEqual([])
    expect(sent).toHaveLength(1)
    expect(sent[0]).toMatchObject({ id: 'send-1', method: 'GET', url: 'http://h.test/path' })
    expect(sent[0].headers).toContainEqual(['User-Agent', 'Zembra/9.9'])
    expect(outcome).toMatchObject({ state: 'done', response: { status: 200 }, scripts: { tests: [], logs: [] }, local: {} })
    expect(Object.keys(outcome.scripts)).toEqual(['tests', 'logs'])
    expect(onSend).toHaveBeenCalledOnce()
    expect((onSend.mock.calls[0][0] as PreparedRequest).url).toBe('http://h.test/path')
  })

  it('runs the collection, then the request script, with the scope variables and the local values given', async () => {
    const { phases } = await run({
      request: { scripts: { pre: 'pm.x()', post: '  ' } },
      collectionScripts: { pre: 'pm.y()' },
      input: { local: { l: '1' }, data: { d: 2 } },
    })
    expect(phases.map((p) => [p.phase, p.sources])).toEqual([['pre', ['Collection “c”', 'Request']]])
    expect(phases[0].ctx).toMatchObject({
      info: { requestName: 'Get it', requestId: 'r', iteration: 0, iterationCount: 1 },
      vars: { collection: { host: 'h.test' }, environment: null, data: { d: 2 }, local: { l: '1' } },
      request: { url: 'http://{{host}}/path' },
    })
  })

  it.each([
    ['an error', { error: 'boom' }, { state: 'error', error: 'Pre-request script: boom', errorKind: 'failed', stoppedBy: 'script', scripts: { preError: 'boom' } }],
    // A script's own failure that reads "Cancelled" is still a failure: only the host's stop cancels.
    ['an error reading "Cancelled"', { error: 'Cancelled' }, { state: 'error', error: 'Pre-request script: Cancelled', errorKind: 'failed', scripts: { preError: 'Cancelled' } }],
    ['a cancel', { error: 'Cancelled', stopped: 'cancelled' as const }, { state: 'cancelled', error: 'Request cancelled', errorKind: 'cancelled', scripts: { preError: 'Cancelled' } }],
    ['its time limit', { error: 'Scripts did not finish within 60 seconds and were stopped.', stopped: 'timed-out' as const }, { state: 'error', error: 'Pre-request script: Scripts did not finish within 60 seconds and were stopped.', errorKind: 'timed-out', stoppedBy: 'script' }],
    ['a skip', { skipped: true as const }, { state: 'skipped', scripts: { skipped: true } }],
  ])('a pre-request phase that ends with %s sends nothing and keeps its logs', async (_, result, want) => {
    const { outcome, sent, onSend } = await run({
      request: { scripts: { pre: 'x' } },
      answer: preOnly(() => ({ ...result, logs: [log('pre', 'before')], nextRequest: 'Next', local: { a: '1' } })),
    })
    expect(sent).toEqual([])
    expect(onSend).not.toHaveBeenCalled()
    expect(outcome).toMatchObject({ ...want, local: { a: '1' } })
    expect(outcome.scripts).toMatchObject({ logs: [{ text: 'before' }], nextRequest: 'Next' })
  })

  it('sends the request as a pre-request script changed it, with its variable changes written back', async () => {
    const { outcome, sent, workspace } = await run({
      request: { scripts: { pre: 'x' } },
      answer: preOnly((_, ctx) => ({
        requestChanged: true,
        request: { ...ctx.request, url: 'http://{{host}}/other?q=1' },
        changes: {
          globals: { set: { g: 'v' }, unset: [], cleared: false },
          collection: { set: {}, unset: [], cleared: false },
          environment: { set: {}, unset: [], cleared: false },
        },
        local: { token: 'from-script' },
      })),
    })
    expect(sent[0].url).toBe('http://h.test/other?q=1')
    expect(outcome.draft.url).toBe('http://{{host}}/other?q=1')
    expect(outcome.draft.params.map((p) => [p.key, p.value])).toEqual([['q', '1']])
    expect(workspace.globals.map((g) => [g.key, g.value])).toEqual([['g', 'v']])
    expect(outcome.local).toEqual({ token: 'from-script' })
  })

  it('data values and local values override every scope in preparation', async () => {
    const { sent } = await run({
      request: { url: 'http://{{host}}/{{n}}/{{obj}}' },
      input: { data: { host: 'data.test', n: 7, obj: { a: 1 } }, local: { host: 'local.test' } },
    })
    expect(sent[0].url).toBe('http://local.test/7/{"a":1}')
  })

  it('a post-response script that fails keeps the response; its logs and tests come after the pre ones', async () => {
    const { outcome } = await run({
      request: { scripts: { pre: 'x', post: 'y' } },
      answer: (_, ctx) =>
        ctx.phase === 'pre'
          ? { logs: [log('pre', 'one')], tests: [{ name: 'dropped', passed: true }] }
          : { logs: [log('post', 'two')], tests: [{ name: 'status', passed: false, error: 'no' }], error: 'thrown' },
    })
    expect(outcome.state).toBe('done')
    expect(outcome.response?.status).toBe(200)
    expect(outcome.scripts).toMatchObject({ postError: 'thrown', tests: [{ name: 'status' }] })
    expect(outcome.scripts.logs.map((l) => l.text)).toEqual(['one', 'two'])
  })

  it.each([
    ['the command fails', 'Could not connect to h.test', 'unreachable', 'error'],
    ['the native side cancelled', 'Request cancelled', 'cancelled', 'cancelled'],
    ['the send timed out', 'Request timed out after 5 ms', 'timed-out', 'error'],
    // The kind decides, never the words.
    ['a failure reads "Request cancelled"', 'Request cancelled', 'failed', 'error'],
    ['a failure reads "Skipped"', 'Skipped: a pre-request script called pm.execution.skipRequest()', 'failed', 'error'],
  ] as const)('when %s the outcome carries its text and kind', async (_, text, kind: FailureKind, state) => {
    const { outcome } = await run({
      send: async () => {
        throw new BridgeError(kind, text)
      },
    })
    expect(outcome).toMatchObject({ state, error: text, errorKind: kind })
    expect(outcome).not.toHaveProperty('stoppedBy')
  })

  it('a failure that is no command\'s own is of kind "failed", whatever it reads', async () => {
    const { outcome } = await run({
      send: async () => {
        throw new Error('Request cancelled')
      },
    })
    expect(outcome).toMatchObject({ state: 'error', error: 'Request cancelled', errorKind: 'failed' })
    // It went to the engine: whether it used the proxy is the engine's to say.
    expect(outcome.viaProxy).toBeUndefined()
  })

  it('a preparation failure is the error, and nothing is sent', async () => {
    const { outcome, sent } = await run({
      request: { method: 'POST', body: { ...newRequest().body, mode: 'graphql', graphql: { query: '{a}', variables: '{nope' } } },
    })
    expect(outcome).toMatchObject({ state: 'error', error: 'GraphQL variables are not valid JSON', viaProxy: false })
    expect(sent).toEqual([])
  })

  it('a cancel before the request goes out ends "cancelled" without sending and without the next-request choice', async () => {
    const controller = new AbortController()
    const { outcome, sent, deps } = await run({
      request: { scripts: { pre: 'x' } },
      answer: preOnly(() => {
        controller.abort()
        return { nextRequest: 'Next' }
      }),
      hooks: { signal: controller.signal },
    })
    expect(outcome).toMatchObject({ state: 'cancelled', error: 'Request cancelled' })
    expect(outcome.scripts).not.toHaveProperty('nextRequest')
    expect(sent).toEqual([])
    expect(deps.cancel).not.toHaveBeenCalled()
  })

  it('a cancel that came before a script phase starts does not run the phase', async () => {
    const controller = new AbortController()
    controller.abort()
    const { outcome, phases, sent } = await run({ request: { scripts: { pre: 'x' } }, hooks: { signal: controller.signal } })
    expect(phases).toEqual([])
    expect(sent).toEqual([])
    expect(outcome).toMatchObject({ state: 'cancelled', error: 'Request cancelled', scripts: { preError: 'Cancelled' } })
  })

  it('a hook that throws ends the send as an error instead of leaving it unfinished', async () => {
    const { outcome, sent } = await run({
      hooks: {
        onSend: () => {
          throw new Error('view gone')
        },
      },
    })
    expect(outcome).toMatchObject({ state: 'error', error: 'view gone' })
    expect(sent).toEqual([])
  })

  it('a cancel pressed before the native side registered the send still ends it', async () => {
    // The native side as it is: a cancel for an id it does not know is remembered, and a send
    // registered under a remembered id ends at once.
    const early = new Set<string>()
    const inFlight = new Map<string, (e: Error) => void>()
    let register: (() => void) | null = null
    const controller = new AbortController()
    const w = world()
    const { scripts } = fakeScriptHost()
    const outcome = sendPipeline(
      { draft: w.draft, requestId: 'r', collectionId: 'c', sendId: 'early' },
      {
        getWorkspace: () => w.workspace,
        applyScriptChanges: w.applyScriptChanges,
        saveAuth: () => {},
        settings: defaultSettings(),
        appVersion: '',
        signal: controller.signal,
      },
      {
        send: (req) =>
          new Promise<HttpResponse>((ok, fail) => {
            register = () => {
              if (early.delete(req.id)) return fail(new BridgeError('cancelled', 'Request cancelled'))
              inFlight.set(req.id, fail)
              setTimeout(() => ok(textResponse()), 50)
            }
          }),
        cancel: async (id) => {
          const fail = inFlight.get(id)
          if (fail) fail(new BridgeError('cancelled', 'Request cancelled'))
          else early.add(id)
          return fail !== undefined
        },
        authorize: async () => '',
        scripts,
      },
    )
    await vi.waitFor(() => expect(register).not.toBe(null))
    controller.abort()
    register!()
    expect(await outcome).toMatchObject({ state: 'cancelled', error: 'Request cancelled' })
  })

  it('a body that came behind its start is handed on a task after it was taken in; a cancel in that task ends the send', async () => {
    // All the jobs queued so far, and those they queue, run before the next task.
    const jobsRun = async () => {
      for (let i = 0; i < 1000; i++) await Promise.resolve()
    }
    for (const c of [
      { arriving: false, cancel: false, settledBeforeTask: true, outcome: { state: 'done', response: { bodyText: 'the start and the rest' } } },
      { arriving: true, cancel: false, settledBeforeTask: false, outcome: { state: 'done', response: { bodyText: 'the start and the rest' } } },
      { arriving: true, cancel: true, settledBeforeTask: false, outcome: { state: 'cancelled', error: 'Request cancelled', errorKind: 'cancelled' } },
    ]) {
      const controller = new AbortController()
      const w = world()
      const { scripts } = fakeScriptHost()
      let settled = false
      const outcome = sendPipeline(
        { draft: w.draft, requestId: 'r', collectionId: 'c', sendId: 'long' },
        { getWorkspace: () => w.workspace, applyScriptChanges: w.applyScriptChanges, saveAuth: () => {}, settings: defaultSettings(), appVersion: '', signal: controller.signal },
        {
          send: async (_req, onArriving) => {
            if (c.arriving) onArriving?.({ response: textResponse(200, 'the start'), bodySize: 22 })
            return textResponse(200, 'the start and the rest')
          },
          cancel: async () => true,
          authorize: async () => '',
          scripts,
        },
      ).finally(() => (settled = true))
      await jobsRun()
      expect(settled, JSON.stringify(c)).toBe(c.settledBeforeTask)
      if (c.cancel) controller.abort()
      expect(await outcome, JSON.stringify(c)).toMatchObject(c.outcome)
    }
  })

  describe('OAuth 2.0', () => {
    const expired = (fields: Record<string, unknown> = {}): Auth =>
      withOAuth2(newAuth('oauth2'), {
        grant: 'client_credentials',
        tokenUrl: 'http://{{host}}/token',
        clientId: 'id',
        accessToken: 'old',
        expiresAt: 1,
        ...fields,
      })
    const tokenReply = async (req: SendRequest) =>
      req.url.endsWith('/token')
        ? textResponse(200, JSON.stringify({ access_token: 'fresh', expires_in: 60 }), { contentType: 'application/json' })
        : textResponse(200, 'fine')

    it('renews the request\'s own expired token, stores it and sends with it', async () => {
      const { outcome, sent, saveAuth } = await run({ request: { auth: expired() }, send: tokenReply })
      expect(sent.map((s) => s.url)).toEqual(['http://h.test/token', 'http://h.test/path'])
      expect(sent[1].headers).toContainEqual(['Authorization', 'Bearer fresh'])
      expect(saveAuth).toHaveBeenCalledWith(null, expect.objectContaining({ oauth2: expect.objectContaining({ accessToken: 'fresh' }) }))
      expect(outcome.draft.auth.oauth2?.accessToken).toBe('fresh')
    })

    it('a failed renewal ends the send with its text', async () => {
      const { outcome, sent } = await run({
        request: { auth: expired() },
        send: async (req) => (req.url.endsWith('/token') ? textResponse(401, '{"error":"invalid_client"}') : textResponse()),
      })
      expect(outcome).toMatchObject({ state: 'error', errorKind: 'failed', stoppedBy: 'oauth' })
      expect(outcome.error).toMatch(/^OAuth 2\.0: /)
      expect(sent).toHaveLength(1)
    })

    it('a token endpoint that cannot be reached keeps its kind through the renewal', async () => {
      const refreshing = withOAuth2(newAuth('oauth2'), {
        grant: 'authorization_code',
        tokenUrl: 'http://{{host}}/token',
        clientId: 'id',
        accessToken: 'old',
        refreshToken: 'r',
        expiresAt: 1,
      })
      const { outcome, sent } = await run({
        request: { auth: refreshing },
        send: async () => {
          throw new BridgeError('unreachable', 'Could not connect: error sending request for url (http://h.test/token)')
        },
      })
      expect(outcome).toMatchObject({
        state: 'error',
        error: 'OAuth 2.0: Could not refresh the OAuth 2.0 token: Could not connect: error sending request for url (http://h.test/token)',
        errorKind: 'unreachable',
        stoppedBy: 'oauth',
      })
      expect(sent).toHaveLength(1)
    })
  })
})

it.each([
  ['text', 'text'],
  [null, ''],
  [undefined, ''],
  [3, '3'],
  [{ a: [1] }, '{"a":[1]}'],
  [false, 'false'],
])('dataValueText(%j) is %j', (value, want) => expect(dataValueText(value)).toBe(want))
