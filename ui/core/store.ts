// The central store of a window: state and the actions beside it. Views call actions; side
// effects live in actions, and a failure becomes a notice.
import { createStore, type StoreApi } from 'zustand/vanilla'
import type { Api, AppInfo, StoreName } from '../api'
import type { ConsoleEntry } from './console-entry'
import { environmentActions, type EnvironmentActions } from './environment-actions'
import { errorText } from './errors'
import { newExample } from './examples'
import { deepCopy, newRequest } from './factories'
import { newId } from './ids'
import { mergeImport, type MergeMode, type MergeStats } from './import-merge'
import type { ImportResult } from './import-result'
import { createPersistence } from './persistence'
import type { Auth, BodyMode, Collection, Example, HistoryEntry, Request, Tab, TokenSet, Workspace } from './records'
import { sampleWorkspace } from './sample-workspace'
import type { HttpResponse, TraceEvent } from './send-records'
import { mergeStoredSettings, patchSettings, resetSettings, defaultSettings, type Settings } from './settings'
import { keepCorruptCopy, readStoredDocuments, type Session } from './stored-documents'
import { findNode, findRequest, updateNode } from './tree'
import { treeActions, type TreeActions } from './tree-actions'

export { errorText }
export type { Tab, Workspace }

/** The request a tab edits. */
export type Draft = Request

/** The open dialog: its kind and its own fields. */
export interface Modal {
  kind: string
  [field: string]: unknown
}

/** A notice shown for a few seconds. */
export interface Toast {
  id: string
  text: string
  kind: 'info' | 'error'
}

/** What the sidebar lists. */
export type SidebarView = 'collections' | 'history'

/** The send of one tab and its outcome, as the response viewer shows it. */
export interface ResponseState {
  sendId: string
  /** ms since the epoch. */
  startedAt: number
  /** The draft's method, then the prepared one once the request went out. */
  method: string
  /** The draft's URL, then the resolved one once the request went out. */
  url: string
  requestBody?: string | null
  requestBodyMode?: BodyMode
  status: 'sending' | 'done' | 'error'
  response?: HttpResponse
  error?: string
  scripts?: unknown
}

/** Whose OAuth 2.0 tokens `storeToken` sets: a container (`ownerId`), or else a saved request
 * and the tabs showing it or named by `tabId`. */
export interface TokenOwner {
  ownerId?: string | null
  requestId?: string | null
  tabId?: string | null
}

/** What the store needs of the desktop shell besides commands. */
export interface StoreHost {
  /** A warning with two buttons; true for the confirming one. */
  confirm: (o: { title: string; message: string; okLabel: string; cancelLabel: string }) => Promise<boolean>
}

/** The state of the main window and the actions that change it. */
export interface AppStore extends TreeActions, EnvironmentActions {
  loaded: boolean
  appInfo: AppInfo | null
  workspace: Workspace
  /** Newest first. */
  history: HistoryEntry[]
  settings: Settings
  /** In tab-bar order. */
  tabs: Tab[]
  activeTabId: string | null
  /** By tab id. */
  responses: Record<string, ResponseState>
  /** Tree rows by node id. */
  expanded: Record<string, boolean>
  sidebarView: SidebarView
  modal: Modal | null
  /** The notices shown now, oldest first; each goes when its own time is up. */
  toasts: Toast[]
  renamingId: string | null
  /** Oldest first; memory only. */
  console: ConsoleEntry[]

  /** First load of the main window: app information and the four stores, in parallel. */
  init: () => Promise<void>
  /** Shows a notice: info for 3 s, error for 6 s. */
  notify: (text: string, kind?: 'info' | 'error') => void
  openModal: (modal: Modal | null) => void
  closeModal: () => void
  setSidebarView: (view: SidebarView) => void
  /** Sets a tree row's expansion, or flips it without a value. */
  toggleExpanded: (id: string, value?: boolean) => void
  setRenaming: (id: string | null) => void
  updateSettings: (patch: Partial<Settings>) => void
  resetSettings: () => void
  /** Replaces the workspace's collections. */
  setCollections: (collections: Collection[]) => void

