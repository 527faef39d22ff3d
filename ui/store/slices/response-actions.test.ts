import { describe, expect, it } from 'vitest'
import { fakeApi } from '../../testing/fake-api'
import { createAppStore } from '../store'

function setup(answer: string | null | Error, fileError?: string) {
  const writes: Array<[string, { text?: string | null; base64?: string | null }]> = []
  const asked: Array<string | undefined> = []
  const f = fakeApi({
    methods: {
      writeFile: async (path, content) => {
        writes.push([path, content])
        if (fileError) throw new Error(fileError)
        return null
      },
    },
  })
  const store = createAppStore(f.api, {
    confirm: async () => false,
    chooseSavePath: async (o) => {
      asked.push(o.defaultPath)
      if (answer instanceof Error) throw answer
      return answer
    },
  })
  const toasts = () => store.getState().toasts.map((t) => [t.kind, t.text])
  return { store, writes, asked, toasts }
}

describe('saving a response body', () => {
  it('writes a base64 body as bytes and a text body as text, at the chosen path', async () => {
    const { store, writes, asked, toasts } = setup('/tmp/out.png')
    await store.getState().saveResponseBody({ bodyText: null, bodyBase64: 'iVBORw==' }, 'response.png')
    await store.getState().saveResponseBody({ bodyText: '{"a":1.50}', bodyBase64: null }, 'response.json')
    expect(asked).toEqual(['response.png', 'response.json'])
    expect(writes).toEqual([
      ['/tmp/out.png', { base64: 'iVBORw==' }],
      ['/tmp/out.png', { text: '{"a":1.50}' }],
    ])
    expect(toasts()).toEqual([
      ['info', 'Saved response'],
      ['info', 'Saved response'],
    ])
  })

  it('does nothing when the dialog is cancelled', async () => {
    const { store, writes, toasts } = setup(null)
    await store.getState().saveResponseBody({ bodyText: 'x', bodyBase64: null }, 'response.txt')
    expect(writes).toEqual([])
    expect(toasts()).toEqual([])
  })

  it.each([
    ['the write', '/tmp/x', 'Could not write /tmp/x: No space left on device (28)', 'Could not write /tmp/x: No space left on device (28)'],
    ['the dialog', new Error('no window'), undefined, 'no window'],
  ])('shows a failure of %s as an error notice', async (_, answer, fileError, text) => {
    const { store, toasts } = setup(answer, fileError)
    await store.getState().saveResponseBody({ bodyText: 'x', bodyBase64: null }, 'response.txt')
    expect(toasts()).toEqual([['error', text]])
  })

  it('reports that a store without the dialog cannot save', async () => {
    const store = createAppStore(fakeApi().api)
    await store.getState().saveResponseBody({ bodyText: 'x', bodyBase64: null }, 'response.txt')
    expect(store.getState().toasts.map((t) => t.text)).toEqual(['This window cannot save files'])
  })
})

describe('a proxy asking for credentials', () => {
  const kept = { masked: '••••••••', sessionOnly: false }
  it.each([
    ['no password held', 407, 'http://ann@127.0.0.1:3128', null, true],
    ['a password in the credential store', 407, 'http://ann@127.0.0.1:3128', kept, false],
    ['a password in the proxy URL', 407, 'http://ann:pw@127.0.0.1:3128', null, false],
    ['a URL that names no user', 407, 'http://127.0.0.1:3128', null, true],
    // A proxy given a user name alone may refuse with any code, or pass the request on.
    ['a user and no password, answered 401', 401, 'http://ann@127.0.0.1:3128', null, true],
    ['a user and no password, answered 200', 200, 'http://ann@127.0.0.1:3128', null, true],
    ['a user and no password, a send that failed', null, 'http://ann@127.0.0.1:3128', null, true],
    ['a user and a password in the credential store, answered 401', 401, 'http://ann@127.0.0.1:3128', kept, false],
    ['a user and a password in the proxy URL, answered 403', 403, 'http://ann:pw@127.0.0.1:3128', null, false],
    ['no user, answered 401', 401, 'http://127.0.0.1:3128', null, false],
  ])('with %s', async (_, status, proxyUrl, held, asks) => {
    const f = fakeApi({ methods: { proxyPasswordStatus: async () => held } })
    const store = createAppStore(f.api)
    store.getState().updateSettings({ proxyEnabled: true, proxyUrl })
    expect(await store.getState().proxyWantsPassword(status, status === null ? null : true)).toBe(asks)
  })

  // The engine records whether the answer came through the proxy: a bypassed host owes it nothing.
  it.each([
    ['a bypassed host answered 200', 200, false, false],
    ['a bypassed host answered 407', 407, false, false],
    ['an answer through the proxy', 200, true, true],
    ['an answer kept from before it was recorded', 200, null, true],
    ['a send that failed', null, null, true],
  ])('for %s', async (_, status, viaProxy, asks) => {
    const store = createAppStore(fakeApi({ methods: { proxyPasswordStatus: async () => null } }).api)
    store.getState().updateSettings({ proxyEnabled: true, proxyUrl: 'http://ann@127.0.0.1:3128', noProxy: 'localhost,127.0.0.1' })
    expect(await store.getState().proxyWantsPassword(status, viaProxy)).toBe(asks)
  })

  // A failed send has no answer; its end says whether it ever reached the proxy. The notice
  // speaks of that send: a bypassed host that refused, or a URL that never got to a connection,
  // owes the proxy nothing. The end may be reported before or after the failure is shown.
  it.each([
    ['a bypassed host that refused the connection', false, 'before', false],
    ['an invalid URL with an empty host', false, 'after', false],
    ['a send that failed at the proxy', true, 'before', true],
    ['a send that failed at the proxy, its end reported late', true, 'after', true],
    ['a send whose end was never reported', undefined, 'after', true],
  ] as const)('for %s', async (_, viaProxy, reported, asks) => {
    const store = createAppStore(fakeApi({ methods: { proxyPasswordStatus: async () => null } }).api)
    store.getState().updateSettings({ proxyEnabled: true, proxyUrl: 'http://ann@127.0.0.1:3128', noProxy: 'localhost,127.0.0.1' })
    const sending = { sendId: 's1', startedAt: 0, method: 'GET', url: 'http://127.0.0.1:9/', status: 'sending' as const }
    store.setState({ responses: { other: { ...sending, sendId: 's0' }, t1: sending } })
    const end = () => {
      if (viaProxy !== undefined) store.getState().addTrace({ id: 's1', tMs: 1, kind: 'error', message: 'Could not connect', data: { viaProxy } })
    }
    if (reported === 'before') end()
    store.setState((s) => ({ responses: { ...s.responses, t1: { ...s.responses.t1, status: 'error', error: 'Could not connect', errorKind: 'unreachable' } } }))
    if (reported === 'after') end()
    const shown = store.getState().responses.t1
    expect(shown.viaProxy).toBe(viaProxy)
    expect(store.getState().responses.other.viaProxy).toBeUndefined()
    expect(await store.getState().proxyWantsPassword(null, shown.viaProxy ?? null)).toBe(asks)
  })

  it('is not asked about without a proxy', async () => {
    const store = createAppStore(fakeApi({ methods: { proxyPasswordStatus: async () => null } }).api)
    store.getState().updateSettings({ proxyEnabled: false, proxyUrl: 'http://127.0.0.1:3128' })
    expect(await store.getState().proxyWantsPassword(407, true)).toBe(false)
  })
})
