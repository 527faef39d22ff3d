// `pm.request`: the phase's request as an object scripts can read and change, and its serialised
// form, which tells the host whether and how the scripts changed it.
import { PropertyList } from './property-list'
import { scopeText } from './scopes'
import { ScriptUrl } from './script-url'
import type { SandboxRequest, SandboxRow } from './types'

const rawModes = new Set(['raw', 'json', 'text', 'xml', 'html'])

/** The text a raw body is sent as: what a variable scope stores for the value (an object as its
 * JSON text), with null, like undefined, as no text. Scripts assign objects to `raw`
 * (`pm.request.body.raw = { email, password }`) and mean their JSON. */
const rawText = (raw: unknown) => (raw == null ? '' : scopeText(raw))

const rowOf = (i: { key: string; value: string; disabled?: boolean }): SandboxRow =>
  i.disabled ? { key: i.key, value: i.value, disabled: true } : { key: i.key, value: i.value }

/** The body of a script request, with its form fields as a list. */
export class ScriptRequestBody {
  mode: string
  /** As the script left it: an object assigned here reads back as that object. */
  raw: unknown
  urlencoded: PropertyList
  graphql: { query: unknown; variables: unknown }

  constructor(body: Partial<SandboxRequest['body']> | undefined) {
    this.mode = body?.mode ?? 'none'
    this.raw = body?.raw ?? ''
    this.urlencoded = new PropertyList(body?.urlencoded ?? [], false, 'equals')
    this.graphql = { query: body?.graphql?.query ?? '', variables: body?.graphql?.variables ?? '' }
  }

  /** A text becomes the raw body (the mode turns "raw" unless it already is a raw kind); an
   * object sets the mode, the raw body (an object there is sent as its JSON text), the form
   * fields and the GraphQL fields it carries. */
  update(body: unknown): void {
    if (typeof body === 'string') {
      this.raw = body
      if (!rawModes.has(this.mode)) this.mode = 'raw'
      return
    }
    if (typeof body !== 'object' || body === null) return
    const b = body as Record<string, unknown>
    if (b.mode !== undefined) this.mode = String(b.mode)
    if (b.raw !== undefined) this.raw = b.raw
    if (Array.isArray(b.urlencoded)) this.urlencoded = new PropertyList(b.urlencoded, false, 'equals')
    if (typeof b.graphql === 'object' && b.graphql !== null) this.graphql = { ...this.graphql, ...b.graphql }
  }

  /** The raw body as it is sent. */
  toString(): string {
    return rawText(this.raw)
  }

  /** True when there is no raw text and no form field. */
  isEmpty(): boolean {
    return rawText(this.raw) === '' && this.urlencoded.count() === 0
  }

  toJSON(): SandboxRequest['body'] {
    const { query, variables } = this.graphql
    return {
      mode: this.mode === 'raw' ? 'text' : this.mode,
      raw: rawText(this.raw),
      urlencoded: this.urlencoded.all().map(rowOf),
      graphql: {
        query: query == null ? '' : String(query),
        variables: typeof variables === 'string' ? variables : JSON.stringify(variables, null, 2) ?? '',
      },
    }
  }
}

/** `pm.request`. */
export class ScriptRequest {
  url: ScriptUrl
  method: string
  headers: PropertyList
  body: ScriptRequestBody

  /** The URL as the phase got it, and as its URL object first wrote it back. */
  readonly #given: { text: string; written: string }

  constructor(request: SandboxRequest) {
    this.url = new ScriptUrl(request.url)
    this.#given = { text: request.url, written: String(this.url) }
    this.method = request.method
    this.headers = new PropertyList(request.headers ?? [], true)
    this.body = new ScriptRequestBody(request.body)
  }

  addHeader(item: unknown, value?: unknown): void {
    if (value === undefined) this.headers.add(item)
    else this.headers.add(item, value)
  }

  removeHeader(item: unknown): void {
    this.headers.remove(item)
  }

  upsertHeader(item: unknown, value?: unknown): void {
    if (value === undefined) this.headers.upsert(item)
    else this.headers.upsert(item, value)
  }

  addQueryParams(params: unknown): void {
    this.url.addQueryParams(params)
  }

  removeQueryParams(names: unknown): void {
    this.url.removeQueryParams(names)
  }

  /** The enabled headers as name → value. */
  getHeaders(): Record<string, string> {
    return this.headers.toObject()
  }

  private urlText(): string {
    const text = String(this.url)
    return text === this.#given.written ? this.#given.text : text
  }

  /** The serialised form: what the host compares and takes back. */
  toJSON(): SandboxRequest {
    return {
      method: String(this.method ?? '').toUpperCase(),
      // A URL the scripts left as it was keeps its text as given: writing it back from its parts
      // would drop the "=" of an empty query value ("e=" becomes "e"), which would rewrite the
      // request's URL when a script changed only a header.
      url: this.urlText(),
      headers: this.headers.all().map(rowOf),
      body: this.body.toJSON(),
    }
  }
}