  /** A scratch tab (or one holding `draft`, marked dirty), made active. */
  newTab: (draft?: Draft) => void
  /** Shows the tab of a saved request, opening one when none shows it; an unknown id does nothing. */
  openRequest: (requestId: string) => void
  setActiveTab: (id: string | null) => void
  /** Makes the tab `step` places away active, wrapping; needs two tabs. */
  cycleTab: (step: number) => void
  /** Resolves to true once the tab is gone (an unknown id counts as closed), false when the
   * user kept it. */
  closeTab: (id: string) => Promise<boolean>
  /** Closes the other tabs in order; stops at the first one the user keeps. */
  closeOtherTabs: (id: string) => Promise<void>
  /** Replaces a tab's draft by `fn(draft)`. With `autoSave`, a saved request's tab writes
   * through to the tree and stays clean; otherwise the tab becomes dirty. */
  updateDraft: (tabId: string, fn: (draft: Draft) => Draft) => void
  /** `updateDraft` with another request, keeping the draft's id and a saved request's name. */
  replaceDraft: (tabId: string, request: Request) => void
  /** Writes a saved request and answers true, or opens the save dialog and answers false. */
  saveTab: (id: string) => boolean
  /** Saves the draft as a new request at the end of a collection or folder; the tab then shows it. */
  saveTabAs: (tabId: string, containerId: string, name: string) => void

  /** Writes the tokens of `auth` into the owner's OAuth 2.0 settings, keeping the rest. */
  storeToken: (owner: TokenOwner, auth: Auth) => void
  /** Saves the tab's finished response as an example of its draft; null without one. */
  saveExample: (tabId: string, name?: string) => Example | null
  /** Opens a history entry's request in a new scratch tab. */
  openHistory: (historyId: string) => void
  deleteHistory: (historyId: string) => void
  clearHistory: () => void
  /**
   * Merges an import into the workspace and shows the added and updated collections expanded.
   * Clean tabs of saved requests that are still there show the merged request; a cURL request
   * opens in a new unsaved tab.
   */
  applyImport: (result: ImportResult, mode?: MergeMode, matchById?: boolean) => MergeStats
  /** Appends a trace event to its console entry ("progress" only when the setting wants it). */
  addTrace: (event: TraceEvent) => void
  /** Removes every console entry that is not running. */
  clearConsole: () => void
  /** Writes every pending store change now; resolves when the writes are done. */
  flushPersistence: () => Promise<void>
}

const toastMs = { info: 3000, error: 6000 }

const emptyWorkspace = (): Workspace => ({
  version: 1,
  collections: [],
  environments: [],
  globals: [],
  activeEnvironmentId: null,
})

/** What the stores hold of the tabs when Zembra is not running. */
const sessionOf = (s: AppStore): Session => ({
  tabs: s.tabs,
  activeTabId: s.activeTabId,
  expanded: s.expanded,
  sidebarView: s.sidebarView,
})

// What a store that must not be written is called in the notice.
const heldLabels: Partial<Record<StoreName, string>> = {
  workspace: 'the workspace',
  history: 'the history',
  session: 'open tabs',
}

const tokenDefaults: TokenSet = { accessToken: '', refreshToken: '', tokenType: '', expiresAt: 0, obtainedAt: 0 }

function withTokens(auth: Auth, tokens: TokenSet): Auth {
  return { ...auth, oauth2: { ...auth.oauth2, ...tokens } }
}

/** A dirty tab is worth asking about when it shows a saved request or holds a URL or body. */
const worthKeeping = (tab: Tab) => tab.requestId !== null || tab.draft.url !== '' || (tab.draft.body?.raw ?? '') !== ''

/**
 * Creates a window's store. `api` is the native road and `host` the shell's dialogs (tests
 * pass fakes); without a host, closing a dirty tab that is worth keeping keeps it.
 */
