// `pm.response` and the answers of `pm.sendRequest`: a response with its header and cookie lists
// and the assertion shorthands.
import { expect } from './chai'
import { PropertyList, type PropertyItem } from './property-list'
import type { SandboxResponse } from './types'

/** The cookies a response sets: per Set-Cookie header, in order, the text before the first ";"
 * split at its first "=" (both sides trimmed). A header without "=" names no cookie and is left
 * out. */
export function cookiesOf(headers: ReadonlyArray<readonly [string, string]>): PropertyItem[] {
  const items: PropertyItem[] = []
  for (const [name, value] of headers) {
    if (name.toLowerCase() !== 'set-cookie') continue
    const pair = String(value).split(';')[0]
    const eq = pair.indexOf('=')
    if (eq < 0) continue
    const key = pair.slice(0, eq).trim()
    items.push({ key, value: pair.slice(eq + 1).trim(), name: key })
  }
  return items
}

/** A response as scripts see it. */
export class ScriptResponse {
  /** Marks response objects for the response assertions. */
  readonly __isPmResponse = true
  code: number
  status: string
  headers: PropertyList
  responseTime: number
  responseSize: number
  body: string
  cookies: PropertyList

  constructor(response: SandboxResponse) {
    const headers = response.headers ?? []
    this.code = response.code
    this.status = response.status
    this.headers = new PropertyList(
      headers.map(([key, value]) => ({ key, value })),
      true,
    )
    this.responseTime = response.responseTime
    this.responseSize = response.responseSize
    this.body = response.body ?? ''
    this.cookies = PropertyList.of(cookiesOf(headers))
  }

  /** The body text. */
  text(): string {
    return this.body
  }

  /** The body parsed as JSON; throws "Response body is not valid JSON: {message}" when it does not
   * parse. */
  json(): unknown {
    try {
      return JSON.parse(this.body)
    } catch (e) {
      throw new Error(`Response body is not valid JSON: ${(e as Error).message}`)
    }
  }

  /** The reason text. */
  reason(): string {
    return this.status
  }

  get to(): Chai.Assertion {
    return expect(this).to
  }

  get not(): Chai.Assertion {
    return expect(this).not
  }

  get be(): Chai.Assertion {
    return expect(this).to.be
  }

  get have(): Chai.Assertion {
    return expect(this).to.have
  }

  toJSON() {
    return {
      code: this.code,
      status: this.status,
      headers: this.headers.all(),
      responseTime: this.responseTime,
      responseSize: this.responseSize,
      body: this.body,
    }
  }
}
