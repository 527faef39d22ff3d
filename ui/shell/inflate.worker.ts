// Inflates one part of a large text answer that came with the reply, off the page's thread:
// the parts are inflated side by side, one worker each.
import { inflateBase64 } from './handed-over'

self.onmessage = async (event: MessageEvent<{ packed: string }>) => {
  try {
    self.postMessage({ ok: true, text: await inflateBase64(event.data.packed) })
  } catch (e) {
    self.postMessage({ ok: false, error: e instanceof Error ? e.message : String(e) })
  }
}
