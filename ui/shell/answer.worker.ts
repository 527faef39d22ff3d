// Reads a large answer that the native side handed over, off the page's thread, so a big
// answer never stalls the page: a JSON answer ({url}) is parsed here; the parts of a text
// answer ({parts}) are only inflated and decoded, one after another, and sent back as their texts,
// in order; with a start before them ({parts, start}), as one string.
import { fetchHandedOver, inflatedText, readHandedOver } from './handed-over'
import type { ReadJob } from './webkit-transport'

self.onmessage = async (event: MessageEvent<ReadJob>) => {
  const job = event.data
  try {
    let value: unknown
    if ('url' in job) value = await readHandedOver(job.url)
    else {
      // All asked for at once, their compressed bytes waiting, small, and inflated one after
      // another: side by side each would hold its inflated bytes and its text at the same time.
      const fetched = job.parts.map(fetchHandedOver)
      for (const f of fetched) f.catch(() => {})
      const texts: string[] = []
      for (const response of fetched) texts.push(await inflatedText(await response))
      // Joined in one copy: a start added to the joined parts would be a second string that
      // sending it copies once more.
      value = job.start === undefined ? texts : [job.start, ...texts].join('')
    }
    self.postMessage({ ok: true, value })
  } catch (e) {
    self.postMessage({ ok: false, error: e instanceof Error ? e.message : String(e) })
  }
}
