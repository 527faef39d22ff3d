import { describe, expect, it } from 'vitest'
import { proxyPasswordPlace, proxyUserName, splitProxyPassword } from './proxy-url'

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
