// What the response views show, as plain functions: the failed send's title and hints, the
// cookies a response sets, the timeline's lines, the test counts, the proposed file name, an
// example as a response, the preview's source and the find marks of a text.
import type { FailureKind, HttpResponse } from '../api/wire'
import { base64ToUtf8 } from '../model/encoding'
import { recordedCookies } from '../model/examples'
import { formatDuration, formatSize } from '../model/format'
import type { Example } from '../model/records'
import type { TestResult } from '../send/script-host'
import type { BodyKind } from './body'
import { findMatches, type FindMatch } from './find'

/** The texts of a send that failed. */
export interface ErrorView {
  title: string
  /** The error text itself; null for a cancelled request. */
  text: string | null
  /** Points to the certificate setting. */
  certificateHint: boolean
  /** "Check the URL, your network, and the proxy settings." */
  networkHint: boolean
}

/** A failed send as its view reads it: the text is only shown, the kind decides. */
export interface FailedSend {
  error?: string
  /** "failed" when left out. */
  errorKind?: FailureKind
  /** Set when a pre-request script's failure or the token's renewal kept the request back. */
  stoppedBy?: 'script' | 'oauth'
}

/** The title and hints of a failed send; an empty or missing error reads "Unknown error". A
 * failure to connect points to the network settings, one in the TLS handshake or certificate
 * check to the certificate setting as well. */
export function errorView({ error, errorKind = 'failed', stoppedBy }: FailedSend): ErrorView {
  const text = error || 'Unknown error'
  let title = 'Could not send request'
  if (stoppedBy) title = 'Request not sent'
  else if (errorKind === 'cancelled') title = 'Request cancelled'
  else if (errorKind === 'skipped') title = 'Request skipped'
  return {
    title,
    text: title === 'Request cancelled' ? null : text,
    certificateHint: errorKind === 'tls',
    networkHint: errorKind === 'unreachable' || errorKind === 'tls',
  }
}

/** One cookie a response sets, as the Cookies tab lists it. */
export interface CookieRow {
  name: string
  value: string
  domain: string
  path: string
  expires: string
  flags: string
}

/** The Set-Cookie headers of a response (any letter case), parsed in order. */
export function responseCookies(headers: ReadonlyArray<readonly [string, string]>): CookieRow[] {
  return headers
    .filter(([name]) => name.toLowerCase() === 'set-cookie')
    .map(([, header]) => {
      const [first, ...rest] = header.split(';')
      const eq = first.indexOf('=')
      const name = (eq < 0 ? first : first.slice(0, eq)).trim()
      const value = eq < 0 ? '' : first.slice(eq + 1).trim()
      const attrs = new Map<string, string>()
      for (const part of rest) {
        const at = part.indexOf('=')
        const key = (at < 0 ? part : part.slice(0, at)).trim().toLowerCase()
        if (key) attrs.set(key, at < 0 ? 'true' : part.slice(at + 1).trim())
      }
      const maxAge = attrs.get('max-age')
      const flags = [
        attrs.has('secure') ? 'Secure' : '',
        attrs.has('httponly') ? 'HttpOnly' : '',
        attrs.has('samesite') ? `SameSite=${attrs.get('samesite')}` : '',
      ].filter(Boolean)
      return {
        name,
        value,
        domain: attrs.get('domain') ?? '',
        path: attrs.get('path') ?? '',
        expires: attrs.get('expires') ?? (maxAge !== undefined ? `${maxAge}s` : 'Session'),
        flags: flags.join(' '),
      }
    })
}

/** One line of the timeline: "*" information, ">" sent, "<" received, "↪" a redirect. */
export interface TimelineLine {
  prefix: '*' | '>' | '<' | '↪'
  text: string
}

/** The steps of an exchange, one line each. */
export function timelineLines(response: HttpResponse): TimelineLine[] {
  const lines: TimelineLine[] = [{ prefix: '*', text: `Request to ${response.redirects[0]?.from ?? response.url}` }]
  if (response.remoteAddr) lines.push({ prefix: '*', text: `Connected to ${response.remoteAddr}` })
  lines.push({ prefix: '*', text: `Protocol ${response.httpVersion}` })
  for (const [name, value] of response.requestHeaders) lines.push({ prefix: '>', text: `${name}: ${value}` })
  for (const hop of response.redirects) lines.push({ prefix: '↪', text: `${hop.status} redirect → ${hop.to}` })
  lines.push({ prefix: '<', text: `${response.httpVersion} ${response.status} ${response.statusText}` })
  for (const [name, value] of response.headers) lines.push({ prefix: '<', text: `${name}: ${value}` })
  lines.push({ prefix: '*', text: `Received ${formatSize(response.size)}${response.truncated ? ' (truncated)' : ''}` })
  lines.push({ prefix: '*', text: `Time to first byte ${formatDuration(response.ttfbMs)}, total ${formatDuration(response.timeMs)}` })
  return lines
}

/** Counts of a list of tests. `passed` counts every test that did not fail (skipped ones too);
 * `ran` leaves the skipped ones out. */
