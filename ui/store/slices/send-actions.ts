// The store's Send and Cancel: runs the send pipeline for a tab and turns its outcome into the
// tab's response state, the console entry and the history entry.
import type { Api } from '../../api'
import { deepCopy } from '../../model/factories'
import { newId } from '../../model/ids'
import type { HistoryEntry } from '../../model/records'
import { newConsoleEntry, requestBodyText, type CurlRenderer } from '../../send/console-entry'
import { forgetTokens } from '../../send/oauth2'
import type { ScriptHost } from '../../send/script-host'
import { sendPipeline } from '../../send/send-pipeline'
import type { GetState, ResponseState, SendActions, SetState } from '../state'
import { withHistoryEntry } from './history-actions'

/** What a tab shows after a pre-request script skipped its send. */
export const skippedText = 'Skipped: a pre-request script called pm.execution.skipRequest()'

/** The state without the start of a body that was still arriving. */
function withoutArriving(state: ResponseState): ResponseState {
  const { arriving: _, ...rest } = state
  return rest
}

/** What the send actions use besides the native commands. */
export interface SendServices {
  scripts: ScriptHost
  /** Loads the cURL renderer of the console entries (code generation loads on first use);
   * null, or a failure, leaves the entries' cURL text empty. */
  loadCurl?: () => Promise<CurlRenderer | null>
}

/** The send actions of the store made by `createAppStore`. */
export function sendActions(set: SetState, get: GetState, api: Api, services: SendServices): SendActions {
  /** The abort source of each tab's running send, by tab id. */
  const controllers = new Map<string, AbortController>()
  // The renderer once it has loaded (null when it could not); undefined until then. A send
  // does not wait for it: its entry gets the cURL text when the renderer comes.
  let curlRenderer: CurlRenderer | null | undefined
  let curl: Promise<CurlRenderer | null> | null = null
  const loadCurl = () =>
    (curl ??= (services.loadCurl?.() ?? Promise.resolve(null))
      .catch(() => null)
      .then((r) => (curlRenderer = r)))

  const setResponse = (tabId: string, state: ResponseState) => set((s) => ({ responses: { ...s.responses, [tabId]: state } }))

  return {
    send: async (tabId) => {
      const started = get()
      const tab = started.tabs.find((t) => t.id === tabId)
      if (!tab || tab.draft.protocol === 'mcp' || started.responses[tabId]?.status === 'sending') return

      const sendId = newId()
      const startedAt = Date.now()
      const controller = new AbortController()
      controllers.set(tabId, controller)
      setResponse(tabId, { sendId, startedAt, method: tab.draft.method, url: tab.draft.url, status: 'sending' })
      const sentDraft = deepCopy(tab.draft)
      const curlLoaded = loadCurl()

      let opened: { startedAt: number; preLogs: number } | null = null
      const outcome = await sendPipeline(
        { draft: tab.draft, requestId: tab.requestId, collectionId: tab.collectionId, sendId },
        {
          getWorkspace: () => get().workspace,
          applyScriptChanges: (collectionId, changes) => get().applyScriptChanges(collectionId, changes),
          saveAuth: (ownerId, auth) => get().storeToken({ ownerId, requestId: tab.requestId, tabId }, auth),
          settings: get().settings,
          appVersion: get().appInfo?.version ?? '',
          signal: controller.signal,
          onSend: (prepared, draft, logs) => {
            const current = get().responses[tabId]
            if (current?.sendId === sendId)
              setResponse(tabId, {
                ...current,
                method: prepared.method,
                url: prepared.url,
                requestBody: requestBodyText(prepared),
                requestBodyMode: draft.body.mode,
                status: 'sending',
              })
            const entry = newConsoleEntry(sendId, { ...tab, draft }, prepared.url, prepared, null, {
              workspace: get().workspace,
              curl: curlRenderer,
            })
            get().pushConsoleEntry(entry)
            if (curlRenderer === undefined)
              void curlLoaded.then((render) => render && get().setConsoleCurl(sendId, render(prepared)))
            get().addScriptEvents(sendId, entry.startedAt, { tests: [], logs })
            opened = { startedAt: entry.startedAt, preLogs: logs.length }
          },
          onArriving: (arriving) => {
            const current = get().responses[tabId]
            if (current?.sendId === sendId && current.status === 'sending') setResponse(tabId, { ...current, arriving })
          },
        },
        { send: api.send, cancel: api.cancel, authorize: api.oauthAuthorize, scripts: services.scripts },
      )
      if (controllers.get(tabId) === controller) controllers.delete(tabId)

      const entryOpened = opened as { startedAt: number; preLogs: number } | null
      if (!entryOpened) {
        const entry = newConsoleEntry(sendId, tab, tab.draft.url, null, outcome.error ?? 'Skipped by a pre-request script', {
          workspace: get().workspace,
        })
        get().pushConsoleEntry(entry)
        get().addScriptEvents(sendId, entry.startedAt, outcome.scripts)
      } else {
        const { logs, tests, postError } = outcome.scripts
        get().addScriptEvents(sendId, entryOpened.startedAt, {
          logs: logs.slice(entryOpened.preLogs),
          tests,
          ...(postError !== undefined ? { postError } : {}),
        })
        get().finishConsoleEntry(sendId, {
          state: outcome.state === 'done' ? 'done' : outcome.state === 'cancelled' ? 'cancelled' : 'error',
          ...(outcome.response ? { response: outcome.response } : {}),
          ...(outcome.error !== undefined ? { error: outcome.error } : {}),
        })
      }

      // The tab was closed meanwhile (its send was cancelled with it): nothing more to show.
      const current = get().responses[tabId]
      if (current?.sendId !== sendId) return
      const error = outcome.state === 'skipped' ? skippedText : (outcome.error ?? '')
      const errorKind = outcome.state === 'skipped' ? 'skipped' : (outcome.errorKind ?? 'failed')
      setResponse(
        tabId,
        outcome.response
          ? { ...withoutArriving(current), status: 'done', response: outcome.response, scripts: outcome.scripts }
          : {
              ...withoutArriving(current),
              status: 'error',
              error,
              errorKind,
              ...(outcome.stoppedBy ? { stoppedBy: outcome.stoppedBy } : {}),
              ...(outcome.viaProxy === false ? { viaProxy: false } : {}),
              scripts: outcome.scripts,
            },
      )

      if (get().settings.saveHistory && (outcome.state === 'done' || outcome.state === 'error')) {
        const r = outcome.response
        const entry: HistoryEntry = {
          id: newId(),
          at: startedAt,
          // No copy of a live OAuth 2.0 token in the history file: a request opened from it
          // fetches its token again.
          request: sentDraft.auth.oauth2 ? { ...sentDraft, auth: forgetTokens(sentDraft.auth) } : sentDraft,
          collectionId: tab.collectionId,
          ...(r ? { status: r.status, timeMs: r.timeMs, size: r.size } : { error }),
        }
        set((s) => ({ history: withHistoryEntry(s.history, entry, s.settings) }))
      }
    },

    cancel: (tabId) => {
      const controller = controllers.get(tabId)
      // The pipeline passes the abort on to the native side once its send is out (the native
      // side keeps a cancel that arrives before the send is registered); before that, the
      // pipeline stops by itself.
      if (controller) return controller.abort()
      const state = get().responses[tabId]
      if (state?.status === 'sending') api.cancel(state.sendId).catch(() => {})
    },
  }
}
