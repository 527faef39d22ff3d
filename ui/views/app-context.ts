// What the main window's views reach beyond React: the window's store and its action runner,
// handed in by the window's wiring.
import { createContext, useContext, useRef } from 'react'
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

/** Whether two objects hold the same fields, or two lists the same items, by `Object.is`. */
function sameShallow(a: object, b: object): boolean {
  if (a === b) return true
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false
    for (let i = 0; i < a.length; i++) if (!Object.is(a[i], b[i])) return false
    return true
  }
  const x = a as Record<string, unknown>
  const y = b as Record<string, unknown>
  let count = 0
  for (const key in x) {
    if (!Object.hasOwn(y, key) || !Object.is(x[key], y[key])) return false
    count++
  }
  return count === Object.keys(y).length
}

/** A selected object or list, kept (the same object) while its fields or items stay the same:
 * the view re-renders only when one of them changes. Every change of the store runs the
 * selectors of every view, a key typed into a field among them, so the comparison is kept to a
 * plain loop. */
export function useAppStoreShallow<T extends object>(selector: (s: AppStore) => T): T {
  const kept = useRef<T | null>(null)
  return useAppStore((s) => {
    const next = selector(s)
    const prev = kept.current
    if (prev !== null && sameShallow(prev, next)) return prev
    kept.current = next
    return next
  })
}

/** The window's store itself, for views that follow it at a pace of their own. */
export function useAppStoreApi(): StoreApi<AppStore> {
  return useAppContext().store
}

/** The window's action runner. */
export function useRunAction(): RunAction {
  return useAppContext().runAction
}
