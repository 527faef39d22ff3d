// What the collection-run dialog reaches beyond the window's store: the run's own store, and
// the file dialogs and file commands for the data file and the export, handed in by the
// window's wiring.
import { createContext, useContext } from 'react'
import type { StoreApi } from 'zustand/vanilla'
import type { RunState } from '../../run/run'

export interface RunServices {
  store: StoreApi<RunState>
  /** Asks for a data file: its path, or null when cancelled. */
  chooseDataFile: () => Promise<string | null>
  /** The text of the data file at `path`, in the pieces it was read in (a large file's text is
   * never joined into one string); fails with the read command's text. */
  readDataFile: (path: string) => Promise<readonly string[]>
  /** Asks where to save, proposing `name`, and writes `text`: false when cancelled. */
  saveFile: (name: string, text: string) => Promise<boolean>
}

export const RunContext = createContext<RunServices | null>(null)

export function useRunServices(): RunServices {
  const value = useContext(RunContext)
  if (!value) throw new Error('The collection run dialog was rendered outside its RunContext')
  return value
}
