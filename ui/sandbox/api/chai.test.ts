// The response assertions added to the assertion library.
import { describe, expect, it } from 'vitest'
import { chai, expect as pmExpect } from './chai'
import { requireModule } from './modules'
import { ScriptResponse } from './script-response'
import type { SandboxResponse } from './types'

const response = (over: Partial<SandboxResponse> = {}) =>
  new ScriptResponse({
    code: 200,
    status: 'OK',
    headers: [
      ['Content-Type', 'text/plain'],
      ['content-type', 'application/json; charset=utf-8'],
      ['X-Dup', 'one'],
      ['x-dup', 'two'],
    ],
    body: '{"items":[{"id":7,"tags":["a"]}],"n":null}',
    responseTime: 40,
    responseSize: 40,
    ...over,
  })

/** The failure text of an assertion, or null when it passes. */
function failure(assert: () => unknown): string | null {
  try {
    assert()
    return null
  } catch (e) {
    return e instanceof TypeError ? `TypeError: ${e.message}` : (e as Error).message
  }
}

describe('status properties', () => {
  const table: Array<[string, string, number[]]> = [
    ['ok', 'OK (2xx)', [200, 204, 299]],
    ['success', 'successful (2xx)', [200, 299]],
    ['info', 'informational (1xx)', [100, 199]],
    ['redirection', 'a redirect (3xx)', [300, 399]],
    ['clientError', 'a client error (4xx)', [400, 499]],
    ['serverError', 'a server error (5xx)', [500, 599]],
    ['error', 'an error (4xx or 5xx)', [400, 599]],
    ['accepted', '202 Accepted', [202]],
    ['badRequest', '400 Bad Request', [400]],
    ['unauthorized', '401 Unauthorized', [401]],
    ['forbidden', '403 Forbidden', [403]],
    ['notFound', '404 Not Found', [404]],
    ['rateLimited', '429 Too Many Requests', [429]],
  ]
  const codes = [100, 199, 200, 202, 204, 299, 300, 399, 400, 401, 403, 404, 429, 499, 500, 599]

  it.each(table)('%s passes on exactly its codes, with its messages', (name, description, range) => {
    const inRange = (c: number) => (range.length === 1 ? c === range[0] : c >= range[0] && c <= range[range.length - 1])
    for (const code of codes) {
      const r = response({ code })
      const plain = failure(() => (r.to.be as unknown as Record<string, unknown>)[name])
      const negated = failure(() => (r.to.not.be as unknown as Record<string, unknown>)[name])
      expect([code, plain], name).toEqual([code, inRange(code) ? null : `expected response to be ${description} but got ${code}`])
      expect([code, negated], name).toEqual([code, inRange(code) ? `expected response not to be ${description} but got ${code}` : null])
    }
  })

  it('ok keeps its meaning for anything but a response; the new names refuse other values', () => {
    expect(failure(() => pmExpect(1).to.be.ok)).toBeNull()
    expect(failure(() => pmExpect('').to.be.ok)).toBe("expected '' to be truthy")
    for (const name of table.map(([n]) => n).filter((n) => n !== 'ok'))
      expect(failure(() => (pmExpect({ code: 200 }).to.be as unknown as Record<string, unknown>)[name]), name).toBe(
        'TypeError: This assertion works on pm.response or a pm.sendRequest response',
      )
  })
})

describe('content properties', () => {
  it.each([
    ['application/json; charset=utf-8', 'json', null],
    ['application/problem+JSON', 'json', null],
    ['text/html', 'html', null],
    ['application/xhtml+xml', 'xml', null],
    ['text/plain', 'json', "expected response to be JSON but Content-Type is 'text/plain'"],
    ['', 'xml', "expected response to be XML but Content-Type is ''"],
  ])('Content-Type %j as %s', (type, name, want) => {
    const r = response({ headers: type ? [['Content-Type', type]] : [] })
    expect(failure(() => (r.to.be as unknown as Record<string, unknown>)[name])).toBe(want)
    expect(failure(() => (r.to.not.be as unknown as Record<string, unknown>)[name])).toBe(
      want === null ? `expected response not to be ${name.toUpperCase()}` : null,
    )
  })

  it('reads the last Content-Type header', () => expect(failure(() => response().to.be.json)).toBeNull())

  it('withBody wants a body', () => {
    expect(failure(() => response().to.be.withBody)).toBeNull()
    expect(failure(() => response({ body: '' }).to.be.withBody)).toBe('expected response to have a body')
    expect(failure(() => response().to.not.be.withBody)).toBe('expected response not to have a body')
  })
})

