// Reads a chosen data file into a `DataTable` without holding the page's thread: the rows are
// found on the page a few milliseconds at a time, with the page's other work between. Scanning
// here rather than in a worker keeps one copy of the file's text, not two; the text may be in
// the pieces it was read in, which are scanned and kept as they are, never joined.
import { nextTurn } from '../model/turns'
import { DataTable, scanDataFileSteps } from './data-file'

/** A loading data file: its table once read, and a way to stop it. */
export interface DataFileLoad {
  /** The table; rejects with the message the user reads, or with `DataLoadCancelled`. */
  table: Promise<DataTable>
  cancel: () => void
}

/** The failure of a load that was cancelled. */
export class DataLoadCancelled extends Error {
  constructor() {
    super('Cancelled')
  }
}

/** How long the scan runs before the page's other tasks (input, painting) get their turn. */
const kSliceMs = 8

/** Starts reading `text` (the file `name`, whole or in pieces) into a table; `progress` hears
 * the share done, at most once a slice. */
export function loadDataFile(text: string | readonly string[], name: string, progress: (done: number) => void = () => {}): DataFileLoad {
  let cancelled = false
  let cancel: () => void = () => {}
  const table = new Promise<DataTable>((resolve, reject) => {
    cancel = () => {
      cancelled = true
      reject(new DataLoadCancelled())
    }
    const steps = scanDataFileSteps(text, name)
    const slice = () => {
      if (cancelled) return
      const due = performance.now() + kSliceMs
      try {
        for (;;) {
          const step = steps.next()
          if (step.done) return resolve(new DataTable(text, step.value))
          if (performance.now() >= due) {
            progress(step.value)
            break
          }
        }
      } catch (e) {
        return reject(e instanceof Error ? e : new Error(String(e)))
      }
      void nextTurn().then(slice)
    }
    // The first slice waits for a turn too: nothing is told before the caller has the load.
    void nextTurn().then(slice)
  })
  return { table, cancel: () => cancel() }
}
