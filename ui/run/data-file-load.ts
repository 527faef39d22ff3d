// Reads a chosen data file into a `DataTable` without holding the page's thread: the rows are
// found by a worker, which reports how far it got and can be stopped.
import { DataTable, scanDataFile, type DataShape } from './data-file'

/** What the worker is given. */
export interface DataScanJob {
  text: string
  name: string
}

/** What the worker says: how far it got (0–1), the rows' places, or the failure's text. */
export type DataScanMessage = { progress: number } | { shape: DataShape } | { error: string }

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

/** The worker that scans, or null where there are no workers (the rows are then found here). */
export type DataScanSpawner = () => Worker | null

const spawnScanner: DataScanSpawner = () =>
  typeof Worker === 'undefined' ? null : new Worker(new URL('./data-file.worker.ts', import.meta.url), { type: 'module', name: 'data-file' })

/** Starts reading `text` (the file `name`) into a table; `progress` hears the share done. */
export function loadDataFile(text: string, name: string, progress: (done: number) => void = () => {}, spawn = spawnScanner): DataFileLoad {
  const worker = spawn()
  let cancel: () => void = () => {}
  const table = new Promise<DataTable>((resolve, reject) => {
    if (!worker) {
      try {
        resolve(new DataTable(text, scanDataFile(text, name, progress)))
      } catch (e) {
        reject(e instanceof Error ? e : new Error(String(e)))
      }
      return
    }
    cancel = () => {
      worker.terminate()
      reject(new DataLoadCancelled())
    }
    worker.onmessage = (e: MessageEvent<DataScanMessage>) => {
      const m = e.data
      if ('progress' in m) return progress(m.progress)
      worker.terminate()
      if ('shape' in m) resolve(new DataTable(text, m.shape))
      else reject(new Error(m.error))
    }
    worker.onerror = (e) => {
      e.preventDefault()
      worker.terminate()
      reject(new Error('The data file could not be read'))
    }
    worker.postMessage({ text, name } satisfies DataScanJob)
  })
  return { table, cancel: () => cancel() }
}
