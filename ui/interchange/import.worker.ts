// Detects an import off the page's thread and hands the result back in pieces.
import { errorText } from '../model/errors'
import type { ImportPiece } from './import-load'
import { sendImportPieces } from './import-load'
import { runImportJob, type ImportJob } from './import-job'

self.onmessage = (event: MessageEvent<ImportJob>) => {
  const send = (piece: ImportPiece) => self.postMessage(piece)
  try {
    // The stored text of a large import is made here too, off the page.
    sendImportPieces(runImportJob(event.data), send, undefined, true).catch((e) => send({ error: errorText(e) }))
  } catch (e) {
    send({ error: errorText(e) })
  }
}
