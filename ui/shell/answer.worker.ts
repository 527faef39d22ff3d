// Fetches a large answer that the native side handed over and parses it off the page's
// thread, so a big response never stalls the page.
import { readHandedOver } from './handed-over'

self.onmessage = async (event: MessageEvent<{ url: string }>) => {
  try {
    self.postMessage({ ok: true, value: await readHandedOver(event.data.url) })
  } catch (e) {
    self.postMessage({ ok: false, error: e instanceof Error ? e.message : String(e) })
  }
}
