// The main window's stores are read from the moment its entry module runs, not from React's
// first effect: the native read, the hand-over of the large workspace text and its parse then
// overlap the loading and evaluation of the rest of the page and its first render.
import { api } from '../api'
import { windowLabel } from '../shell'
import { readStoredDocuments, type StoredDocuments } from '../store/stored-documents'

/** Reads the stores, with a User Timing mark where the read starts and where it has ended, so
 * that a profile of the start-up shows the read beside the page's own work. */
function readMarked(): Promise<StoredDocuments> {
  performance.mark('zembra:stores-read-start')
  return readStoredDocuments(api).finally(() => performance.mark('zembra:stores-read-end'))
}

let early: Promise<StoredDocuments> | null = windowLabel() === 'main' ? readMarked() : null

/** The read started at load, the first time; a fresh read after that (or in another window). */
export function takeStoredDocuments(): Promise<StoredDocuments> {
  const docs = early ?? readStoredDocuments(api)
  early = null
  return docs
}
