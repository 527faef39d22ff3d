import { beforeEach, describe, expect, it, vi } from 'vitest'
import { ArrivingText, useTransport } from '../shell'
import { api } from './index'
import type { ArrivingResponse, ConnectConfig, HttpResponse, SendRequest } from './wire'

let calls: Array<[string, Record<string, unknown>]> = []
beforeEach(() => {
  calls = []
  useTransport({ invoke: async (cmd, args) => (calls.push([cmd, args]), null), onEvent: () => {} })
})
const last = () => calls[calls.length - 1]

describe('api', () => {
  it.each([
    ['appInfo', () => api.appInfo(), 'app_info', {}],
    ['updatesEnabled', () => api.updatesEnabled(), 'updates_enabled', {}],
    ['releaseFreeMemory', () => api.releaseFreeMemory(), 'release_free_memory', {}],
    ['send', () => api.send({ id: 'x' } as SendRequest), 'send_request', { req: { id: 'x' } }],
    ['cancel', () => api.cancel('s1'), 'cancel_request', { id: 's1' }],
    ['readStore', () => api.readStore('settings'), 'store_read', { name: 'settings' }],
    ['writeStore', () => api.writeStore('history', '[]'), 'store_write', { name: 'history', contents: '[]' }],
    ['writeStorePacked', () => api.writeStorePacked('history', 'AwA='), 'store_write_packed', { name: 'history', packed: 'AwA=' }],
    ['readTextFile', () => api.readTextFile('/a.csv'), 'read_text_file', { path: '/a.csv' }],
    ['readFileBase64', () => api.readFileBase64('/a.json'), 'read_file_base64', { path: '/a.json' }],
    ['writeFile text', () => api.writeFile('/o', { text: 'x' }), 'write_file', { path: '/o', text: 'x', base64: null }],
    ['writeFile base64', () => api.writeFile('/o', { base64: 'eA==' }), 'write_file', { path: '/o', text: null, base64: 'eA==' }],
    ['writeFile empty text', () => api.writeFile('/o', { text: '' }), 'write_file', { path: '/o', text: '', base64: null }],
    ['writeFile nothing', () => api.writeFile('/o', {}), 'write_file', { path: '/o', text: null, base64: null }],
    ['cookies', () => api.cookies(), 'cookies_list', {}],
    [
      'removeCookie',
      () => api.removeCookie({ name: 'n', value: 'v', domain: 'd', path: '/', secure: true, httpOnly: false, expires: null } as never),
      'cookies_remove',
      { domain: 'd', path: '/', name: 'n' },
    ],
    ['clearCookies', () => api.clearCookies(), 'cookies_clear', {}],
    ['mcpConnect', () => api.mcpConnect({ sessionId: 't' } as ConnectConfig), 'mcp_connect', { config: { sessionId: 't' } }],
    ['mcpRequest without params', () => api.mcpRequest('t', 'tools/list'), 'mcp_request', { sessionId: 't', method: 'tools/list', params: {} }],
    ['mcpRequest with null', () => api.mcpRequest('t', 'ping', null), 'mcp_request', { sessionId: 't', method: 'ping', params: null }],
    ['mcpNotify without params', () => api.mcpNotify('t', 'notifications/initialized'), 'mcp_notify', { sessionId: 't', method: 'notifications/initialized', params: null }],
    ['mcpNotify with params', () => api.mcpNotify('t', 'notifications/cancelled', { requestId: 3 }), 'mcp_notify', { sessionId: 't', method: 'notifications/cancelled', params: { requestId: 3 } }],
    ['mcpDisconnect', () => api.mcpDisconnect('t'), 'mcp_disconnect', { sessionId: 't' }],
    ['mcpFindLocal', () => api.mcpFindLocal(), 'mcp_find_local', {}],
    ['mcpProbeLocalhost', () => api.mcpProbeLocalhost([3001]), 'mcp_probe_localhost', { ports: [3001] }],
    ['vscodeThemesInstalled', () => api.vscodeThemesInstalled(), 'vscode_themes_installed', {}],
    ['vscodeThemeFile', () => api.vscodeThemeFile('/t.json'), 'vscode_theme_file', { path: '/t.json' }],
    ['proxyPasswordStatus', () => api.proxyPasswordStatus(), 'proxy_password_status', {}],
    ['proxyPasswordSave', () => api.proxyPasswordSave('p'), 'proxy_password_save', { password: 'p' }],
    ['proxyPasswordDelete', () => api.proxyPasswordDelete(), 'proxy_password_delete', {}],
    ['postmanKeyStatus', () => api.postmanKeyStatus(), 'postman_key_status', {}],
    ['postmanKeySave', () => api.postmanKeySave('k'), 'postman_key_save', { key: 'k' }],
    ['postmanKeyDelete', () => api.postmanKeyDelete(), 'postman_key_delete', {}],
    ['postmanGet', () => api.postmanGet('/me', null, true), 'postman_get', { path: '/me', key: null, verifyTls: true }],
    ['githubTokenStatus', () => api.githubTokenStatus(), 'github_token_status', {}],
    ['githubTokenSave', () => api.githubTokenSave('t'), 'github_token_save', { token: 't' }],
    ['githubTokenDelete', () => api.githubTokenDelete(), 'github_token_delete', {}],
    [
      'githubRequest without body',
      () => api.githubRequest('GET', '/user', undefined, null, false),
      'github_request',
      { method: 'GET', path: '/user', body: null, token: null, verifyTls: false },
    ],
    ['insomniaLocal', () => api.insomniaLocal(), 'insomnia_local', {}],
    ['oauthAuthorize', () => api.oauthAuthorize('https://a', 'http://r'), 'oauth_authorize', { authUrl: 'https://a', redirectUri: 'http://r' }],
    ['mcpRegistrySearch without cursor', () => api.mcpRegistrySearch('q'), 'mcp_registry_search', { query: 'q', cursor: null }],
  ] as const)('%s sends %s with exactly its keys', async (_name, call, cmd, args) => {
    await call()
    expect(last()).toEqual([cmd, args])
  })

  it('send gives the start of a long body to onArriving, then resolves with the whole body', async () => {
    let finish = (_: string) => {}
    const whole = new Promise<string>((ok) => (finish = ok))
    useTransport({ invoke: async () => ({ status: 200, bodyText: new ArrivingText('[1,', 2000000, whole) }), onEvent: () => {} })
    const early: ArrivingResponse[] = []
    let done: HttpResponse | null = null
    const sent = api.send({ id: 'x' } as SendRequest, (e) => early.push(e)).then((r) => (done = r))
    await vi.waitFor(() => expect(early).toHaveLength(1))
    expect(early[0]).toEqual({ response: { status: 200, bodyText: '[1,' }, bodySize: 2000000 })
    expect(done).toBeNull()
    finish('[1,2]')
    await sent
    expect(done).toEqual({ status: 200, bodyText: '[1,2]' })
  })

  // The native send has answered, so cancel_request no longer finds it: the signal alone ends
  // the send while the page is still taking the answer in.
  it.each([
    ['while the rest of a long body is arriving', true],
    ['before the answer came', false],
  ])('send fails as cancelled at once when its signal fires %s', async (_name, arriving) => {
    const whole = new Promise<string>(() => {})
    const reply = new Promise<unknown>((ok) => arriving && ok({ status: 200, bodyText: new ArrivingText('[1,', 2000000, whole) }))
    useTransport({ invoke: () => reply, onEvent: () => {} })
    const stop = new AbortController()
    const early: ArrivingResponse[] = []
    const sent = api.send({ id: 'x' } as SendRequest, (e) => early.push(e), stop.signal)
    if (arriving) await vi.waitFor(() => expect(early).toHaveLength(1))
    stop.abort()
    await expect(sent).rejects.toMatchObject({ kind: 'cancelled', message: 'Request cancelled' })
  })

  it('send with a signal that already fired fails as cancelled; one that never fires changes nothing', async () => {
    useTransport({ invoke: async () => ({ status: 200, bodyText: '{}' }), onEvent: () => {} })
    await expect(api.send({ id: 'x' } as SendRequest, undefined, AbortSignal.abort())).rejects.toMatchObject({ kind: 'cancelled' })
    await expect(api.send({ id: 'x' } as SendRequest, undefined, new AbortController().signal)).resolves.toEqual({ status: 200, bodyText: '{}' })
  })

  it('send resolves with a response that came whole as it is, and calls no onArriving', async () => {
    const reply = { status: 200, bodyText: '[1,2]' }
    useTransport({ invoke: async () => reply, onEvent: () => {} })
    const early: ArrivingResponse[] = []
    await expect(api.send({ id: 'x' } as SendRequest, (e) => early.push(e))).resolves.toBe(reply)
    expect(early).toEqual([])
  })

  it('has one method a command, 36 in all', () => {
    expect(Object.keys(api)).toHaveLength(36)
  })
})
