// The assertion library scripts get, with the assertions on responses added to it. Like the other
// script libraries it is evaluated on first use (see lazy-library.ts): a phase that asserts
// nothing, such as most pre-request phases, does not pay for it.
// The library's single-file build, loaded on first use (`?library`, vite.config.ts); the worker
// for test phases holds its text (sandbox-post.worker.ts).
import source from 'chai/chai.js?library'
import { lazyLibrary, libraryLoader } from './lazy-library'
// The library as scripts get it (one copy, evaluated on first use).
import { lodash } from './lodash'
import { formatLogValue } from './format'

/** What the response assertions read of a response object. */
interface ResponseLike {
  __isPmResponse: true
  code: number
  status: string
  body: string
  responseTime: number
  headers: { get(name: string): string | undefined; has(name: string): boolean }
}

const notAResponse = 'This assertion works on pm.response or a pm.sendRequest response'

function responseOf(assertion: Chai.AssertionStatic, utils: Chai.ChaiUtils): ResponseLike {
  const object = utils.flag(assertion, 'object') as Partial<ResponseLike> | null
  if (!object || object.__isPmResponse !== true) throw new TypeError(notAResponse)
  return object as ResponseLike
}

const isResponse = (v: unknown) => typeof v === 'object' && v !== null && (v as ResponseLike).__isPmResponse === true

/** The status classes and codes a response can be asserted to be. */
const statusProperties: ReadonlyArray<[string, (code: number) => boolean, string]> = [
  ['ok', (c) => c >= 200 && c <= 299, 'OK (2xx)'],
  ['success', (c) => c >= 200 && c <= 299, 'successful (2xx)'],
  ['info', (c) => c >= 100 && c <= 199, 'informational (1xx)'],
  ['redirection', (c) => c >= 300 && c <= 399, 'a redirect (3xx)'],
  ['clientError', (c) => c >= 400 && c <= 499, 'a client error (4xx)'],
  ['serverError', (c) => c >= 500 && c <= 599, 'a server error (5xx)'],
  ['error', (c) => c >= 400 && c <= 599, 'an error (4xx or 5xx)'],
  ['accepted', (c) => c === 202, '202 Accepted'],
  ['badRequest', (c) => c === 400, '400 Bad Request'],
  ['unauthorized', (c) => c === 401, '401 Unauthorized'],
  ['forbidden', (c) => c === 403, '403 Forbidden'],
  ['notFound', (c) => c === 404, '404 Not Found'],
  ['rateLimited', (c) => c === 429, '429 Too Many Requests'],
]

const contentProperties: ReadonlyArray<[string, string, string]> = [
  ['json', 'json', 'JSON'],
  ['html', 'html', 'HTML'],
  ['xml', 'xml', 'XML'],
]

/** The body parsed as JSON, or `failed` when it does not parse. */
const failed = Symbol('not JSON')
function parsedBody(response: ResponseLike): unknown {
  try {
    return JSON.parse(response.body)
  } catch {
    return failed
  }
}

/** Adds the response assertions (`status`, `header`, `body`, `jsonBody`, `responseTime`, the
 * status and content properties and `withBody`) to an assertion library. */
