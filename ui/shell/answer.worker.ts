// Reads a large answer that the native side handed over, off the page's thread, so a big
// answer never stalls the page: a JSON answer ({url}) is parsed here; the parts of a text
// answer ({parts}) are only inflated and decoded, side by side, and sent back as their texts,
// in order; with a start before them ({parts, start}), read one after another and sent as one
// string.
import { readHandedOver, readHandedOverText, textsInTurn } from './handed-over'
import type { ReadJob } from './webkit-transport'

self.onmessage = async (event: MessageEvent<ReadJob>) => {
  const job = event.data
  try {
    let value: unknown
    if ('url' in job) value = await readHandedOver(job.url)
    else {
      // A long text's parts are inflated one after another: side by side, every part's bytes,
      // collected whole, and its text were held at once beside the texts already made.
      const texts = job.start === undefined ? await Promise.all(job.parts.map(readHandedOverText)) : await textsInTurn(job.parts)
      // One join with the start among the parts: the start added to the joined parts is a
      // pair the message then copies out into a third string of the whole answer's size.
      value = job.start === undefined ? texts : [job.start, ...texts].join('')
    }
    self.postMessage({ ok: true, value })
  } catch (e) {
    self.postMessage({ ok: false, error: e instanceof Error ? e.message : String(e) })
  }
}
