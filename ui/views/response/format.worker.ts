// Formats a large body away from the page: one worker per body, holding its text and JSON tree,
// answering each filter with the pretty text in pieces (see format-stream.ts).
import { formatServer, type FormatRequest } from './format-stream'

// A turn of its own for each piece: a message channel, which, unlike a timer, adds no delay.
const turns = new MessageChannel()
const queue: Array<() => void> = []
turns.port1.onmessage = () => queue.shift()?.()
const later = (fn: () => void) => {
  queue.push(fn)
  turns.port2.postMessage(null)
}

const handle = formatServer((p) => (self as unknown as Worker).postMessage(p), later)
self.onmessage = (e: MessageEvent<FormatRequest>) => handle(e.data)
