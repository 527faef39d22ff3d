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

/** A request body as the native `send_request` command takes it. */
export type RequestBody =
  | { type: 'none' }
  | { type: 'text'; content: string }
  | { type: 'form'; fields: Array<[string, string]> }
  | { type: 'multipart'; parts: MultipartPart[] }
  | { type: 'file'; path: string }

/** One part of a multipart body; for a file part `value` is the file's path. */
export interface MultipartPart {
  name: string
  value: string
  isFile: boolean
  contentType: string | null
}

/** Client settings for one send. */
export interface SendOptions {
  /** 0 = no total time-out. */
  timeoutMs: number
  followRedirects: boolean
  maxRedirects: number
  verifyTls: boolean
  proxy: string | null
  noProxy: string | null
  useCookies: boolean
  /** 0 = no limit. */
  maxBodyBytes: number
  /** "http1", "http2" or "auto". */
  httpVersion: string
  /** Always null from the web UI: its User-Agent travels among the headers. */
  userAgent: string | null
}

/** The argument of `send_request`. */
export interface SendRequest {
  /** Fresh for every send; names its traces and its cancel. */
  id: string
  method: string
  url: string
  headers: Array<[string, string]>
  body: RequestBody
  options: SendOptions
}
