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
  // Whether a password is held is the credential store's to say, unless the URL holds one.
  it.each([
    ['no password held', 'http://127.0.0.1:3128', null, 'asks'],
    ['a password in the credential store', 'http://127.0.0.1:3128', kept, null],
    ['a password in the proxy URL', 'http://ann:pw@127.0.0.1:3128', null, null],
  ])('with %s', async (_, proxyUrl, held, said) => {
    const f = fakeApi({ methods: { proxyPasswordStatus: async () => held } })
    const store = createAppStore(f.api)
    store.getState().updateSettings({ proxyEnabled: true, proxyUrl })
    expect(await store.getState().proxyWantsPassword({ failed: false, status: 407, viaProxy: true })).toBe(said)
  })

  // A failed send has no answer; its end says whether the exchange it failed on went to the
  // proxy, and how the proxy refused it. The end may be reported before or after the failure
  // is shown.
  it.each([
    ['a bypassed host that refused the connection', { viaProxy: false, proxyStatus: null }, 'before', null],
    ['a redirect from the proxy to a bypassed host that refused', { viaProxy: false, proxyStatus: null }, 'after', null],
    ['a proxy that could not be reached', { viaProxy: true, proxyStatus: null }, 'before', null],
    ['a tunnel the proxy refused for the user', { viaProxy: true, proxyStatus: 401 }, 'before', 'names-user'],
    ['a tunnel the proxy refused for the user, its end reported late', { viaProxy: true, proxyStatus: 401 }, 'after', 'names-user'],
    ['a send whose end was never reported', undefined, 'after', null],
  ] as const)('for %s', async (_, data, reported, said) => {
    const store = createAppStore(fakeApi({ methods: { proxyPasswordStatus: async () => null } }).api)
    store.getState().updateSettings({ proxyEnabled: true, proxyUrl: 'http://ann@127.0.0.1:3128', noProxy: 'localhost,127.0.0.1' })
    const sending = { sendId: 's1', startedAt: 0, method: 'GET', url: 'https://127.0.0.1:9/', status: 'sending' as const }
    store.setState({ responses: { other: { ...sending, sendId: 's0' }, t1: sending } })
    const end = () => {
      if (data !== undefined) store.getState().addTrace({ id: 's1', tMs: 1, kind: 'error', message: 'Could not connect', data })
    }
    if (reported === 'before') end()
    store.setState((s) => ({ responses: { ...s.responses, t1: { ...s.responses.t1, status: 'error', error: 'Could not connect', errorKind: 'unreachable' } } }))
    if (reported === 'after') end()
    const shown = store.getState().responses.t1
    expect(shown.viaProxy).toBe(data?.viaProxy)
    expect(shown.proxyStatus).toBe(data?.proxyStatus ?? undefined)
    expect(store.getState().responses.other).toEqual({ ...sending, sendId: 's0' })
    expect(await store.getState().proxyWantsPassword({ failed: true, status: shown.proxyStatus ?? null, viaProxy: shown.viaProxy ?? null })).toBe(said)
  })
})
