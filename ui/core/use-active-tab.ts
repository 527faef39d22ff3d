// The view subscription to the shown tab.
import { useStore } from 'zustand'
import { appStore } from './app-store'
import type { Tab } from './records'

/** The tab whose id is `activeTabId`, or null; re-renders only when that tab changes. */
export function useActiveTab(): Tab | null {
  return useStore(appStore, (s) => s.tabs.find((t) => t.id === s.activeTabId) ?? null)
}
