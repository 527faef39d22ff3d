// Saved responses ("examples") of a request.
import type { HttpResponse } from '../api/wire'
import { newId } from './ids'
import type { Example } from './records'

/** Reason phrases used to name an example when the response carried none. */
export const statusTexts: Readonly<Record<number, string>> = {
  200: 'OK',
  201: 'Created',
  202: 'Accepted',
  204: 'No Content',
  301: 'Moved Permanently',
  302: 'Found',
  304: 'Not Modified',
  400: 'Bad Request',
  401: 'Unauthorized',
  403: 'Forbidden',
  404: 'Not Found',
  409: 'Conflict',
  422: 'Unprocessable Entity',
  429: 'Too Many Requests',
  500: 'Internal Server Error',
  502: 'Bad Gateway',
  503: 'Service Unavailable',
}

/** What was sent, as the example keeps it. */
export interface SentRequest {
  method: string
  /** As sent, variables resolved. */
  url: string
  /** The request body text; empty when none. */
  body: string
}

/** A new example of a response. A blank `name` gives "{status} {reason}". The cookies the
 * send carried are kept when the response recorded them. */
export function newExample(response: HttpResponse, sent: SentRequest, name = '', now = Date.now()): Example {
  const reason = response.statusText || statusTexts[response.status] || ''
  return {
    id: newId(),
    name: name.trim() || `${response.status} ${reason}`.trim(),
    status: response.status,
    statusText: response.statusText,
    headers: response.headers,
    body: response.bodyText ?? '',
    contentType: response.contentType,
    savedAt: now,
    request: { method: sent.method, url: sent.url, headers: response.requestHeaders, body: sent.body },
    ...(response.sentCookies ? { sentCookies: response.sentCookies.map(([n, v]): [string, string] => [n, v]) } : {}),
  }
}

/** The cookies an example's send carried, as recorded; undefined when the example has no such
 * record, or one that is not a list of name and value texts (a hand-edited file). */
export function recordedCookies(example: Example): Array<[string, string]> | undefined {
  const cookies: unknown = example.sentCookies
  if (!Array.isArray(cookies)) return undefined
  const pair = (p: unknown): p is [string, string] => Array.isArray(p) && p.length === 2 && typeof p[0] === 'string' && typeof p[1] === 'string'
  return cookies.every(pair) ? cookies : undefined
}
