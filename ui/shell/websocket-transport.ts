import { ArrivingText, PendingCalls, type Transport } from './transport'

/** What the test bridge gives a page before its scripts run. */
export interface BridgeConfig {
  /** The WebSocket address of the bridge, e.g. "ws://localhost:1234/bridge". */
  url: string
  /** The secret that opens the connection; sent in the first message, never in a URL. */
  token: string
}

/**
 * The test bridge's transport: the same calls and events over one WebSocket. Calls made
 * before the connection is open are sent once it is.
 */
export function websocketTransport(
  config: BridgeConfig,
  label: string,
  connect: (url: string) => WebSocket = (url) => new WebSocket(url, 'zembra-bridge'),
): Transport {
  const pending = new PendingCalls()
  let receiver: ((event: string, payload: unknown) => void) | null = null
  const socket = connect(config.url)
  let opened: () => void = () => {}
  // Calls wait for the bridge's "ready": only then does this page count as a window.
  const ready = new Promise<void>((resolve, reject) => {
    opened = resolve
    socket.addEventListener('open', () => socket.send(JSON.stringify({ type: 'hello', token: config.token, label })))
    socket.addEventListener('error', () => reject(new Error('The bridge connection failed')))
  })
  // The answers whose long text member is still coming, by id: where its rest goes.
  const arriving = new Map<string, { rest: (text: string) => void; fail: (e: Error) => void }>()
  const receive = (msg: Record<string, unknown>) => {
    const id = String(msg.id)
    if (msg.type === 'ready') opened()
    else if (msg.type === 'answer')
      if (msg.ok === true) pending.settle(id, withArriving(id, msg))
      else pending.fail(id, msg.error, msg.kind)
    else if (msg.type === 'rest') {
      arriving.get(id)?.rest(String(msg.text))
      arriving.delete(id)
    } else if (msg.type === 'event' && receiver) receiver(String(msg.event), msg.payload)
  }
  // The value, its member named by `arriving` an `ArrivingText` whose rest a later message brings.
  const withArriving = (id: string, msg: Record<string, unknown>) => {
    const named = msg.arriving as { member: string; size: number } | undefined
    if (!named) return msg.value
    const value = msg.value as Record<string, unknown>
    const start = String(value[named.member] ?? '')
    const whole = new Promise<string>((ok, fail) => arriving.set(id, { rest: (text) => ok(start + text), fail }))
    value[named.member] = new ArrivingText(start, named.size, whole)
    return value
  }
  socket.addEventListener('message', (e) => {
    // Messages the bridge queued together arrive together, as an array.
    const data = JSON.parse(String((e as MessageEvent).data)) as Record<string, unknown> | Array<Record<string, unknown>>
    if (Array.isArray(data)) data.forEach(receive)
    else receive(data)
  })
  socket.addEventListener('close', () => {
    pending.failAll('The bridge connection closed')
    for (const { fail } of arriving.values()) fail(new Error('The bridge connection closed'))
    arriving.clear()
  })

  return {
    invoke(cmd, args) {
      const [id, answer] = pending.open()
      ready.then(
        () => socket.send(JSON.stringify({ type: 'invoke', id: Number(id), cmd, args })),
        (e: Error) => pending.fail(id, e.message),
      )
      return answer
    },
    onEvent(receive) {
      receiver = receive
    },
  }
}
