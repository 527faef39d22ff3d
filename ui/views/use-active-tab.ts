// The view subscription to the shown tab.
import type { Tab } from '../model/records'
import { useAppStore } from './app-context'

/** The tab whose id is `activeTabId`, or null; re-renders only when that tab changes. */
export function useActiveTab(): Tab | null {
  return useAppStore((s) => s.tabs.find((t) => t.id === s.activeTabId) ?? null)
}