export function responseAssertions(lib: Chai.ChaiStatic, utils: Chai.ChaiUtils): void {
  const { Assertion } = lib

  for (const [name, test, description] of statusProperties) {
    const check = function (this: Chai.AssertionStatic) {
      const r = responseOf(this, utils)
      this.assert(
        test(r.code),
        `expected response to be ${description} but got ${r.code}`,
        `expected response not to be ${description} but got ${r.code}`,
        undefined,
      )
    }
    if (name in Assertion.prototype)
      // The library's own property (`ok`: truthiness) keeps its meaning for anything but a response.
      Assertion.overwriteProperty(name, (original: (this: Chai.AssertionStatic) => void) =>
        function (this: Chai.AssertionStatic) {
          if (isResponse(utils.flag(this, 'object'))) check.call(this)
          else original.call(this)
        },
      )
    else Assertion.addProperty(name, check)
  }

  for (const [name, needle, label] of contentProperties)
    Assertion.addProperty(name, function (this: Chai.AssertionStatic) {
      const r = responseOf(this, utils)
      const value = r.headers.get('Content-Type') ?? ''
      this.assert(
        value.toLowerCase().includes(needle),
        `expected response to be ${label} but Content-Type is '${value}'`,
        `expected response not to be ${label}`,
        undefined,
      )
    })

  Assertion.addProperty('withBody', function (this: Chai.AssertionStatic) {
    const r = responseOf(this, utils)
    this.assert(r.body !== '', 'expected response to have a body', 'expected response not to have a body', undefined)
  })

  Assertion.addMethod('status', function (this: Chai.AssertionStatic, x: unknown) {
    const r = responseOf(this, utils)
    if (typeof x === 'number')
      this.assert(
        r.code === x,
        `expected response to have status code ${x} but got ${r.code}`,
        `expected response not to have status code ${x}`,
        undefined,
      )
    else
      this.assert(
        r.status === x,
        `expected response to have status reason '${String(x)}' but got '${r.status}'`,
        `expected response not to have status reason '${String(x)}'`,
        undefined,
      )
  })

  Assertion.addMethod('header', function (this: Chai.AssertionStatic, ...args: unknown[]) {
    const r = responseOf(this, utils)
    const name = String(args[0])
    if (args.length < 2) {
      this.assert(
        r.headers.has(name),
        `expected response to have header ${name}`,
        `expected response not to have header ${name}`,
        undefined,
      )
      return
    }
    const value = String(args[1])
    const actual = r.headers.get(name)
    this.assert(
      actual === value,
      `expected response header ${name} to be '${value}' but got '${String(actual)}'`,
      `expected response header ${name} not to be '${value}'`,
      undefined,
    )
  })

  Assertion.addMethod('body', function (this: Chai.AssertionStatic, ...args: unknown[]) {
    const r = responseOf(this, utils)
    const x = args[0]
    if (args.length === 0)
      this.assert(r.body !== '', 'expected response to have a body', 'expected response not to have a body', undefined)
    else if (x instanceof RegExp)
      this.assert(
        x.test(r.body),
        `expected response body to match ${String(x)}`,
        `expected response body not to match ${String(x)}`,
        undefined,
      )
    else if (typeof x === 'object') {
      let parsed: unknown
      try {
        parsed = JSON.parse(r.body)
      } catch (e) {
        throw new Error(`Response body is not valid JSON: ${(e as Error).message}`)
      }
      this.assert(
        lodash.isEqual(parsed, x),
        'expected response body to deeply equal the given object',
        'expected response body not to equal the given object',
        undefined,
      )
    } else
      this.assert(
        r.body === x,
        'expected response body to equal the given string',
        'expected response body not to equal the given string',
        undefined,
      )
  })

  Assertion.addMethod('jsonBody', function (this: Chai.AssertionStatic, ...args: unknown[]) {
    const r = responseOf(this, utils)
    const parsed = parsedBody(r)
    if (parsed === failed) {
      this.assert(false, 'expected response to have a JSON body', 'expected response not to have a JSON body', undefined)
      return
    }
    const [x, value] = args
    if (args.length === 0)
      this.assert(true, 'expected response to have a JSON body', 'expected response not to have a JSON body', undefined)
    else if (typeof x === 'object')
      this.assert(
        lodash.isEqual(parsed, x),
        'expected JSON body to deeply equal the given object',
        'expected JSON body not to equal the given object',
        undefined,
      )
    else if (args.length === 1)
      this.assert(
        lodash.has(parsed, x as string),
        `expected JSON body to have path '${String(x)}'`,
        `expected JSON body not to have path '${String(x)}'`,
        undefined,
      )
    else {
      const actual = lodash.get(parsed, x as string)
      this.assert(
        lodash.isEqual(actual, value),
        `expected JSON body path '${String(x)}' to equal ${formatLogValue(value)} but got ${formatLogValue(actual)}`,
        `expected JSON body path '${String(x)}' not to equal ${formatLogValue(value)}`,
        undefined,
      )
    }
  })

  Assertion.addMethod('responseTime', function (this: Chai.AssertionStatic, max: unknown) {
    const r = responseOf(this, utils)
    this.assert(
      r.responseTime <= Number(max),
      `expected response time ${r.responseTime}ms to be at most ${String(max)}ms`,
      `expected response time to be over ${String(max)}ms`,
      undefined,
    )
  })
}

declare global {
  // The assertions this module adds, for scripts' completion and for our own tests.
  namespace Chai {
    interface Assertion {
      status(expected: number | string): Assertion
      header(name: string, value?: string): Assertion
      body(expected?: unknown): Assertion
      jsonBody(pathOrValue?: unknown, value?: unknown): Assertion
      responseTime(maxMs: number): Assertion
      success: Assertion
      info: Assertion
      redirection: Assertion
      clientError: Assertion
      serverError: Assertion
      error: Assertion
      accepted: Assertion
      badRequest: Assertion
      unauthorized: Assertion
      forbidden: Assertion
      notFound: Assertion
      rateLimited: Assertion
      json: Assertion
      html: Assertion
      xml: Assertion
      withBody: Assertion
    }
  }
}

const load = libraryLoader<Chai.ChaiStatic>('chai', source)
let loaded: Chai.ChaiStatic | undefined

/** The library with the response assertions, evaluated now if it was not yet. */
function library(): Chai.ChaiStatic {
  if (!loaded) {
    loaded = load()
    // Added directly rather than through the library's `use`, whose list of plugins would hand
    // this function to whatever a script made of Array.prototype's indexOf and push.
    responseAssertions(loaded, loaded.util)
  }
  return loaded
}

/** The assertion library with the response assertions. */
export const chai: Chai.ChaiStatic = lazyLibrary({}, library)

/** `pm.expect`: the library's `expect`, called and read as it is. */
export const expect: Chai.ExpectStatic = lazyLibrary(function expect() {}, () => library().expect)
