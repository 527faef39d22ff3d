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

// The JSON tree is read between streams in slices on timers: a chain of channel messages could
// keep the page's own messages waiting where an engine serves its ports first.
const handle = formatServer((p) => (self as unknown as Worker).postMessage(p), later, (fn) => setTimeout(fn, 0))
self.onmessage = (e: MessageEvent<FormatRequest>) => handle(e.data)
