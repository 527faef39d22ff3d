// The store actions of the send history: opening, deleting and clearing entries, and the
// entry a finished send adds. The list is newest first and persisted as the "history" store.
import { deepCopy } from '../../model/factories'
import { newId } from '../../model/ids'
import type { HistoryEntry, Tab } from '../../model/records'
import { historyLimitOf, type Settings } from '../../model/settings'
import type { GetState, HistoryActions, SetState } from '../state'

/** The list with `entry` first, cut to the newest max(1, `historyLimit`) entries. */
export function withHistoryEntry(history: readonly HistoryEntry[], entry: HistoryEntry, settings: Pick<Settings, 'historyLimit'>) {
  return [entry, ...history].slice(0, historyLimitOf(settings))
}

/** The history actions of the store made by `createAppStore`. */
export function historyActions(set: SetState, get: GetState, addTab: (tab: Tab) => void): HistoryActions {
  return {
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
  }
}
