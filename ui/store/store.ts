// The central store of a window: state and the actions beside it. Views call actions; side
// effects live in actions, and a failure becomes a notice.
import { createStore, type StoreApi } from 'zustand/vanilla'
import type { Api } from '../api'
import type { StoreName } from '../api/wire'
import { errorText } from '../model/errors'
import { newExample } from '../model/examples'
import { deepCopy, newRequest } from '../model/factories'
import { newId } from '../model/ids'
import { mergeImport } from '../model/import-merge'
import type { Auth, Collection, Request, Tab, TokenSet, Workspace } from '../model/records'
import { sampleWorkspace } from '../model/sample-workspace'
import { mergeStoredSettings, patchSettings, resetSettings, defaultSettings } from '../model/settings'
import { findNode, findRequest, updateNode } from '../model/tree'
import { githubLink } from '../linked/github'
import { insomniaLink } from '../linked/insomnia'
import { postmanLink } from '../linked/postman'
import { loadSchema, type SchemaCache } from './graphql-schemas'
import { createPersistence } from './persistence'
import { storedTextOf } from '../model/import-text'
import { createScriptHost } from '../scripts/host'
import type { ScriptHost } from '../send/script-host'
import { consoleActions } from './slices/console-actions'
import { dialogActions } from './slices/dialog-actions'
import { editorActions } from './slices/editor-actions'
import { environmentActions } from './slices/environment-actions'
import { scriptActions } from './slices/script-actions'
import { historyActions } from './slices/history-actions'
import { linkedActions } from './slices/linked-actions'
import { plainSendActions } from './slices/plain-send-actions'
import { responseActions } from './slices/response-actions'
import { sendActions, type SendServices } from './slices/send-actions'
import { treeActions } from './slices/tree-actions'
import type { AppStore, StoreHost, Toast } from './state'
import { keepCorruptCopy, readStoredDocuments, type Session, type StoredDocuments } from './stored-documents'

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
const heldLabels: Record<StoreName, string> = {
  workspace: 'the workspace',
  history: 'the history',
  settings: 'the settings',
  session: 'open tabs',
}

const tokenDefaults: TokenSet = { accessToken: '', refreshToken: '', tokenType: '', expiresAt: 0, obtainedAt: 0 }

function withTokens(auth: Auth, tokens: TokenSet): Auth {
  return { ...auth, oauth2: { ...auth.oauth2, ...tokens } }
}

/** Whether two JSON values are equal, whatever the order of their keys. */
function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false
  if (Array.isArray(a) !== Array.isArray(b)) return false
  const ka = Object.keys(a).filter((k) => (a as Record<string, unknown>)[k] !== undefined)
  const kb = Object.keys(b).filter((k) => (b as Record<string, unknown>)[k] !== undefined)
  if (ka.length !== kb.length) return false
  return ka.every((k) => sameValue((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]))
}

/**
 * The session's tabs as they fit the workspace: a tab whose saved request is no longer there
 * (deleted, or the session was stored after a change the workspace never got to disk) opens as
 * an unsaved scratch tab with its draft, as deleting a request leaves its open tab; a tab of a
 * request that now sits in another collection takes that collection.
 */
function restoredTabs(tabs: Tab[], workspace: Workspace): Tab[] {
  return tabs.map((t) => {
    if (t.requestId === null) return t
    const found = findRequest(workspace.collections, t.requestId)
    if (!found) return { ...t, requestId: null, collectionId: null, dirty: true }
    // A clean tab holds what its request was saved as. When they differ, the workspace's write
    // of the last change did not land before the program ended: the tab keeps that change and
    // says it is not saved, rather than claiming it was.
    const lost = !t.dirty && !sameValue(t.draft, { ...newRequest(), ...found.req })
    if (lost) return { ...t, collectionId: found.collection.id, dirty: true }
    return found.collection.id === t.collectionId ? t : { ...t, collectionId: found.collection.id }
  })
}

/** A dirty tab is worth asking about when it shows a saved request or holds a URL or body. */
const worthKeeping = (tab: Tab) => tab.requestId !== null || tab.draft.url !== '' || (tab.draft.body?.raw ?? '') !== ''

