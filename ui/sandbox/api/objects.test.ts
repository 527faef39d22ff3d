// The request and response objects of a phase.
import { describe, expect, it } from 'vitest'
import { ScriptRequest } from './script-request'
import { ScriptResponse, cookiesOf } from './script-response'
import type { SandboxRequest, SandboxResponse } from './types'

const sandboxRequest = (over: Partial<SandboxRequest> = {}): SandboxRequest => ({
  method: 'post',
  url: 'http://h/p?a=1',
  headers: [
    { key: 'Accept', value: '*/*' },
    { key: 'X-Off', value: '1', disabled: true },
  ],
  body: { mode: 'none', raw: '', urlencoded: [], graphql: { query: '', variables: '' } },
  ...over,
})

const response = (over: Partial<SandboxResponse> = {}): SandboxResponse => ({
  code: 200,
  status: 'OK',
  headers: [['content-type', 'application/json']],
  body: '{"a":[1,2]}',
  responseTime: 12,
  responseSize: 11,
  ...over,
})

describe('ScriptRequest', () => {
  it('serialises to the form the host compares: method in upper case, raw written as text', () => {
    const r = new ScriptRequest(sandboxRequest())
    expect(r.toJSON()).toEqual({
      method: 'POST',
      url: 'http://h/p?a=1',
      headers: [
        { key: 'Accept', value: '*/*' },
        { key: 'X-Off', value: '1', disabled: true },
      ],
      body: { mode: 'none', raw: '', urlencoded: [], graphql: { query: '', variables: '' } },
    })
    r.body.update('hello')
    expect(r.toJSON().body.mode).toBe('text')
    expect(r.body.toString()).toBe('hello')
  })

  it.each([
    ['none', 'raw'],
    ['json', 'json'],
    ['xml', 'xml'],
    ['urlencoded', 'raw'],
  ])('a text body update on mode %s leaves mode %s', (mode, want) => {
    const r = new ScriptRequest(sandboxRequest({ body: { ...sandboxRequest().body, mode } }))
    r.body.update('x')
    expect([r.body.mode, r.body.raw]).toEqual([want, 'x'])
  })

  it('an object body update sets the mode, the fields and lays the GraphQL fields over the old ones', () => {
    const r = new ScriptRequest(sandboxRequest({ body: { ...sandboxRequest().body, graphql: { query: 'q', variables: '{}' } } }))
    expect(r.body.isEmpty()).toBe(true)
    r.body.update({ mode: 'urlencoded', urlencoded: [{ key: 'k', value: 'v' }], graphql: { variables: { id: 1 } } })
    expect(r.body.isEmpty()).toBe(false)
    expect(r.toJSON().body).toEqual({
      mode: 'urlencoded',
      raw: '',
      urlencoded: [{ key: 'k', value: 'v' }],
      graphql: { query: 'q', variables: '{\n  "id": 1\n}' },
    })
  })

  it.each([
    ['an object, as its JSON text', { email: 'a@b.c', n: 1, list: [true, null] }, '{"email":"a@b.c","n":1,"list":[true,null]}'],
    ['a list, as its JSON text', [1, 'two'], '[1,"two"]'],
    ['a number, as its text', 5, '5'],
    ['a boolean, as its text', false, 'false'],
    ['a text, unchanged', '{"kept": 1}', '{"kept": 1}'],
    ['null, as no text', null, ''],
    ['undefined, as no text', undefined, ''],
  ])('sends a raw body assigned %s', (_what, value, sent) => {
    const r = new ScriptRequest(sandboxRequest({ body: { ...sandboxRequest().body, mode: 'raw', raw: 'old' } }))
    r.body.raw = value
    expect(r.body.raw).toBe(value)
    expect([r.toJSON().body.raw, r.body.toString()]).toEqual([sent, sent])
    const u = new ScriptRequest(sandboxRequest({ body: { ...sandboxRequest().body, mode: 'raw', raw: 'old' } }))
    u.body.update({ mode: 'raw', raw: value })
    expect(u.toJSON().body.raw).toBe(value === undefined ? 'old' : sent)
  })

  it('changes headers and query through its own members', () => {
    const r = new ScriptRequest(sandboxRequest())
    r.addHeader('X-A: 1')
    r.addHeader('X-B', 2)
    r.upsertHeader({ key: 'x-off', value: 'on' })
    r.removeHeader('accept')
    r.addQueryParams('b=2')
    r.removeQueryParams('a')
    expect(r.getHeaders()).toEqual({ 'X-Off': 'on', 'X-A': '1', 'X-B': '2' })
    expect(String(r.url)).toBe('http://h/p?b=2')
  })
})

describe('ScriptResponse', () => {
  it('reads its body as text and JSON', () => {
    const r = new ScriptResponse(response())
    expect([r.text(), r.json(), r.reason(), r.__isPmResponse]).toEqual(['{"a":[1,2]}', { a: [1, 2] }, 'OK', true])
    expect(r.toJSON()).toEqual({
      code: 200,
      status: 'OK',
      headers: [{ key: 'content-type', value: 'application/json' }],
      responseTime: 12,
      responseSize: 11,
      body: '{"a":[1,2]}',
    })
  })

  it('json of a body that is not JSON names the parser message', () => {
    let parser = ''
    try {
      JSON.parse('<html>')
    } catch (e) {
      parser = (e as Error).message
    }
    expect(() => new ScriptResponse(response({ body: '<html>' })).json()).toThrow(`Response body is not valid JSON: ${parser}`)
  })

  it('reads headers ignoring letter case, the last of a name winning', () => {
    const r = new ScriptResponse(response({ headers: [['X-A', '1'], ['x-a', '2']] }))
    expect([r.headers.get('X-A'), r.headers.one('X-A')?.value]).toEqual(['2', '1'])
  })

  it.each([
    [[['Set-Cookie', 'a=1; Path=/'], ['set-cookie', ' b = x=y ; HttpOnly']], [['a', '1'], ['b', 'x=y']]],
    [[['set-cookie', 'novalue; Path=/'], ['set-cookie', '=anon']], [['', 'anon']]],
    [[['cookie', 'a=1']], []],
  ])('cookies of %j', (headers, want) => {
    const cookies = cookiesOf(headers as Array<[string, string]>)
    expect(cookies.map((c) => [c.key, c.value])).toEqual(want)
    expect(cookies.every((c) => c.name === c.key)).toBe(true)
  })

  it('has cookies named exactly', () => {
    const r = new ScriptResponse(response({ headers: [['set-cookie', 'Sid=1']] }))
    expect([r.cookies.get('Sid'), r.cookies.get('sid')]).toEqual(['1', undefined])
  })
})
