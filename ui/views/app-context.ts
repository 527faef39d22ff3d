// What the main window's views reach beyond React: the window's store and its action runner,
// handed in by the window's wiring.
import { createContext, useContext } from 'react'
import { useStore } from 'zustand'
import type { StoreApi } from 'zustand/vanilla'
import type { AppStore } from '../store/state'
import type { RunAction } from '../store/actions'

/** The store and the action runner of one window. */
export interface AppContextValue {
  store: StoreApi<AppStore>
  runAction: RunAction
}

/** Provided once, around the root view of the main window. */
export const AppContext = createContext<AppContextValue | null>(null)

function useAppContext(): AppContextValue {
  const value = useContext(AppContext)
  if (!value) throw new Error('A view of the main window was rendered outside its AppContext')
  return value
}

/** The selected part of the window's store; re-renders when it changes (by `Object.is`). */
export function useAppStore<T>(selector: (s: AppStore) => T): T {
  return useStore(useAppContext().store, selector)
}

/** The window's store itself, for views that follow it at a pace of their own. */
export function useAppStoreApi(): StoreApi<AppStore> {
  return useAppContext().store
}

/** The window's action runner. */
export function useRunAction(): RunAction {
  return useAppContext().runAction
}
