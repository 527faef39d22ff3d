import { describe, expect, it } from 'vitest'
import { ScriptRequest } from './script-request'
import { ScriptUrl } from './script-url'

describe('ScriptUrl', () => {
  it.each([
    // text, protocol, getHost, port, getPath, path
    ['https://user:pw@api.example.com:8443/v1/items?x=1#top', 'https', 'api.example.com', '8443', '/v1/items', ['v1', 'items']],
    ['http://[::1]/', 'http', '[::1]', undefined, '/', []],
    ['http://[::1]:8080/a', 'http', '[::1]', '8080', '/a', ['a']],
    ['http://example.com', 'http', 'example.com', undefined, '/', []],
    ['{{baseUrl}}/users//7', undefined, '{{baseUrl}}', undefined, '/users//7', ['users', '7']],
    ['svn+ssh://host:22/repo', 'svn+ssh', 'host', '22', '/repo', ['repo']],
  ])('%s', (text, protocol, host, port, getPath, path) => {
    const url = new ScriptUrl(text)
    expect(url.protocol).toBe(protocol)
    expect(url.getHost()).toBe(host)
    expect(url.host).toEqual(host.split('.'))
    expect(url.port).toBe(port)
    expect(url.getPath()).toBe(getPath)
    expect(url.path).toEqual(path)
  })

  it.each([
    ['http://h/p?a=1&&b=%20x&c=&d#frag?x', 'a=1&b=%20x&c&d', 'http://h/p?a=1&b=%20x&c&d#frag?x'],
    ['http://h/p?a=b=c', 'a=b=c', 'http://h/p?a=b=c'],
    ['http://h/p?', '', 'http://h/p'],
    ['http://h/p#only', '', 'http://h/p#only'],
  ])('%s has the query %j and reads back as %j', (text, query, back) => {
    const url = new ScriptUrl(text)
    expect(url.getQueryString()).toBe(query)
    expect(url.toString()).toBe(back)
    expect(JSON.stringify({ url })).toBe(JSON.stringify({ url: back }))
  })

  it('keeps the "=" of an empty value whose key holds one, and leaves out disabled items', () => {
    const url = new ScriptUrl('http://h/')
    url.addQueryParams([{ key: 'a=b', value: '' }, { key: 'off', value: '1', disabled: true }, 'c'])
    expect(url.getQueryString()).toBe('a=b=&c')
    expect(url.getPathWithQuery()).toBe('/?a=b=&c')
  })

  it('reads a query item given as one text as name=value, also in upsert and in form fields', () => {
    const url = new ScriptUrl('http://h/p?a=1')
    url.query.add('b=2')
    url.query.upsert('a=3')
    url.query.add('t: x')
    expect(url.getQueryString()).toBe('a=3&b=2&t: x')
    expect(url.query.get('b')).toBe('2')
    const form = new ScriptRequest({ method: 'POST', url: 'http://h/', headers: [], body: { mode: 'urlencoded', raw: '', urlencoded: [], graphql: { query: '', variables: '' } } })
    form.body.urlencoded.add('k=v=w')
    form.headers.add('X-A: 1')
    expect(form.body.urlencoded.all()).toEqual([{ key: 'k', value: 'v=w' }])
    expect(form.headers.all()).toEqual([{ key: 'X-A', value: '1' }])
  })

  it('adds parameters from a text or a list and removes them by name', () => {
    const url = new ScriptUrl('http://h/p?a=1&b=2&a=3')
    url.addQueryParams('c=4&d')
    url.addQueryParams([{ key: 'e', value: 5 }])
    url.removeQueryParams('a')
    expect(url.getQueryString()).toBe('b=2&c=4&d&e=5')
    url.removeQueryParams(['b', 'd', 'E'])
    expect(url.toString()).toBe('http://h/p?c=4&e=5')
    expect(url.query.get('c')).toBe('4')
  })

  it('update replaces every part', () => {
    const url = new ScriptUrl('http://a/x?q=1#h')
    url.update('https://b/y')
    expect([url.base, url.getQueryString(), url.hash]).toEqual(['https://b/y', '', ''])
  })
})
