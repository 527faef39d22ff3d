// The view subscription to the shown tab.
import type { Tab } from '../model/records'
import type { AppStore } from '../store/state'
import { useAppStore } from './app-context'

const activeTabOf = (s: AppStore): Tab | undefined => s.tabs.find((t) => t.id === s.activeTabId)

/** The tab whose id is `activeTabId`, or null; re-renders only when that tab changes. */
export function useActiveTab(): Tab | null {
  return useAppStore((s) => activeTabOf(s) ?? null)
}

/** The shown tab's saved request id (null for a scratch tab or no tab). A key typed into the tab
 * replaces the tab, not this id, so a view that needs no more does not draw again. */
export function useActiveRequestId(): string | null {
  return useAppStore((s) => activeTabOf(s)?.requestId ?? null)
}

/** The shown tab's collection id (null when it has none, or there is no tab). */
export function useActiveCollectionId(): string | null {
  return useAppStore((s) => activeTabOf(s)?.collectionId ?? null)
}