/** The script host of a store that was given none: sends without scripts go as usual, and a
 * phase with scripts ends with the host's error that the sandbox could not start. */
const withoutSandbox = (api: Api): ScriptHost =>
  createScriptHost({
    createWorker: () => {
      throw new Error('this window has no script sandbox')
    },
    send: api.send,
  })

/** What a store uses besides the native commands and the shell; each has a default. */
export interface StoreServices {
  /** The script host (the window hands in the one over the sandbox worker; tests a fake). */
  scripts?: ScriptHost
  /** Loads the cURL renderer of console entries; without it their cURL text is empty. */
  loadCurl?: SendServices['loadCurl']
  /** The stored documents `init` starts from; without it, `init` reads them itself. */
  storedDocuments?: () => Promise<StoredDocuments>
}

/**
 * Creates a window's store. `api` is the native road and `host` the shell's dialogs (tests
 * pass fakes); without a host, closing a dirty tab that is worth keeping keeps it.
 */
export function createAppStore(
  api: Api,
  host: StoreHost = { confirm: async () => false },
  services: StoreServices = {},
): StoreApi<AppStore> {
  let persisting = false

  const store = createStore<AppStore>()((set, get) => {
    // The notice of a store's failed write stays until a write of that store lands: until then
    // its change is not on disk, however long ago the notice came.
    const writeFailures = new Map<StoreName, Toast>()
    const dropWriteFailure = (name: StoreName) => {
      const shown = writeFailures.get(name)
      if (!shown) return
      writeFailures.delete(name)
      set((s) => ({ toasts: s.toasts.filter((t) => t !== shown) }))
    }
    const persistence = createPersistence(
      api,
      (name, e) => {
        const toast: Toast = { id: newId(), text: `Could not save ${name}: ${errorText(e)}`, kind: 'error' }
        const shown = writeFailures.get(name)
        writeFailures.set(name, toast)
        set((s) => ({ toasts: [...s.toasts.filter((t) => t !== shown), toast] }))
      },
      undefined,
      (name, state) => {
        if (name === 'workspace') set({ workspaceWrite: state })
        if (state === 'saved') dropWriteFailure(name)
      },
    )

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
     * A damaged workspace, history, settings or session document is copied aside before
     * anything may replace it. When it cannot be copied (it could not be read at all, or the
     * copy failed), its store is held: nothing is written over it in this session. Answers the
     * stores whose document was copied, which the caller then replaces with good ones.
     */
    const keepUnreadable = async (docs: Awaited<ReturnType<typeof readStoredDocuments>>, at: number) => {
      const copied = new Set<StoreName>()
      const names = (['workspace', 'history', 'settings', 'session'] as const).filter((n) => docs[n].kind === 'unreadable')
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

    const verifyTls = () => get().settings.verifyTls
    const schemas: SchemaCache = {
      update: (key, fn) => set((s) => ({ graphqlSchemas: { ...s.graphqlSchemas, [key]: fn(s.graphqlSchemas[key]) } })),
      inFlight: new Set(),
    }
    return {
      loaded: false,
      graphqlSchemas: {},
      loadGraphqlSchema: (tab) => {
        const s = get()
        return loadSchema(tab, { workspace: s.workspace, settings: s.settings, appVersion: s.appInfo?.version ?? null, send: s.sendPlain }, schemas)
      },
      postman: postmanLink(api, verifyTls),
      github: githubLink(api, verifyTls),
      insomnia: insomniaLink(api),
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
      urlFocusTabId: null,
      console: [],
      workspaceWrite: 'saved',

      init: async () => {
        const docs = await (services.storedDocuments ? services.storedDocuments() : readStoredDocuments(api))
        // What the native side met at start (a damaged cookie file copied aside, say).
        const notices = docs.appInfo?.notices
        if (Array.isArray(notices)) for (const notice of notices) if (typeof notice === 'string') get().notify(notice, 'error')
        const copied = await keepUnreadable(docs, Date.now())

        const settings = mergeStoredSettings(docs.settings.kind === 'ok' ? docs.settings.value : null)
        const workspace = docs.workspace.kind === 'ok' ? docs.workspace.value : sampleWorkspace()
        // The sample is stored at once; a failure only means the next change tries again.
        if (docs.workspace.kind !== 'ok') persistence.writeNow('workspace', workspace).catch(() => {})
        const history = docs.history.kind === 'ok' ? docs.history.value : []
        const session = docs.session.kind === 'ok' ? docs.session.value : null

        const tabs = restoredTabs(settings.restoreTabs && session ? (session.tabs ?? []) : [], workspace)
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
        // The store holds the stored documents from here (React draws them after): a profile of
        // the start-up reads the load from `zembra:stores-read-start` to this mark.
        performance.mark('zembra:store-loaded')

        if (get().tabs.length === 0) {
          const first = workspace.collections[0]?.items.find((i) => i.kind === 'request')
          if (first) get().openRequest(first.id)
          else get().newTab()
        }
        startPersistence()
        // A document that was copied aside is replaced with what is shown now, so the next
        // start does not find it damaged again.
        if (copied.has('history')) persistence.schedule('history', get().history)
        if (copied.has('settings')) persistence.schedule('settings', get().settings)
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
      // Node ids come from files, so only the map's own keys count ("constructor" is an id too).
      toggleExpanded: (id, value) =>
        set((s) => ({ expanded: { ...s.expanded, [id]: value ?? !(Object.hasOwn(s.expanded, id) && s.expanded[id]) } })),
      setRenaming: (renamingId) => set({ renamingId }),
      updateSettings: (patch) => set((s) => ({ settings: patchSettings(s.settings, patch) })),
      resetSettings: () => set((s) => ({ settings: resetSettings(s.settings) })),
      setCollections: setWorkspaceCollections,

      newTab: (draft) => {
        const tab: Tab = { id: newId(), requestId: null, collectionId: null, draft: draft ?? newRequest({}, get().settings.defaultMethod), dirty: draft !== undefined }
        set((s) => ({ tabs: [...s.tabs, tab], activeTabId: tab.id, urlFocusTabId: tab.id }))
      },
      urlFocused: (tabId) => {
        if (get().urlFocusTabId === tabId) set({ urlFocusTabId: null })
      },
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
        // Stops the send wherever it is: a script phase, preparation or the native send.
        if (response?.status === 'sending') get().cancel(id)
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
        // One walk of the tree both finds the saved request and replaces it: the list comes
        // back unchanged when the id names no request.
        const collections =
          s.settings.autoSave && requestId !== null
            ? updateNode(s.workspace.collections, requestId, (n) => (n.kind === 'request' ? { ...deepCopy(draft), id: requestId } : n))
            : s.workspace.collections
        const through = collections !== s.workspace.collections
        const tabs = s.tabs.map((t) => (t === tab ? { ...t, draft, dirty: !through, edited: true } : t))
        if (!through) return set({ tabs })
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
      applyImport: (result, mode = 'add-missing', matchById = false) => {
        // Texts made where the import was read serve the write below for the records the
        // merge took as they are.
        const stored = storedTextOf(result)
        if (stored) persistence.adopt(stored)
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
        // What an import brings is stored now, not after the quiet time of ordinary edits: the
        // user is told at once that it was imported.
        persistence.writePending('workspace')
        persistence.writePending('session')
        return stats
      },
      flushPersistence: (progress) => persistence.flush(progress),
      // A store being written or waiting to be is not stored yet; neither is one whose last write
      // failed (the two lists never share a store).
      unsavedStores: () => [...persistence.pending(), ...(Object.keys(persistence.failures()) as StoreName[])],
      storeWriteFailures: () => persistence.failures(),
      ...treeActions(set, get),
      ...environmentActions(set, get),
      ...dialogActions(api, host, set, get),
      ...scriptActions(set, get),
      ...sendActions(set, get, api, { scripts: services.scripts ?? withoutSandbox(api), loadCurl: services.loadCurl }),
      ...consoleActions(set, get),
      ...historyActions(set, get, addTab),
      ...plainSendActions(api),
      ...editorActions(set, get, api, host),
      ...responseActions(get, api, host),
      ...linkedActions(get, api, host),
    }
  })
  return store
}
