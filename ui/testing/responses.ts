// A 200 answer with nothing in it, for tests that set only the members they look at.
import type { HttpResponse } from '../api/wire'

export const httpResponse = (over: Partial<HttpResponse> = {}): HttpResponse => ({
  status: 200,
  statusText: 'OK',
  httpVersion: 'HTTP/1.1',
  url: 'http://127.0.0.1/',
  headers: [],
  requestHeaders: [],
  bodyText: '',
  bodyBase64: null,
  contentType: '',
  size: 0,
  headersSize: 0,
  truncated: false,
  timeMs: 0,
  ttfbMs: 0,
  redirects: [],
  remoteAddr: null, viaProxy: false,
  ...over,
})