export function createAppStore(api: Api, host: StoreHost = { confirm: async () => false }): StoreApi<AppStore> {
  let persisting = false

  const store = createStore<AppStore>()((set, get) => {
    const persistence = createPersistence(api, (name, e) => get().notify(`Could not save ${name}: ${errorText(e)}`, 'error'))

    const startPersistence = () => {
      if (persisting) return
      persisting = true
      store.subscribe((s, prev) => {
        if (s.workspace !== prev.workspace) persistence.schedule('workspace', s.workspace)
        if (s.history !== prev.history) persistence.schedule('history', s.history)
        if (s.settings !== prev.settings) persistence.schedule('settings', s.settings)
        if (
          s.tabs !== prev.tabs ||
          s.activeTabId !== prev.activeTabId ||
          s.expanded !== prev.expanded ||
          s.sidebarView !== prev.sidebarView
        )
          persistence.schedule('session', sessionOf(s))
      })
    }

    const setWorkspaceCollections = (collections: Collection[]) => {
      if (collections !== get().workspace.collections) set((s) => ({ workspace: { ...s.workspace, collections } }))
    }

    const replaceTab = (id: string, fn: (t: Tab) => Tab) => set((s) => ({ tabs: s.tabs.map((t) => (t.id === id ? fn(t) : t)) }))

    const addTab = (tab: Tab) => set((s) => ({ tabs: [...s.tabs, tab], activeTabId: tab.id }))

    /**
     * A damaged workspace, history or session document is copied aside before anything may
     * replace it. When it cannot be copied (it could not be read at all, or the copy failed),
     * its store is held: nothing is written over it in this session. Answers the stores whose
     * document was copied, which the caller then replaces with good ones.
     */
    const keepUnreadable = async (docs: Awaited<ReturnType<typeof readStoredDocuments>>, at: number) => {
      const copied = new Set<StoreName>()
      const names = (['workspace', 'history', 'session'] as const).filter((n) => docs[n].kind === 'unreadable')
      await Promise.all(
        names.map(async (name) => {
          const doc = docs[name]
          if (doc.kind !== 'unreadable') return
          let why = ''
          if (doc.text !== null) {
            try {
              if (!docs.appInfo?.dataDir) throw new Error('the data folder is not known')
              const path = await keepCorruptCopy(api, docs.appInfo.dataDir, name, doc.text, at)
              copied.add(name)
              get().notify(`${doc.problem}. A copy was kept as ${path}`, 'error')
              return
            } catch (e) {
              why = `It could not be copied aside (${errorText(e)}), so it`
            }
          }
          persistence.hold(name)
          get().notify(
            `${doc.problem}. ${why || 'It'} is left untouched, and ${heldLabels[name]} will not be saved until Zembra restarts`,
            'error',
          )
        }),
      )
      return copied
    }

    return {
      loaded: false,
      appInfo: null,
      workspace: emptyWorkspace(),
      history: [],
      settings: defaultSettings(),
      tabs: [],
      activeTabId: null,
      responses: {},
      expanded: {},
      sidebarView: 'collections',
      modal: null,
      toasts: [],
      renamingId: null,
      console: [],

      init: async () => {
        const docs = await readStoredDocuments(api)
        const copied = await keepUnreadable(docs, Date.now())

        const settings = mergeStoredSettings(docs.settings)
        const workspace = docs.workspace.kind === 'ok' ? docs.workspace.value : sampleWorkspace()
        // The sample is stored at once; a failure only means the next change tries again.
        if (docs.workspace.kind !== 'ok') persistence.writeNow('workspace', workspace).catch(() => {})
        const history = docs.history.kind === 'ok' ? docs.history.value : []
        const session = docs.session.kind === 'ok' ? docs.session.value : null

        const tabs = settings.restoreTabs && session ? (session.tabs ?? []) : []
        const storedActive = session?.activeTabId
        const activeTabId = tabs.some((t) => t.id === storedActive) ? storedActive! : (tabs[0]?.id ?? null)
        const expanded = session?.expanded ?? Object.fromEntries(workspace.collections.map((c) => [c.id, true]))
        set({
          appInfo: docs.appInfo,
          settings,
          workspace,
          history,
          tabs,
          activeTabId,
          expanded,
          sidebarView: session?.sidebarView ?? 'collections',
          loaded: true,
        })

        if (get().tabs.length === 0) {
          const first = workspace.collections[0]?.items.find((i) => i.kind === 'request')
          if (first) get().openRequest(first.id)
          else get().newTab()
        }
        startPersistence()
        // A document that was copied aside is replaced with what is shown now, so the next
        // start does not find it damaged again.
        if (copied.has('history')) persistence.schedule('history', get().history)
        if (copied.has('session')) persistence.schedule('session', sessionOf(get()))
      },

      notify: (text, kind = 'info') => {
        const toast: Toast = { id: newId(), text, kind }
        set((s) => ({ toasts: [...s.toasts, toast] }))
        setTimeout(() => set((s) => ({ toasts: s.toasts.filter((t) => t !== toast) })), toastMs[kind])
      },
      openModal: (modal) => set({ modal }),
      closeModal: () => set({ modal: null }),
      setSidebarView: (sidebarView) => set({ sidebarView }),
      toggleExpanded: (id, value) => set((s) => ({ expanded: { ...s.expanded, [id]: value ?? !s.expanded[id] } })),
      setRenaming: (renamingId) => set({ renamingId }),
      updateSettings: (patch) => set((s) => ({ settings: patchSettings(s.settings, patch) })),
      resetSettings: () => set((s) => ({ settings: resetSettings(s.settings) })),
      setCollections: setWorkspaceCollections,

      newTab: (draft) =>
        addTab({
          id: newId(),
          requestId: null,
          collectionId: null,
          draft: draft ?? newRequest({}, get().settings.defaultMethod),
          dirty: draft !== undefined,
        }),
      openRequest: (requestId) => {
        const { tabs, workspace } = get()
        const open = tabs.find((t) => t.requestId === requestId)
        if (open) return set({ activeTabId: open.id })
        const found = findRequest(workspace.collections, requestId)
        if (!found) return
        addTab({ id: newId(), requestId, collectionId: found.collection.id, draft: deepCopy(found.req), dirty: false })
      },
      setActiveTab: (activeTabId) => set({ activeTabId }),
      cycleTab: (step) => {
        const { tabs, activeTabId } = get()
        if (tabs.length < 2) return
        const at = Math.max(0, tabs.findIndex((t) => t.id === activeTabId))
        const next = (((at + step) % tabs.length) + tabs.length) % tabs.length
        set({ activeTabId: tabs[next].id })
      },
      closeTab: async (id) => {
        const tab = get().tabs.find((t) => t.id === id)
        if (!tab) return true
        if (tab.dirty && get().settings.confirmCloseDirty && worthKeeping(tab)) {
          const close = await host
            .confirm({
              title: 'Unsaved changes',
              message: `"${tab.draft.name}" has unsaved changes. Close it anyway?`,
              okLabel: 'Close',
              cancelLabel: 'Cancel',
            })
            .catch(() => false)
          if (!close) return false
        }
        // Read again: other actions may have run while the dialog was open.
        const { tabs, activeTabId, responses } = get()
        const at = tabs.findIndex((t) => t.id === id)
        if (at < 0) return true
        const response = responses[id]
        if (response?.status === 'sending') api.cancel(response.sendId).catch(() => {})
        const rest = tabs.filter((t) => t.id !== id)
        const active = activeTabId === id ? ((rest[at] ?? rest[rest.length - 1])?.id ?? null) : activeTabId
        if (response) {
          const { [id]: _gone, ...others } = responses
          set({ tabs: rest, activeTabId: active, responses: others })
        } else {
          set({ tabs: rest, activeTabId: active })
        }
        return true
      },
      closeOtherTabs: async (id) => {
        for (const t of get().tabs.filter((t) => t.id !== id)) if (!(await get().closeTab(t.id))) return
      },
      updateDraft: (tabId, fn) => {
        const s = get()
        const tab = s.tabs.find((t) => t.id === tabId)
        if (!tab) return
        const draft = fn(tab.draft)
        if (draft === tab.draft) return
        const requestId = tab.requestId
        const through = s.settings.autoSave && requestId !== null && findRequest(s.workspace.collections, requestId) !== null
        const tabs = s.tabs.map((t) => (t === tab ? { ...t, draft, dirty: !through, edited: true } : t))
        if (!through) return set({ tabs })
        const collections = updateNode(s.workspace.collections, requestId!, () => ({ ...deepCopy(draft), id: requestId! }))
        set({ tabs, workspace: { ...s.workspace, collections } })
      },
      replaceDraft: (tabId, request) => {
        const tab = get().tabs.find((t) => t.id === tabId)
        if (!tab) return
        get().updateDraft(tabId, (d) => ({ ...request, id: d.id, name: tab.requestId !== null ? d.name : request.name }))
      },
      saveTab: (id) => {
        const { tabs, workspace } = get()
        const tab = tabs.find((t) => t.id === id)
        if (!tab) return false
        if (tab.requestId === null || !findRequest(workspace.collections, tab.requestId)) {
          set({ modal: { kind: 'save', tabId: id } })
          return false
        }
        const requestId = tab.requestId
        setWorkspaceCollections(updateNode(workspace.collections, requestId, () => ({ ...deepCopy(tab.draft), id: requestId })))
        replaceTab(id, (t) => ({ ...t, dirty: false, edited: false }))
        return true
      },
      saveTabAs: (tabId, containerId, name) => {
        const { tabs, workspace } = get()
        const tab = tabs.find((t) => t.id === tabId)
        const found = findNode(workspace.collections, containerId)
        if (!tab || !found || found.node.kind === 'request') return
        const saved: Request = { ...deepCopy(tab.draft), id: newId(), name: name.trim() || tab.draft.name }
        const collections = updateNode(workspace.collections, containerId, (c) =>
          c.kind === 'request' ? c : { ...c, items: [...c.items, saved] },
        )
        set((s) => ({
          workspace: { ...s.workspace, collections },
          tabs: s.tabs.map((t) =>
            t.id === tabId
              ? { ...t, requestId: saved.id, collectionId: found.collection.id, draft: deepCopy(saved), dirty: false, edited: false }
              : t,
          ),
          expanded: { ...s.expanded, [containerId]: true },
          modal: null,
        }))
      },

      storeToken: (owner, auth) => {
        const config = { ...tokenDefaults, ...auth.oauth2 }
        const tokens: TokenSet = {
          accessToken: config.accessToken,
          refreshToken: config.refreshToken,
          tokenType: config.tokenType,
          expiresAt: config.expiresAt,
          obtainedAt: config.obtainedAt,
        }
        const { workspace } = get()
        if (owner.ownerId) {
          setWorkspaceCollections(updateNode(workspace.collections, owner.ownerId, (n) => ({ ...n, auth: withTokens(n.auth, tokens) })))
          return
        }
        const requestId = owner.requestId ?? null
        if (requestId !== null)
          setWorkspaceCollections(
            updateNode(workspace.collections, requestId, (n) => (n.kind === 'request' ? { ...n, auth: withTokens(n.auth, tokens) } : n)),
          )
        const shows = (t: Tab) => (requestId !== null && t.requestId === requestId) || t.id === owner.tabId
        if (get().tabs.some(shows))
          set((s) => ({
            tabs: s.tabs.map((t) => (shows(t) ? { ...t, draft: { ...t.draft, auth: withTokens(t.draft.auth, tokens) } } : t)),
          }))
      },
      saveExample: (tabId, name) => {
        const s = get()
        const state = s.responses[tabId]
        if (!s.tabs.some((t) => t.id === tabId) || state?.status !== 'done' || !state.response) return null
        const entry = s.console.find((e) => e.id === state.sendId)
        const example = newExample(state.response, { method: state.method, url: state.url, body: entry?.request.body ?? '' }, name)
        get().updateDraft(tabId, (d) => ({ ...d, examples: [...(d.examples ?? []), example] }))
        return example
      },
      openHistory: (historyId) => {
        const entry = get().history.find((h) => h.id === historyId)
        if (!entry) return
        addTab({
          id: newId(),
          requestId: null,
          collectionId: entry.collectionId ?? null,
          draft: { ...deepCopy(entry.request), id: newId() },
          dirty: false,
        })
      },
      deleteHistory: (historyId) => {
        if (get().history.some((h) => h.id === historyId)) set((s) => ({ history: s.history.filter((h) => h.id !== historyId) }))
      },
      clearHistory: () => {
        if (get().history.length > 0) set({ history: [] })
      },
      applyImport: (result, mode = 'add-missing', matchById = false) => {
        const { workspace, stats, collectionIds } = mergeImport(get().workspace, result, mode, matchById)
        set((s) => {
          const expanded = { ...s.expanded }
          for (const id of collectionIds) expanded[id] = true
          const tabs = s.tabs.map((t) => {
            if (t.dirty || t.requestId === null) return t
            const found = findRequest(workspace.collections, t.requestId)
            // A request the import left as it was keeps its tab as it is.
            if (!found || found.req === findRequest(s.workspace.collections, t.requestId)?.req) return t
            return { ...t, collectionId: found.collection.id, draft: deepCopy(found.req) }
          })
          return { workspace, expanded, tabs: tabs.every((t, i) => t === s.tabs[i]) ? s.tabs : tabs }
        })
        if (result.request) get().newTab(result.request)
        return stats
      },
      addTrace: (event) => {
        if (event.kind === 'progress' && !get().settings.consoleShowProgress) return
        const at = get().console.findIndex((e) => e.id === event.id)
        if (at < 0) return
        set((s) => ({ console: s.console.map((e, i) => (i === at ? { ...e, events: [...e.events, event] } : e)) }))
      },
      clearConsole: () => {
        const running = get().console.filter((e) => e.state === 'running')
        if (running.length !== get().console.length) set({ console: running })
      },
      flushPersistence: () => persistence.flush(),
      ...treeActions(set, get),
      ...environmentActions(set, get),
    }
  })
  return store
}
