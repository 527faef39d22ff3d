import { describe, expect, it } from 'vitest'
import { proxyPasswordAsk, proxyPasswordPlace, proxyUserName, splitProxyPassword } from './proxy-url'

describe('splitProxyPassword', () => {
  it.each([
    ['http://ann:s3cret@127.0.0.1:8080', 'http://ann@127.0.0.1:8080', 's3cret'],
    ['socks5://ann:p%40ss%3Aw@proxy.local:1080/', 'socks5://ann@proxy.local:1080/', 'p@ss:w'],
    ['ann:pw@proxy.local:3128', 'ann@proxy.local:3128', 'pw'],
    ['http://ann:@host:1', 'http://ann@host:1', null],
    ['http://ann@host:1', 'http://ann@host:1', null],
    ['http://host:8080', 'http://host:8080', null],
    ['http://host:8080/a:b@c', 'http://host:8080/a:b@c', null],
    ['http://ann:100%@host', 'http://ann@host', '100%'],
  ])('%s', (url, stripped, password) => {
    expect(splitProxyPassword(url)).toEqual({ url: stripped, password })
  })
})

describe('where Settings says the proxy password is', () => {
  it.each([
    [{ sessionOnly: false }, 'http://ann@host:1', 'Kept in the system keyring, not in the settings file.'],
    [{ sessionOnly: true }, 'http://ann@host:1', 'Kept for this session only: no system keyring is available, so it will not be kept after Zembra restarts.'],
    // After a restart without a keyring: the session's password is gone.
    [null, 'http://ann@host:1', 'No proxy password is kept.'],
    [null, 'http://ann:pw@host:1', 'Kept in the proxy URL, in the settings file: no system keyring took it.'],
    // Without a keyring, the password found in the settings file's URL is also held for the
    // session; the file keeps it all the same, and a send uses the URL's.
    [{ sessionOnly: true }, 'http://ann:pw@host:1', 'Kept in the proxy URL, in the settings file: no system keyring took it.'],
    [{ sessionOnly: false }, 'http://ann:pw@host:1', 'Kept in the proxy URL, in the settings file: no system keyring took it.'],
  ])('%j with %s', (status, url, text) => {
    expect(proxyPasswordPlace(status, url)).toBe(text)
  })
})

describe('the user the proxy URL names', () => {
  it.each([
    ['http://ann@127.0.0.1:3128', 'ann'],
    ['http://ann:pw@127.0.0.1:3128', 'ann'],
    ['socks5://a%40corp@proxy.local:1080/', 'a%40corp'],
    ['ann@proxy.local:3128', 'ann'],
    ['http://127.0.0.1:3128', null],
    ['http://:pw@127.0.0.1:3128', null],
    ['http://host:8080/a@b', null],
  ])('%s', (url, user) => {
    expect(proxyUserName(url)).toBe(user)
  })
})

describe('whether the proxy asked a send for a password', () => {
  const user = 'http://ann@127.0.0.1:3128'
  const noUser = 'http://127.0.0.1:3128'
  // [case, proxy URL, how the send ended, what the notice says (null: nothing)]
  it.each([
    // Answers: a proxy passes the server's on, so only what a proxy answers counts.
    ['an answer of 407 through the proxy', noUser, { failed: false, status: 407, viaProxy: true }, 'asks'],
    ['an answer of 407 kept from before the proxy was recorded', noUser, { failed: false, status: 407, viaProxy: null }, 'asks'],
    ['an answer of 407 from a bypassed host', noUser, { failed: false, status: 407, viaProxy: false }, null],
    ['an answer of 401 through the proxy, its URL naming a user', user, { failed: false, status: 401, viaProxy: true }, 'names-user'],
    ["an answer of 401 through the proxy, maybe the server's", noUser, { failed: false, status: 401, viaProxy: true }, null],
    ['an answer of 200 through an open proxy, its URL naming a user', user, { failed: false, status: 200, viaProxy: true }, null],
    ['an answer of 502 through the proxy, its URL naming a user', user, { failed: false, status: 502, viaProxy: true }, null],
    // Failed sends: the status is the proxy's own refusal of a tunnel.
    ['a proxy that could not be reached', user, { failed: true, status: null, viaProxy: true }, null],
    ['a redirect from the proxy to a bypassed host that refused', user, { failed: true, status: null, viaProxy: false }, null],
    ['a bypassed host that refused', user, { failed: true, status: null, viaProxy: false }, null],
    ['a proxy that cut its answer short', user, { failed: true, status: null, viaProxy: true }, null],
    ['a tunnel refused with 407', noUser, { failed: true, status: 407, viaProxy: true }, 'asks'],
    ['a tunnel refused with 401, the URL naming a user', user, { failed: true, status: 401, viaProxy: true }, 'names-user'],
    ['a tunnel refused with 401, the URL naming no user', noUser, { failed: true, status: 401, viaProxy: true }, 'asks'],
    ['a tunnel the proxy could not make (500)', user, { failed: true, status: 500, viaProxy: true }, null],
    ['a failure whose end is not reported yet', user, { failed: true, status: null, viaProxy: null }, null],
    // A password in the URL goes with every send.
    ['a tunnel refused with 407, a password in the URL', 'http://ann:pw@127.0.0.1:3128', { failed: true, status: 407, viaProxy: true }, null],
  ] as const)('for %s', (_, proxyUrl, end, said) => {
    expect(proxyPasswordAsk({ proxyEnabled: true, proxyUrl }, end)).toBe(said)
  })

  it.each([
    [false, 'http://127.0.0.1:3128'],
    [true, '   '],
  ])('asks nothing with the proxy on=%s and URL %j', (proxyEnabled, proxyUrl) => {
    expect(proxyPasswordAsk({ proxyEnabled, proxyUrl }, { failed: false, status: 407, viaProxy: true })).toBeNull()
  })
})
