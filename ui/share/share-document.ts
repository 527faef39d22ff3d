// The shared document of one exchange: the request as sent, the response and the test results
// as a list of blocks, which `render.ts` writes as Markdown and as HTML.
import type { HttpResponse } from '../api/wire'
import type { BodyMode } from '../model/records'
import { findableAnywhere, maskSecretValues, minFreeTextSecret, secretsLongestFirst } from '../model/secret-values'
import { formatCount, formatDuration, formatSize } from '../model/format'
import type { SecretPlaces } from '../send/request-secrets'
import type { TestResult } from '../send/script-host'
import { beautifyHtml, beautifyJson, beautifyXml } from '../response/beautify'
import { maskedHead, maskedWhole, planBody, runInTurns, runNow, withoutBom, type MaskedHead } from './share-body'
import { decodeQueryText, isSecretHeader, isSecretJsonKey, isSecretParam, maskHeaderValue, maskJsonLines, maskJsonSecrets, maskText, maskUrl } from './mask'

/** The language a code block is marked with. */
export type ShareLang = 'json' | 'html' | 'xml' | 'http' | 'text'

/** One block of a shared document. */
export type ShareBlock =
  | { type: 'title'; method: string; url: string; name: string | null }
  | { type: 'line'; strong: string; text: string }
  | { type: 'heading'; text: string }
  | { type: 'list'; items: string[] }
  | { type: 'code'; label: string; lang: ShareLang; text: string; note?: string }

/** The test results and script errors of an exchange. */
export interface ShareScripts {
  tests: TestResult[]
  preError?: string
  postError?: string
}

/** One exchange to share. */
export interface ShareInput {
  method: string
  url: string
  /** As sent, in order. */
  requestHeaders: Array<[string, string]>
  requestBody: string | null
  /** Empty when unknown. */
  requestBodyMode: BodyMode | ''
  response: HttpResponse
  scripts: ShareScripts | null
  /** False for saved examples, which carry no times. */
  timed: boolean
  /** The example's name; null for a live response. */
  name: string | null
}

/** How the document is made. */
export interface ShareOptions {
  /** Default true. */
  maskSecrets?: boolean
  /** Bodies longer than this are cut; 0 or less cuts nothing. Default 6000. */
  maxBodyChars?: number
  /** Default 2. */
  indent?: number
  /** Secret values known to the request (its secret variables, auth credentials and the
   * jar's cookies it carried), masked wherever the document holds them, the echoed response
   * body included; those too short to look for elsewhere only where they stand. */
  secrets?: readonly string[]
  /** The request's headers, query parameters and body fields that hold such a short secret:
   * masked whole, as secret names are. */
  secretPlaces?: Partial<SecretPlaces>
}

/** Name and value pairs of the query part of a URL (after the first "?", before the first "#")
 * as written, empty parts dropped; a part without "=" has the value "". */
function rawQueryPairs(url: string): Array<[string, string]> {
  const start = url.indexOf('?')
  if (start < 0) return []
  const hash = url.indexOf('#', start)
  return url
    .slice(start + 1, hash < 0 ? undefined : hash)
    .split('&')
    .filter((part) => part !== '')
    .map((part) => {
      const eq = part.indexOf('=')
      return eq < 0 ? [part, ''] : [part.slice(0, eq), part.slice(eq + 1)]
    })
}

/** Name and value pairs of the query part of a URL (after the first "?", before the first "#"),
 * decoded, empty parts dropped. */
export const queryPairs = (url: string): Array<[string, string]> =>
  rawQueryPairs(url).map(([name, value]) => [decodeQueryText(name), decodeQueryText(value)])

/** The values of the pairs whose decoded names are secret, each as written and decoded: an echo
 * may give back either. */
const secretPairValues = (pairs: Array<[string, string]>, secret: (name: string) => boolean) =>
  pairs.flatMap(([name, value]) => {
    if (!secret(decodeQueryText(name))) return []
    const decoded = decodeQueryText(value)
    return decoded === value ? [value] : [value, decoded]
  })

/**
 * A body formatted for sharing, by its content type, body mode and text. JSON is re-indented
 * with every number, string and key as sent (secret members masked when asked); a text that
 * reads as JSON but is no one value stays as written, each of its lines that is JSON masked as
 * JSON is (NDJSON, a JSON log); HTML and XML go through the beautifiers; a form body becomes
 * one "name=value" line a field. `masked` holds the values masked by their names (a form value
 * both as written and decoded). `secretField` names further JSON members and form fields to
 * mask.
 */
