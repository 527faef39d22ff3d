// The main window's stores are read from the moment its entry module runs, not from React's
// first effect: the native read, the hand-over of the large workspace text and its parse then
// overlap the loading and evaluation of the rest of the page and its first render.
import { api } from '../api'
import { windowLabel } from '../shell'
import { readStoredDocuments, type StoredDocuments } from '../store/stored-documents'

let early: Promise<StoredDocuments> | null = windowLabel() === 'main' ? readStoredDocuments(api) : null

/** The read started at load, the first time; a fresh read after that (or in another window). */
export function takeStoredDocuments(): Promise<StoredDocuments> {
  const docs = early ?? readStoredDocuments(api)
  early = null
  return docs
}
