import { PendingCalls, type Transport } from './transport'

/**
 * The desktop program's transport. Native code is reached through a script of its own that
 * lives in a separate script world of the top frame; the page talks to it with DOM events
 * on its document, whose details are plain strings:
 *   "zembra:invoke"  "<id> <JSON {cmd, args}>"
 *   "zembra:answer"  "<id> <1|0> <JSON value | error text>"
 *   "zembra:event"   "<JSON {event, payload}>"
 */
export function webkitTransport(doc: Document | EventTarget = document): Transport {
  const pending = new PendingCalls()
  let receiver: ((event: string, payload: unknown) => void) | null = null

  doc.addEventListener('zembra:answer', (e) => {
    const detail = (e as CustomEvent<string>).detail
    if (typeof detail !== 'string') return
    const a = detail.indexOf(' ')
    const b = detail.indexOf(' ', a + 1)
    if (a < 1 || b < 0) return
    const ok = detail.slice(a + 1, b) === '1'
    const rest = detail.slice(b + 1)
    pending.settle(detail.slice(0, a), ok, ok ? JSON.parse(rest) : rest)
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
