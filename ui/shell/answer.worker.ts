// Reads a large answer that the native side handed over, off the page's thread, so a big
// answer never stalls the page: a JSON answer ({url}) is parsed here; the parts of a text
// answer ({parts}) are only inflated and decoded, side by side, and sent back as their texts,
// in order.
import { readHandedOver, readHandedOverText } from './handed-over'
import type { ReadJob } from './webkit-transport'

self.onmessage = async (event: MessageEvent<ReadJob>) => {
  const job = event.data
  try {
    const value = 'url' in job ? await readHandedOver(job.url) : await Promise.all(job.parts.map(readHandedOverText))
    self.postMessage({ ok: true, value })
  } catch (e) {
    self.postMessage({ ok: false, error: e instanceof Error ? e.message : String(e) })
  }
}
