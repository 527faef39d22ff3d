// Finds the rows of a data file off the page's thread: the page gets back where each row lies
// in the text it already holds, in two typed arrays handed over without a copy.
import { scanDataFile, type DataShape } from './data-file'
import type { DataScanJob, DataScanMessage } from './data-file-load'

self.onmessage = (event: MessageEvent<DataScanJob>) => {
  const { text, name } = event.data
  const post = (message: DataScanMessage, transfer: Transferable[] = []) => self.postMessage(message, { transfer })
  let shape: DataShape
  try {
    shape = scanDataFile(text, name, (done) => post({ progress: done }))
  } catch (e) {
    post({ error: e instanceof Error ? e.message : String(e) })
    return
  }
  post({ shape }, [shape.starts.buffer, shape.ends.buffer])
}
