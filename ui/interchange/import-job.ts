// What the import worker does with a job: the text of a pasted import or of a file's bytes,
// recognised and read by `detectImport`.
import { base64ToBytes } from '../model/encoding'
import { errorText } from '../model/errors'
import type { ImportResult } from '../model/import-result'
import { detectImport, importFileText } from './own-format'

/** What the worker is given: a pasted text, or a file's bytes as base64 and its path (for the
 * message when they are not text). */
export type ImportJob = { text: string } | { base64: string; path: string }

/** The import `job` holds; throws with the text the user reads. */
export function runImportJob(job: ImportJob): ImportResult {
  if ('text' in job) return detectImport(job.text)
  let text: string
  try {
    text = importFileText(base64ToBytes(job.base64))
  } catch (e) {
    throw new Error(`Could not read ${job.path}: ${errorText(e)}`)
  }
  return detectImport(text)
}