describe('assertion methods', () => {
  const r = response()
  it.each([
    ['status 200', () => r.to.have.status(200), null],
    ['status 201', () => r.to.have.status(201), 'expected response to have status code 201 but got 200'],
    ['not status 200', () => r.to.not.have.status(200), 'expected response not to have status code 200'],
    ['status reason', () => r.to.have.status('OK'), null],
    ['status reason', () => r.to.have.status('Created'), "expected response to have status reason 'Created' but got 'OK'"],
    ['not status reason', () => r.not.to.have.status('OK'), "expected response not to have status reason 'OK'"],
    ['header any case', () => r.to.have.header('CONTENT-TYPE'), null],
    ['missing header', () => r.to.have.header('X-None'), 'expected response to have header X-None'],
    ['not header', () => r.to.not.have.header('x-dup'), 'expected response not to have header x-dup'],
    ['header value is the last', () => r.to.have.header('X-DUP', 'two'), null],
    ['header value', () => r.to.have.header('x-dup', 'one'), "expected response header x-dup to be 'one' but got 'two'"],
    ['header value of a missing header', () => r.to.have.header('x-none', 'a'), "expected response header x-none to be 'a' but got 'undefined'"],
    ['not header value', () => r.to.not.have.header('x-dup', 'two'), "expected response header x-dup not to be 'two'"],
    ['body', () => r.to.have.body(), null],
    ['no body', () => response({ body: '' }).to.have.body(), 'expected response to have a body'],
    ['body pattern', () => r.to.have.body(/"id":7/), null],
    ['body pattern', () => r.to.have.body(/nope/i), 'expected response body to match /nope/i'],
    ['body object', () => r.to.have.body({ n: null, items: [{ id: 7, tags: ['a'] }] }), null],
    ['body object', () => r.to.have.body({ n: null }), 'expected response body to deeply equal the given object'],
    ['body of null', () => r.not.to.have.body(null), null],
    ['body object on HTML', () => response({ body: '<p>' }).to.have.body({}), `Response body is not valid JSON: ${parseError('<p>')}`],
    ['body text', () => r.to.have.body('x'), 'expected response body to equal the given string'],
    ['not body text', () => r.to.not.have.body(r.body), 'expected response body not to equal the given string'],
    ['jsonBody', () => r.to.have.jsonBody(), null],
    ['jsonBody on HTML', () => response({ body: '<p>' }).to.have.jsonBody(), 'expected response to have a JSON body'],
    ['jsonBody path on HTML', () => response({ body: '<p>' }).to.have.jsonBody('a', 1), 'expected response to have a JSON body'],
    ['not jsonBody on HTML', () => response({ body: '<p>' }).to.not.have.jsonBody('a'), null],
    ['not jsonBody', () => r.to.not.have.jsonBody(), 'expected response not to have a JSON body'],
    ['jsonBody object', () => r.to.have.jsonBody({ n: null, items: [{ id: 7, tags: ['a'] }] }), null],
    ['jsonBody object', () => r.to.have.jsonBody({}), 'expected JSON body to deeply equal the given object'],
    ['jsonBody path', () => r.to.have.jsonBody('items[0].tags[0]'), null],
    ['jsonBody path to null', () => r.to.have.jsonBody('n'), null],
    ['jsonBody path', () => r.to.have.jsonBody('items[1]'), "expected JSON body to have path 'items[1]'"],
    ['jsonBody path and value', () => r.to.have.jsonBody('items[0].id', 7), null],
    ['jsonBody path and deep value', () => r.to.have.jsonBody('items[0].tags', ['a']), null],
    ['jsonBody path and value', () => r.to.have.jsonBody('items[0].tags', 'a'), "expected JSON body path 'items[0].tags' to equal a but got [\n  \"a\"\n]"],
    ['not jsonBody path and value', () => r.to.not.have.jsonBody('items[0].id', 7), "expected JSON body path 'items[0].id' not to equal 7"],
    ['responseTime', () => r.to.have.responseTime(40), null],
    ['responseTime', () => r.to.have.responseTime(39), 'expected response time 40ms to be at most 39ms'],
    ['not responseTime', () => r.to.not.have.responseTime(40), 'expected response time to be over 40ms'],
    ['on a plain object', () => pmExpect({}).to.have.status(200), 'TypeError: This assertion works on pm.response or a pm.sendRequest response'],
  ])('%s', (_what, assert, want) => expect(failure(assert)).toBe(want))

  it('the shorthands to, not, be and have start the chain on the response', () => {
    expect(failure(() => r.be.ok)).toBeNull()
    expect(failure(() => r.have.status(200))).toBeNull()
    expect(failure(() => r.not.be.notFound)).toBeNull()
  })

  it('are part of the library that require gives', () => {
    expect(requireModule('chai')).toBe(chai)
    expect(failure(() => (requireModule('chai') as typeof chai).expect(r).to.have.status(200))).toBeNull()
  })
})

function parseError(text: string): string {
  try {
    JSON.parse(text)
    return ''
  } catch (e) {
    return (e as Error).message
  }
}
