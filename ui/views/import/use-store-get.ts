// The window store's `getState`, for views that call actions without drawing from the state.
import { useContext } from 'react'
import type { AppStore } from '../../store/state'
import { AppContext } from '../app-context'

/** The store's `getState`: actions read through it are current when called and re-render
 * nothing. */
export function useStoreGet(): () => AppStore {
  const context = useContext(AppContext)
  if (!context) throw new Error('A view of the main window was rendered outside its AppContext')
  return context.store.getState
}
