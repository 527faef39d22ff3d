// What the About dialog and the status-bar button reach beyond React: the window's update
// store and the clipboard, handed in by the window's wiring.
import { createContext, useContext } from 'react'
import { useStore } from 'zustand'
import type { UpdateState, Updates } from '../../store/update-store'

export interface UpdateServices {
  updates: Updates
  copyText: (text: string) => Promise<void>
}

export const UpdateContext = createContext<UpdateServices | null>(null)

export function useUpdateServices(): UpdateServices {
  const value = useContext(UpdateContext)
  if (!value) throw new Error('An update view was rendered outside its UpdateContext')
  return value
}

/** The current update state; re-renders when it changes. */
export function useUpdateState(): UpdateState {
  return useStore(useUpdateServices().updates.store, (s) => s.state)
}