export function formatForShare(
  text: string,
  contentType: string,
  bodyMode: string,
  indent: number,
  mask: boolean,
  secretField: (name: string) => boolean = () => false,
): { text: string; lang: ShareLang; masked: string[] } {
  const type = contentType.toLowerCase()
  const start = text.trimStart()
  const secretMember = (name: string) => isSecretJsonKey(name) || secretField(name)
  // JSON that is no one value may be JSON values one a line (NDJSON): each line that is JSON is
  // masked as JSON is, and the text otherwise stays as written.
  const jsonLines = (lang: ShareLang) => {
    const json = mask ? maskJsonLines(withoutBom(text), secretMember) : null
    return json ? { text: json.text, lang, masked: json.masked } : { text, lang, masked: [] }
  }
  if (type.includes('json') || bodyMode === 'json' || bodyMode === 'graphql' || start.startsWith('[') || start.startsWith('{')) {
    // A byte order mark before JSON is no part of it.
    const body = withoutBom(text)
    const json = mask ? maskJsonSecrets(body, secretMember) : { text: body, masked: [] }
    const pretty = json === null ? null : beautifyJson(json.text, indent)
    if (json !== null && pretty !== null) return { text: pretty, lang: 'json', masked: json.masked }
    if (type.includes('json') || bodyMode === 'json') return jsonLines('json')
  }
  if (type.includes('html') || bodyMode === 'html' || /^(<!doctype html|<html)/i.test(start))
    return { text: beautifyHtml(text, indent), lang: 'html', masked: [] }
  if (type.includes('xml') || bodyMode === 'xml' || start.startsWith('<?xml'))
    return { text: beautifyXml(text, indent), lang: 'xml', masked: [] }
  if (type.includes('x-www-form-urlencoded') || bodyMode === 'form') {
    const pairs = rawQueryPairs('?' + text)
    if (pairs.length > 0) {
      const secret = (name: string) => mask && (isSecretJsonKey(name) || isSecretParam(name) || secretField(name))
      const lines = pairs.map(([rawName, value]) => {
        const name = decodeQueryText(rawName)
        return `${name}=${secret(name) ? maskText : decodeQueryText(value)}`
      })
      return { text: lines.join('\n'), lang: 'text', masked: secretPairValues(pairs, secret) }
    }
  }
  return start.startsWith('[') || start.startsWith('{') ? jsonLines('text') : { text, lang: 'text', masked: [] }
}

/** Bodies longer than this many characters (and than the kept length) are formatted in steps
 * (`share-body.ts`), holding only what the document keeps: formatting and masking the whole of
 * a body of many megabytes at once held the page for seconds and took gigabytes. */
export const wholeBodyChars = 64 * 1024

/** Whether a body is formatted in steps rather than whole. */
const inSteps = (text: string, maxBodyChars: number) => maxBodyChars > 0 && text.length > Math.max(wholeBodyChars, maxBodyChars)

/** A formatted body of `length` characters, of which `head` is the start (at least `max` + 1
 * characters of it, or all), cut to `max` characters: at the last line break at or before
 * `max` when it lies beyond 80 % of it, else at `max`; the note says how many formatted
 * characters were left out. */
export function cutBody(head: string, max: number, length = head.length): { text: string; note?: string } {
  if (max <= 0 || length <= max) return { text: head }
  const lastBreak = head.lastIndexOf('\n', max)
  const kept = head.slice(0, lastBreak > max * 0.8 ? lastBreak : max)
  return { text: kept, note: `Truncated: ${formatCount(length - kept.length)} more characters not shown.` }
}

const headerValue = (headers: Array<[string, string]>, name: string) =>
  headers.find(([n]) => n.toLowerCase() === name)?.[1] ?? ''

/** The credentials headers carry: the value of each secret header, the scheme of an
 * authorization left out, and each cookie's value of a Cookie header. */
function headerSecrets(headers: Array<[string, string]>, secretHeader: (name: string) => boolean): string[] {
  return headers.flatMap(([name, value]) => {
    const lower = name.toLowerCase()
    if (lower === 'cookie') return value.split(';').map((part) => (part.includes('=') ? part.slice(part.indexOf('=') + 1) : '').trim())
    if (lower === 'set-cookie' || !secretHeader(name)) return []
    const scheme = lower === 'authorization' || lower === 'proxy-authorization' ? /^(\w+)\s+(\S.*)$/.exec(value.trim()) : null
    return [scheme ? scheme[2] : value.trim()]
  })
}

/** The values of a URL's secret query parameters, as written and decoded. */
const urlSecrets = (url: string, secretParam: (name: string) => boolean) => secretPairValues(rawQueryPairs(url), secretParam)

/** Whether the name is one of the names, in any case. */
const among = (names: readonly string[] | undefined) => {
  const lower = new Set((names ?? []).map((n) => n.toLowerCase()))
  return (name: string) => lower.has(name.toLowerCase())
}

