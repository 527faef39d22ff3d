// What the native `send_request` command answers and what its "request-trace" events carry.

/** A redirect followed during a send. */
export interface RedirectHop {
  status: number
  from: string
  to: string
}

/** The reply of a successful send. Header names are lower case. */
export interface HttpResponse {
  status: number
  /** The standard reason phrase of the code; empty when it has none. */
  statusText: string
  httpVersion: string
  /** The final URL, after redirects. */
  url: string
  headers: Array<[string, string]>
  /** The headers of the request as it was built. */
  requestHeaders: Array<[string, string]>
  /** Exactly one of `bodyText` and `bodyBase64` is a string. */
  bodyText: string | null
  bodyBase64: string | null
  contentType: string
  /** Body bytes kept. */
  size: number
  headersSize: number
  /** The body was cut at the size limit. */
  truncated: boolean
  /** Fractional milliseconds until the body was read. */
  timeMs: number
  /** Fractional milliseconds until the response headers arrived. */
  ttfbMs: number
  redirects: RedirectHop[]
  /** "address:port" of the server, or null when unknown. */
  remoteAddr: string | null
}

/** One step of a send, as the "request-trace" event reports it. */
export interface TraceEvent {
  /** The send id. */
  id: string
  /** Fractional milliseconds since the send was registered. */
  tMs: number
  kind: string
  message: string
  data: unknown
}
