// The store actions of the console list: adding an entry within the limit, finishing one,
// adding script events and trace events, and clearing. Each replaces the list in one update,
// so the console never sees a half-built entry; the list lives in memory only.
import { patchSettings, consoleLimitOf } from '../../model/settings'
import { scriptEvents, type ConsoleEntry } from '../../send/console-entry'
import type { ConsoleActions, GetState, SetState } from '../state'

/** The console actions of the store made by `createAppStore`. */
export function consoleActions(set: SetState, get: GetState): ConsoleActions {
  /** Replaces the entry with that id; an entry that is gone stays gone. */
  const updateEntry = (id: string, fn: (e: ConsoleEntry) => ConsoleEntry, openConsole = false) => {
    const s = get()
    const at = s.console.findIndex((e) => e.id === id)
    if (at < 0) return
    const console = s.console.map((e, i) => (i === at ? fn(e) : e))
    set(openConsole && !s.settings.showConsole ? { console, settings: patchSettings(s.settings, { showConsole: true }) } : { console })
  }

  return {
    pushConsoleEntry: (entry) =>
      set((s) => {
        const console = [...s.console, entry].slice(-consoleLimitOf(s.settings))
        const open = entry.state === 'error' && s.settings.consoleOpenOnError && !s.settings.showConsole
        return open ? { console, settings: patchSettings(s.settings, { showConsole: true }) } : { console }
      }),

    finishConsoleEntry: (id, patch) => {
      const { consoleCaptureBodies, consoleOpenOnError } = get().settings
      const response =
        patch.response && !consoleCaptureBodies ? { ...patch.response, bodyText: null, bodyBase64: null } : patch.response
      const { response: _given, ...fields } = patch
      updateEntry(
        id,
        (e) => {
          const { response: _old, ...rest } = e
          return { ...rest, ...fields, ...(response ? { response } : {}) }
        },
        patch.state === 'error' && consoleOpenOnError,
      )
    },

    setConsoleCurl: (id, curl) => updateEntry(id, (e) => ({ ...e, request: { ...e.request, curl } })),

    addScriptEvents: (id, startedAt, scripts) => {
      const events = scriptEvents(id, Date.now() - startedAt, scripts)
      if (events.length > 0) updateEntry(id, (e) => ({ ...e, events: [...e.events, ...events] }))
    },

    addTrace: (event) => {
      // A failed send's end says whether the exchange it failed on went to the proxy, and how
      // the proxy refused it; the response pane's notice about the proxy's password speaks of
      // that. The trace may come before or after the send's answer: it is kept on the tab's
      // response either way.
      const viaProxy = event.kind === 'error' ? event.data?.viaProxy : undefined
      if (typeof viaProxy === 'boolean') {
        const status = event.data?.proxyStatus
        const proxyStatus = viaProxy && typeof status === 'number' ? status : undefined
        const responses = get().responses
        const tabId = Object.keys(responses).find((id) => responses[id]?.sendId === event.id)
        const current = tabId === undefined ? undefined : responses[tabId]
        if (tabId !== undefined && current && (current.viaProxy !== viaProxy || current.proxyStatus !== proxyStatus)) {
          const { proxyStatus: _, ...rest } = current
          set({ responses: { ...responses, [tabId]: { ...rest, viaProxy, ...(proxyStatus !== undefined ? { proxyStatus } : {}) } } })
        }
      }
      if (event.kind === 'progress' && !get().settings.consoleShowProgress) return
      updateEntry(event.id, (e) => ({ ...e, events: [...e.events, event] }))
    },

    clearConsole: () => {
      const running = get().console.filter((e) => e.state === 'running')
      if (running.length !== get().console.length) set({ console: running })
    },
  }
}