/** Every text of a block with the secret values masked. */
function maskBlock(block: ShareBlock, mask: (text: string) => string): ShareBlock {
  switch (block.type) {
    case 'title':
      return { ...block, url: mask(block.url), name: block.name === null ? null : mask(block.name) }
    case 'line':
      return { ...block, text: mask(block.text) }
    case 'heading':
      return block
    case 'list':
      return { ...block, items: block.items.map(mask) }
    case 'code':
      return { ...block, text: mask(block.text) }
  }
}

/** The values of cookies a header list carries: each pair of a Cookie header, the first pair of
 * each Set-Cookie header. */
const cookieValues = (headers: Array<[string, string]>) =>
  headers.flatMap(([name, value]) => {
    const lower = name.toLowerCase()
    const parts = lower === 'cookie' ? value.split(';') : lower === 'set-cookie' ? [value.split(';')[0]] : []
    return parts.map((part) => (part.includes('=') ? part.slice(part.indexOf('=') + 1) : '').trim())
  })

/** How the bodies are formatted: whole, in steps, or (the default) in steps when long. */
export type BodyPath = 'whole' | 'steps' | 'auto'

/** The blocks of the shared document, in order. While masking, secret headers, parameters and
 * members are masked by their names (and by the places given), and then every known secret
 * value wherever it stands, in any spelling: the given ones, each value masked by its name,
 * each cookie the send carried (recorded with the answer) and each cookie the answer set (an
 * echo gives them back inside other texts). A value too short to look for in free text is
 * masked only where it stands, and a note says so. A long body is formatted in steps, at once:
 * see `buildShareDocumentInTurns` for the page. */
export function buildShareDocument(input: ShareInput, options: ShareOptions = {}, path: BodyPath = 'auto'): ShareBlock[] {
  return runNow(shareDocumentSteps(input, options, path))
}

/** `buildShareDocument` run a few milliseconds at a time, so that a body of many megabytes never
 * holds the page for long. */
export const buildShareDocumentInTurns = (input: ShareInput, options: ShareOptions = {}) => runInTurns(shareDocumentSteps(input, options, 'auto'))

/** Whether the exchange has a body long enough to be formatted in steps. */
export function hasLongBody(input: ShareInput, options: ShareOptions = {}): boolean {
  const max = options.maxBodyChars ?? 6000
  return [input.requestBody, input.response.bodyText].some((text) => !!text && inSteps(text, max))
}

