// The central store of a window: state and the actions beside it. Views call actions; side
// effects live in actions, and a failure becomes a notice.
import { createStore, type StoreApi } from 'zustand/vanilla'
import type { Api, AppInfo, StoreName } from '../api'
import { debounce } from './debounce'
import { newId } from './ids'
import { defaultSettings, mergeStoredSettings, patchSettings, resetSettings, type Settings } from './settings'

/** The text of a failure, as the user reads it. */
export const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e))

/** The request a tab edits. The full request record comes with the workspace model. */
export interface Draft {
  name: string
  method: string
  protocol?: string
  [key: string]: unknown
}

export interface Tab {
  id: string
  /** The saved request the tab edits, or null for a scratch tab. */
  requestId: string | null
  collectionId: string | null
  draft: Draft
  dirty: boolean
}

/** The open dialog: its kind and its own fields. */
export interface Modal {
  kind: string
  [field: string]: unknown
}

/** The user's collections and environments. The full model comes with the workspace issue;
 * actions only need the collections' ids. */
export interface Workspace {
  collections: Array<{ id: string; name: string; [key: string]: unknown }>
  [key: string]: unknown
}

export interface Toast {
  id: string
  text: string
  kind: 'info' | 'error'
}

export interface AppStore {
  settings: Settings
  loaded: boolean
  appInfo: AppInfo | null
  workspace: Workspace
  modal: Modal | null
  tabs: Tab[]
  activeTabId: string | null
  sidebarView: 'collections' | 'history'
  toasts: Toast[]

  /** First load of the main window: app information and the four stores, in parallel. */
  init: () => Promise<void>
  updateSettings: (patch: Partial<Settings>) => void
  resetSettings: () => void
  openModal: (modal: Modal) => void
  closeModal: () => void
  setSidebarView: (view: 'collections' | 'history') => void
  /** A scratch tab (or one holding `draft`, marked dirty), made active. */
  newTab: (draft?: Draft) => void
  setActiveTab: (id: string | null) => void
  /** Makes the tab `step` places away active, wrapping; needs two tabs. */
  cycleTab: (step: number) => void
  /** Resolves to true once the tab is gone (an unknown id counts as closed). */
  closeTab: (id: string) => Promise<boolean>
  /** Writes a saved request, or opens the save dialog and answers false. */
  saveTab: (id: string) => boolean
  /** Shows a notice: info for 3 s, error for 6 s. */
  notify: (text: string, kind?: 'info' | 'error') => void
  /** Writes every pending store change now; resolves when the writes are done. */
  flushPersistence: () => Promise<void>
}

const parseStored = (text: string | null | undefined): unknown => {
  if (!text) return null
  try {
    return JSON.parse(text)
  } catch (e) {
    console.warn('A stored document is not valid JSON', e)
    return null
  }
}

/** Creates a window's store; `api` is the native road (tests pass a fake). */
export function createAppStore(api: Api): StoreApi<AppStore> {
  const writers = new Map<StoreName, ReturnType<typeof debounce<[string]>>>()
  const inFlight = new Set<Promise<unknown>>()
  let persisting = false

  const store = createStore<AppStore>()((set, get) => {
    const writerFor = (name: StoreName) => {
      let writer = writers.get(name)
      if (!writer) {
        writer = debounce((contents: string) => {
          const write = api
            .writeStore(name, contents)
            .catch((e) => get().notify(`Could not save ${name}: ${errorText(e)}`, 'error'))
            .finally(() => inFlight.delete(write))
          inFlight.add(write)
        }, 400)
        writers.set(name, writer)
      }
      return writer
    }

    const startPersistence = () => {
      if (persisting) return
      persisting = true
      store.subscribe((s, prev) => {
        if (s.settings !== prev.settings) writerFor('settings')(JSON.stringify(s.settings))
      })
    }

    return {
      settings: defaultSettings(),
      loaded: false,
      appInfo: null,
      workspace: { collections: [] },
      modal: null,
      tabs: [],
      activeTabId: null,
      sidebarView: 'collections',
      toasts: [],

      init: async () => {
        const read = (name: StoreName) =>
          api.readStore(name).catch((e) => {
            console.warn(`Could not read the store ${name}`, e)
            return null
          })
        const [info, , , settingsText] = await Promise.all([
          api.appInfo().catch(() => null),
          read('workspace'),
          read('history'),
          read('settings'),
          read('session'),
        ])
        set({ appInfo: info, settings: mergeStoredSettings(parseStored(settingsText)), loaded: true })
        startPersistence()
      },
      updateSettings: (patch) => set((s) => ({ settings: patchSettings(s.settings, patch) })),
      resetSettings: () => set((s) => ({ settings: resetSettings(s.settings) })),
      openModal: (modal) => set({ modal }),
      closeModal: () => set({ modal: null }),
      setSidebarView: (sidebarView) => set({ sidebarView }),
      newTab: (draft) => {
        const tab: Tab = {
          id: newId(),
          requestId: null,
          collectionId: null,
          draft: draft ?? { name: 'New Request', method: get().settings.defaultMethod },
          dirty: draft !== undefined,
        }
        set((s) => ({ tabs: [...s.tabs, tab], activeTabId: tab.id }))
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
        const { tabs, activeTabId } = get()
        const at = tabs.findIndex((t) => t.id === id)
        if (at < 0) return true
        const rest = tabs.filter((t) => t.id !== id)
        const active = activeTabId === id ? (rest[at] ?? rest[rest.length - 1] ?? null)?.id ?? null : activeTabId
        set({ tabs: rest, activeTabId: active })
        return true
      },
      saveTab: (id) => {
        if (!get().tabs.some((t) => t.id === id)) return false
        set({ modal: { kind: 'save', tabId: id } })
        return false
      },
      notify: (text, kind = 'info') => {
        const toast: Toast = { id: newId(), text, kind }
        set((s) => ({ toasts: [...s.toasts, toast] }))
        setTimeout(() => set((s) => ({ toasts: s.toasts.filter((t) => t !== toast) })), kind === 'error' ? 6000 : 3000)
      },
      flushPersistence: async () => {
        for (const writer of writers.values()) writer.flush()
        await Promise.allSettled([...inFlight])
      },
    }
  })
  return store
}
