import { readHandedOver, readHandedOverText } from './handed-over'
import { PendingCalls, type Transport } from './transport'

/**
 * The desktop program's transport. Native code is reached through a script of its own that
 * lives in a separate script world of the top frame; the page talks to it with DOM events
 * on its document, whose details are plain strings:
 *   "zembra:invoke"  "<id> <JSON {cmd, args}>"
 *   "zembra:answer"  "<id> <1|0|2|3|4> <JSON value | error text | token | text | token>"
 * An answer too large to cross inline (2) is fetched from "/__answer/<token>" (compressed)
 * and parsed in a worker, so its size never stalls the page. A text answer (3), such as a
 * store's document, is the value itself: a string that needs no parsing; a large one (4) comes
 * as the tokens of its parts ("<token> <token> …"), each compressed on its own: they are all
 * fetched at once, on the page, where each is only inflated and decoded, then joined in order,
 * never parsed.
 *   "zembra:event"   "<JSON {event, payload}>"
 */
export function webkitTransport(
  doc: Document | EventTarget = document,
  fetchLarge: (token: string) => Promise<unknown> = fetchInWorker,
  fetchText: (token: string) => Promise<string> = (token) => readHandedOverText(answerUrl(token)),
): Transport {
  const pending = new PendingCalls()
  const fetchParts = async (tokens: string[]) => (await Promise.all(tokens.map((t) => fetchText(t)))).join('')
  let receiver: ((event: string, payload: unknown) => void) | null = null

  doc.addEventListener('zembra:answer', (e) => {
    const detail = (e as CustomEvent<string>).detail
    if (typeof detail !== 'string') return
    const a = detail.indexOf(' ')
    const b = detail.indexOf(' ', a + 1)
    if (a < 1 || b < 0) return
    const id = detail.slice(0, a)
    const code = detail.slice(a + 1, b)
    const rest = detail.slice(b + 1)
    if (code === '2' || code === '4')
      (code === '2' ? fetchLarge(rest) : fetchParts(rest.split(' '))).then(
        (value) => pending.settle(id, true, value),
        (e: unknown) => pending.settle(id, false, e instanceof Error ? e.message : String(e)),
      )
    else if (code === '3') pending.settle(id, true, rest)
    else pending.settle(id, code === '1', code === '1' ? JSON.parse(rest) : rest)
  })
  doc.addEventListener('zembra:event', (e) => {
    const detail = (e as CustomEvent<string>).detail
    if (typeof detail !== 'string' || !receiver) return
    const { event, payload } = JSON.parse(detail) as { event: string; payload: unknown }
    receiver(event, payload)
  })

  return {
    invoke(cmd, args) {
      const [id, answer] = pending.open()
      doc.dispatchEvent(new CustomEvent('zembra:invoke', { detail: `${id} ${JSON.stringify({ cmd, args })}` }))
      return answer
    },
    onEvent(receive) {
      receiver = receive
    },
  }
}

/** Fetches and parses a handed-over answer in a worker of its own, one per answer; when the
 * worker fails, reads it on the page thread instead. */
const answerUrl = (token: string) => new URL(`/__answer/${token}`, location.href).href

function fetchInWorker(token: string): Promise<unknown> {
  const url = answerUrl(token)
  return parseInWorker(url).catch(() => readHandedOver(url))
}

function parseInWorker(url: string): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./answer.worker.ts', import.meta.url), { type: 'module' })
    worker.onmessage = (e: MessageEvent<{ ok: boolean; value?: unknown; error?: string }>) => {
      worker.terminate()
      if (e.data.ok) resolve(e.data.value)
      else reject(new Error(e.data.error))
    }
    worker.onerror = () => {
      worker.terminate()
      reject(new Error('The answer could not be read'))
    }
    worker.postMessage({ url })
  })
}