function* shareDocumentSteps(input: ShareInput, options: ShareOptions, path: BodyPath): Generator<void, ShareBlock[], undefined> {
  const mask = options.maskSecrets ?? true
  const maxBodyChars = options.maxBodyChars ?? 6000
  const indent = options.indent ?? 2
  const { response } = input
  const places = options.secretPlaces ?? {}
  const placedHeader = among(places.headers)
  const placedParam = among(places.params)
  const secretRequestHeader = (name: string) => isSecretHeader(name) || placedHeader(name)
  const secretRequestParam = (name: string) => isSecretParam(name) || placedParam(name)
  const named = [
    ...(options.secrets ?? []),
    ...urlSecrets(input.url, secretRequestParam),
    ...response.redirects.flatMap((hop) => urlSecrets(hop.to, isSecretParam)),
    ...headerSecrets(input.requestHeaders, secretRequestHeader),
    ...headerSecrets(response.headers, isSecretHeader),
    ...cookieValues(response.headers),
    ...(response.sentCookies ?? []).map(([, value]) => value),
  ]
  // Each body formatted (or its formatting decided, for a long one), then masked by the values
  // found in both: a secret member past the cut of one body may be echoed early in the other.
  type Body = { lang: ShareLang; masked: string[]; finish: (secrets: string[]) => Generator<void, MaskedHead, undefined> }
  const stepped = (text: string) => path === 'steps' || (path === 'auto' && inSteps(text, maxBodyChars))
  function* prepare(text: string | null, contentType: string, bodyMode: string, secretField?: (name: string) => boolean): Generator<void, Body | null, undefined> {
    if (!text) return null
    if (!stepped(text)) {
      const formatted = formatForShare(text, contentType, bodyMode, indent, mask, secretField)
      return { ...formatted, finish: function* (secrets) { return maskedWhole(formatted.text, secrets, minFreeTextSecret) } }
    }
    const plan = yield* planBody(text, contentType, bodyMode, indent, mask, secretField)
    // What the cut needs: one character past the limit.
    return { ...plan, finish: (secrets) => maskedHead(plan, secrets, minFreeTextSecret, maxBodyChars > 0 ? maxBodyChars + 1 : Infinity) }
  }
  const requestBody = yield* prepare(input.requestBody, headerValue(input.requestHeaders, 'content-type'), input.requestBodyMode, among(places.fields))
  const responseBody = yield* prepare(response.bodyText, response.contentType, '')
  const known = [...named, ...(requestBody?.masked ?? []), ...(responseBody?.masked ?? [])].filter((value) => value.trim() !== '')
  const secrets = mask ? secretsLongestFirst(known) : []
  const hide = (text: string) => (secrets.length === 0 ? text : maskSecretValues(text, secrets, maskText, minFreeTextSecret))
  // Bodies are masked before they are cut, so a cut cannot leave the start of a secret.
  const requestText = requestBody ? yield* requestBody.finish(secrets) : null
  const responseText = responseBody ? yield* responseBody.finish(secrets) : null
  const onlyWhereTheyStand = secrets.some((s) => !findableAnywhere(s))
  const url = (u: string) => (mask ? maskUrl(u) : u)
  const headerLines = (headers: Array<[string, string]>, secret: (name: string) => boolean) =>
    headers.map(([name, value]) => `${name}: ${mask && secret(name) ? maskHeaderValue(name, value) : value}`).join('\n')
  const blocks: ShareBlock[] = [
    { type: 'title', method: input.method.toUpperCase(), url: mask ? maskUrl(input.url, secretRequestParam) : input.url, name: input.name },
  ]

  const result = [`${response.status} ${response.statusText}`.trim()]
  if (input.timed)
    result.push(formatDuration(response.timeMs) + (response.ttfbMs !== 0 ? ` (first byte ${formatDuration(response.ttfbMs)})` : ''))
  result.push(formatSize(response.size))
  if (response.httpVersion) result.push(response.httpVersion)
  const hops = response.redirects.length
  if (hops > 0) result.push(`${hops} ${hops === 1 ? 'redirect' : 'redirects'}`)
  blocks.push({ type: 'line', strong: 'Result:', text: result.join(' · ') })
  if (onlyWhereTheyStand)
    blocks.push({
      type: 'line',
      strong: 'Note:',
      text: `Secrets shorter than ${minFreeTextSecret} characters are masked only in the header, parameter or field that holds them.`,
    })

  blocks.push({ type: 'heading', text: 'Request' })
  const query = queryPairs(input.url)
  if (query.length > 0)
    blocks.push({
      type: 'code',
      label: 'Query parameters',
      lang: 'text',
      text: query.map(([name, value]) => `${name} = ${mask && secretRequestParam(name) ? maskText : value}`).join('\n'),
    })
  if (input.requestHeaders.length > 0)
    blocks.push({ type: 'code', label: 'Headers', lang: 'http', text: headerLines(input.requestHeaders, secretRequestHeader) })
  if (requestBody && requestText) {
    const cut = cutBody(requestText.head, maxBodyChars, requestText.length)
    blocks.push({ type: 'code', label: 'Body', lang: requestBody.lang, text: cut.text, ...(cut.note ? { note: cut.note } : {}) })
  } else blocks.push({ type: 'line', strong: 'Body:', text: 'none' })

  blocks.push({ type: 'heading', text: 'Response' })
  if (hops > 0) blocks.push({ type: 'list', items: response.redirects.map((hop) => `${hop.status} redirect to ${url(hop.to)}`) })
  if (response.headers.length > 0)
    blocks.push({ type: 'code', label: 'Headers', lang: 'http', text: headerLines(response.headers, isSecretHeader) })
  if (response.bodyText === null)
    blocks.push({
      type: 'line',
      strong: 'Body:',
      text: `binary, ${formatSize(response.size)} of ${response.contentType || 'unknown type'} (not included)`,
    })
  else if (!responseBody || !responseText) blocks.push({ type: 'line', strong: 'Body:', text: 'empty' })
  else {
    const cut = cutBody(responseText.head, maxBodyChars, responseText.length)
    const notes = [response.truncated ? `Zembra received only the first ${formatSize(response.size)}.` : '', cut.note ?? '']
    const note = notes.filter((n) => n !== '').join(' ')
    blocks.push({ type: 'code', label: 'Body', lang: responseBody.lang, text: cut.text, ...(note ? { note } : {}) })
  }

  const scripts = input.scripts
  if (scripts && (scripts.tests.length > 0 || scripts.preError || scripts.postError)) {
    blocks.push({ type: 'heading', text: 'Tests' })
    const ran = scripts.tests.filter((t) => !t.skipped)
    if (ran.length > 0)
      blocks.push({ type: 'line', strong: `${ran.filter((t) => t.passed).length}/${ran.length} passed`, text: '' })
    const items: string[] = []
    if (scripts.preError) items.push(`Pre-request script error: ${scripts.preError}`)
    for (const t of scripts.tests)
      items.push(`${t.skipped ? 'SKIP' : t.passed ? 'PASS' : 'FAIL'}  ${t.name}${t.error ? `: ${t.error}` : ''}`)
    if (scripts.postError) items.push(`Test script error: ${scripts.postError}`)
    blocks.push({ type: 'list', items })
  }
  return secrets.length === 0 ? blocks : blocks.map((b) => maskBlock(b, hide))
}