export interface TestCounts {
  total: number
  passed: number
  failed: number
  skipped: number
  ran: number
  /** Passed among those that ran. */
  ranPassed: number
}

/** The counts behind the Tests badge ("{passed}/{total}") and summary ("{ranPassed}/{ran} passed"). */
export function testCounts(tests: readonly TestResult[]): TestCounts {
  const skipped = tests.filter((t) => t.skipped).length
  const failed = tests.filter((t) => !t.skipped && !t.passed).length
  const ran = tests.length - skipped
  return { total: tests.length, passed: tests.length - failed, failed, skipped, ran, ranPassed: ran - failed }
}

/** What the scripts of a send reported, as the views read it. */
export interface ScriptsView {
  tests: readonly TestResult[]
  logs: ReadonlyArray<{ level: string; phase: string; source: string; text: string }>
  preError?: string
  postError?: string
}

/** The sub-tab a response opens on: "tests" when a test failed or the post-response script did. */
export function initialSubTab(scripts: ScriptsView | null | undefined): 'tests' | 'body' {
  if (!scripts) return 'body'
  return scripts.postError || testCounts(scripts.tests).failed > 0 ? 'tests' : 'body'
}

/** Whether the Tests tab is shown: the scripts hold tests, logs or a script error. */
export const hasScriptOutput = (scripts: ScriptsView | null | undefined): scripts is ScriptsView =>
  !!scripts && (scripts.tests.length > 0 || scripts.logs.length > 0 || !!scripts.preError || !!scripts.postError)

/** The file name "Save body to file" proposes. */
export function bodyFileName(kind: BodyKind, contentType: string): string {
  const ext: Record<BodyKind, string> = { json: 'json', html: 'html', xml: 'xml', pdf: 'pdf', text: 'txt', binary: 'bin', image: '' }
  if (kind !== 'image') return `response.${ext[kind]}`
  const subtype = /^image\/([^;+]*)/i.exec(contentType.trim())?.[1]?.trim().toLowerCase()
  return `response.${subtype || 'png'}`
}

/** An example shown as a response: no times, no redirects, no remote address; the cookies its
 * send carried when it recorded them. */
export function exampleAsResponse(example: Example): HttpResponse {
  const contentType =
    example.contentType || example.headers.find(([name]) => name.toLowerCase() === 'content-type')?.[1] || ''
  const sentCookies = recordedCookies(example)
  return {
    status: example.status,
    statusText: example.statusText,
    httpVersion: '',
    url: example.request?.url ?? '',
    headers: example.headers,
    requestHeaders: example.request?.headers ?? [],
    bodyText: example.body,
    bodyBase64: null,
    contentType,
    size: new TextEncoder().encode(example.body).length,
    headersSize: 0,
    truncated: false,
    timeMs: 0,
    ttfbMs: 0,
    redirects: [],
    remoteAddr: null, viaProxy: false,
    ...(sentCookies ? { sentCookies } : {}),
  }
}

/** The data URL of a base64 body: its content type, else "application/octet-stream". */
export const base64DataUrl = (contentType: string, base64: string) =>
  `data:${contentType || 'application/octet-stream'};base64,${base64}`

/** What the preview shows. HTML is only ever a document of a frame without permissions, and
 * SVG only an image source, so nothing in a response runs script in the page. */
export type PreviewSource =
  | { type: 'html'; html: string }
  | { type: 'pdf'; base64: string }
  | { type: 'image'; src: string }
  | null

/** The preview of a body; null when it has none to show. */
export function previewSource(kind: BodyKind, response: Pick<HttpResponse, 'contentType' | 'bodyText' | 'bodyBase64'>): PreviewSource {
  if (kind === 'html') return response.bodyText !== null ? { type: 'html', html: response.bodyText } : null
  if (kind === 'pdf' && response.bodyBase64 !== null) return { type: 'pdf', base64: response.bodyBase64 }
  if (response.bodyBase64 !== null) return { type: 'image', src: base64DataUrl(response.contentType, response.bodyBase64) }
  if (response.bodyText !== null && (kind === 'image' || kind === 'xml'))
    return { type: 'image', src: `data:image/svg+xml;charset=utf-8,${encodeURIComponent(response.bodyText)}` }
  return null
}

/** The bytes of a base64 body decoded as UTF-8; empty when that fails. */
export function lossyText(base64: string): string {
  try {
    return base64ToUtf8(base64)
  } catch {
    return ''
  }
}

/** A text cut around the matches: plain pieces and marked ones, in order. */
export type MarkedPiece = { text: string; hit: boolean }

/** The text's pieces around the pattern's matches (at most `limit` of them). */
export function markPieces(text: string, pattern: RegExp | null, limit?: number): MarkedPiece[] {
  if (!pattern || text === '') return [{ text, hit: false }]
  const pieces: MarkedPiece[] = []
  let at = 0
  for (const m of findMatches(text, pattern, limit) as FindMatch[]) {
    if (m.from > at) pieces.push({ text: text.slice(at, m.from), hit: false })
    pieces.push({ text: text.slice(m.from, m.to), hit: true })
    at = m.to
  }
  if (at < text.length) pieces.push({ text: text.slice(at), hit: false })
  return pieces
}
