// Conversions between the workspace and the two text forms single requests travel in: cURL
// command lines and HAR (HTTP Archive 1.2) logs. The readers build records; the writers resolve
// each request the way a send would and write what would go on the wire.
import { isCurlCommand } from '../model/curl-command'
import { splitShellWords } from '../model/shell-words'
import { newAuth, newBody, newCollection, newMultipartRow, newRequest, newRow } from '../model/factories'
import type { ImportResult } from '../model/import-result'
import { decodeQueryPart, paramsFromUrl, percentEncode } from '../model/query-params'
import type { Collection, Item, KeyValRow, MultipartRow, Request, Workspace } from '../model/records'
import type { Settings } from '../model/settings'
import { prepareRequest, type PreparedRequest } from '../send/prepare'
import { generateCode } from './codegen'
import { isObject, type Json } from './json-object'

export { isCurlCommand, splitShellWords }

const isCurlWord = (word: string) => /^curl(\.exe)?$/i.test(word)

// The cURL options that take a value; every other option is a flag.
const valueOptions = new Set([
  '-X', '--request',
  '-H', '--header',
  '-d', '--data', '--data-raw', '--data-binary', '--data-ascii', '--data-urlencode', '--json',
  '-F', '--form', '--form-string',
  '-u', '--user',
  '-A', '--user-agent',
  '-b', '--cookie',
  '-e', '--referer',
  '--url',
  '-o', '--output', '-m', '--max-time', '--connect-timeout', '-x', '--proxy', '--cert', '--key', '--cacert',
  '-w', '--write-out', '--retry', '-c', '--cookie-jar',
])
const rawDataOptions = new Set(['-d', '--data', '--data-raw', '--data-binary', '--data-ascii'])
const headerOptions: Record<string, string> = {
  '-A': 'User-Agent', '--user-agent': 'User-Agent',
  '-b': 'Cookie', '--cookie': 'Cookie',
  '-e': 'Referer', '--referer': 'Referer',
}

const sameName = (a: string, b: string) => a.toLowerCase() === b.toLowerCase()

/** The option and its value of a word that carries both ("--data=x", "-XPOST"), else null. */
function splitOptionWord(word: string): { option: string; value: string } | null {
  if (word.startsWith('--')) {
    const eq = word.indexOf('=')
    return eq < 0 ? null : { option: word.slice(0, eq), value: word.slice(eq + 1) }
  }
  if (/^-[A-Za-z]./s.test(word) && valueOptions.has(word.slice(0, 2))) return { option: word.slice(0, 2), value: word.slice(2) }
  return null
}

/** The request a cURL command line sends. Throws "Not a cURL command" for any other text. */
export function parseCurl(text: string): Request {
  const words = splitShellWords(text.trim())
  if (words.length === 0 || !isCurlWord(words[0])) throw new Error('Not a cURL command')

  let positionalUrl: string | null = null
  let optionUrl: string | null = null
  let method: string | null = null
  let head = false
  let get = false
  let user: string | null = null
  const headers: Array<[string, string]> = []
  const data: string[] = []
  const parts: MultipartRow[] = []
  const hasHeader = (name: string) => headers.some(([n]) => sameName(n, name))

  for (let i = 1; i < words.length; i++) {
    const word = words[i]
    if (!word.startsWith('-') || word === '-') {
      positionalUrl ??= word
      continue
    }
    const split = splitOptionWord(word)
    const option = split ? split.option : word
    if (!valueOptions.has(option)) {
      if (option === '-G' || option === '--get') get = true
      else if (option === '-I' || option === '--head') head = true
      continue
    }
    let value: string
    if (split) value = split.value
    else {
      value = words[i + 1] ?? ''
      i++
    }
    if (option === '-X' || option === '--request') method = value.toUpperCase()
    else if (option === '-H' || option === '--header') {
      const colon = value.indexOf(':')
      if (colon > 0) headers.push([value.slice(0, colon).trim(), value.slice(colon + 1).trim()])
    } else if (rawDataOptions.has(option)) data.push(value)
    else if (option === '--data-urlencode') {
      const eq = value.indexOf('=')
      data.push(eq < 0 ? percentEncode(value) : `${value.slice(0, eq)}=${percentEncode(value.slice(eq + 1))}`)
    } else if (option === '--json') {
      data.push(value)
      if (!hasHeader('content-type')) headers.push(['Content-Type', 'application/json'])
      if (!hasHeader('accept')) headers.push(['Accept', 'application/json'])
    } else if (option === '-F' || option === '--form' || option === '--form-string') {
      const eq = value.indexOf('=')
      const name = eq < 0 ? value : value.slice(0, eq)
      const content = eq < 0 ? '' : value.slice(eq + 1)
      if (option !== '--form-string' && content.startsWith('@')) {
        const semi = content.indexOf(';')
        parts.push(newMultipartRow(name, content.slice(1, semi < 0 ? undefined : semi), 'file'))
      } else parts.push(newMultipartRow(name, content, 'text'))
    } else if (option === '-u' || option === '--user') user = value
    else if (option in headerOptions) headers.push([headerOptions[option], value])
    else if (option === '--url') optionUrl = value
    // The remaining value options (output, time-outs, proxy, certificates...) are read and ignored.
  }

  let url = optionUrl ?? positionalUrl ?? ''
  if (get && data.length > 0) {
    url += `${url.includes('?') ? '&' : '?'}${data.join('&')}`
    data.length = 0
  }
  const request = newRequest({ name: 'Imported from cURL', url, params: paramsFromUrl(url, []) })
  request.method = method ?? (head ? 'HEAD' : data.length > 0 || parts.length > 0 ? 'POST' : 'GET')

  const contentType = (headers.find(([n]) => sameName(n, 'content-type'))?.[1] ?? '').toLowerCase()
  let dropContentType = false
  const body = newBody()
  if (parts.length > 0) {
    body.mode = 'multipart'
    body.multipart = parts
    dropContentType = true
  } else if (data.length > 0) {
    const joined = data.join('&')
    const trimmed = joined.trim()
    if (contentType.includes('json') || (contentType === '' && /^[[{]/.test(trimmed))) {
      body.mode = 'json'
      body.raw = reindentJson(joined)
    } else if (contentType.includes('x-www-form-urlencoded') || (contentType === '' && /^[^=\s&]+=/.test(trimmed))) {
      body.mode = 'form'
      body.form = formRows(joined)
      dropContentType = true
    } else {
      body.mode = contentType.includes('xml') ? 'xml' : contentType.includes('html') ? 'html' : 'text'
      body.raw = joined
    }
  }
  request.body = body

  let rows = headers.filter(([n]) => !(dropContentType && sameName(n, 'content-type')))
  if (user !== null) {
    const colon = user.indexOf(':')
    request.auth = {
      ...newAuth('basic'),
      username: colon < 0 ? user : user.slice(0, colon),
      password: colon < 0 ? '' : user.slice(colon + 1),
    }
  } else {
    const at = rows.findIndex(([n]) => sameName(n, 'authorization'))
    const bearer = at < 0 ? null : /^bearer\s+(.+)$/is.exec(rows[at][1])
    if (bearer) {
      request.auth = { ...newAuth('bearer'), token: bearer[1] }
      rows = rows.filter((_, i) => i !== at)
    }
  }
  request.headers = rows.map(([n, v]) => newRow(n, v))

  try {
    const parsed = new URL(url.includes('://') ? url : `http://${url}`)
    request.name = `${request.method} ${parsed.pathname === '/' ? parsed.host : parsed.pathname}`
  } catch {
    // The name stays the generic one.
  }
  return request
}

/** The JSON text indented with two spaces, or the text unchanged when it is not JSON. */
function reindentJson(text: string): string {
  try {
    return JSON.stringify(JSON.parse(text), null, 2)
  } catch {
    return text
  }
}

/** The fields of an encoded form: "+" as a space, percent-decoded where that works. */
function formRows(text: string): KeyValRow[] {
  return text
    .split('&')
    .filter((piece) => piece !== '')
    .map((piece) => {
      const eq = piece.indexOf('=')
      return eq < 0 ? newRow(decodeQueryPart(piece), '') : newRow(decodeQueryPart(piece.slice(0, eq)), decodeQueryPart(piece.slice(eq + 1)))
    })
}

const asObject = (v: unknown): Json => (isObject(v) ? v : {})
const asText = (v: unknown) => (v === undefined || v === null ? '' : String(v))

// Headers a HAR records that the sender computes or the connection sets: never imported.
const harSkippedHeaders = new Set(['host', 'content-length', 'connection'])

/** A HAR log (as browsers save it) as one collection of its requests, in entry order. */
export function readHar(document: Json): ImportResult {
  const log = asObject(document.log)
  const comment = asText(log.comment)
  const collection = newCollection(comment !== '' ? comment : 'HAR Import')
  const entries = Array.isArray(log.entries) ? log.entries : []
  collection.items = entries.map((entry) => harRequest(asObject(asObject(entry).request)))
  return { format: 'HAR', collections: [collection], environments: [], globals: [] }
}

function harRequest(har: Json): Request {
  const url = asText(har.url)
  const writtenMethod = typeof har.method === 'string' && har.method !== '' ? har.method : 'GET'
  const headers = (Array.isArray(har.headers) ? har.headers : [])
    .map(asObject)
    .map((h) => [asText(h.name), asText(h.value)] as const)
    .filter(([name]) => !harSkippedHeaders.has(name.toLowerCase()) && !name.startsWith(':'))
    .map(([name, value]) => newRow(name, value))

  const body = newBody()
  if (isObject(har.postData)) {
    const post = har.postData
    const type = asText(post.mimeType).toLowerCase()
    const params = Array.isArray(post.params) ? post.params.map(asObject) : null
    if (type.includes('x-www-form-urlencoded') && params && params.length > 0) {
      body.mode = 'form'
      body.form = params.map((p) => newRow(asText(p.name), asText(p.value)))
    } else if (type.includes('multipart/form-data') && params) {
      body.mode = 'multipart'
      body.multipart = params.map((p) =>
        p.fileName !== undefined && p.fileName !== null
          ? newMultipartRow(asText(p.name), asText(p.fileName), 'file')
          : newMultipartRow(asText(p.name), asText(p.value), 'text'),
      )
    } else if (typeof post.text === 'string') {
      body.mode = type.includes('json') ? 'json' : type.includes('xml') ? 'xml' : type.includes('html') ? 'html' : 'text'
      body.raw = post.text
    }
  }

  let name = asText(har.comment)
  if (name === '') {
    try {
      name = `${writtenMethod} ${new URL(url).pathname}`
    } catch {
      name = url
    }
  }
  return newRequest({
    name,
    method: writtenMethod.toUpperCase(),
    url,
    params: paramsFromUrl(url, []),
    headers,
    body,
    auth: newAuth('inherit'),
  })
}

/** Each request of the collection with its folder path, depth first in item order; MCP server
 * entries are not requests that can be written out. */
function requestsWithPaths(collection: Collection): Array<{ request: Request; path: string }> {
  const out: Array<{ request: Request; path: string }> = []
  const walk = (items: readonly Item[], folders: string[]) => {
    for (const item of items) {
      if (item.kind === 'folder') walk(item.items, [...folders, item.name])
      else if (item.protocol !== 'mcp') out.push({ request: item, path: [...folders, item.name].join(' / ') })
    }
  }
  walk(collection.items, [])
  return out
}

const contentTypeOf = (p: PreparedRequest) => p.headers.find(([name]) => sameName(name, 'content-type'))?.[1]

/** The URL in its normalised form and its decoded query pairs; as written when it does not parse. */
function harUrl(url: string): { url: string; queryString: Array<{ name: string; value: string }> } {
  try {
    const parsed = new URL(url.includes('://') ? url : `http://${url}`)
    return { url: parsed.href, queryString: [...parsed.searchParams].map(([name, value]) => ({ name, value })) }
  } catch {
    return { url, queryString: [] }
  }
}

function harPostData(p: PreparedRequest): Json | null {
  const body = p.body
  switch (body.type) {
    case 'none':
      return null
    case 'text':
      return { mimeType: contentTypeOf(p) ?? 'text/plain', text: body.content }
    case 'form':
      return {
        mimeType: 'application/x-www-form-urlencoded',
        params: body.fields.map(([name, value]) => ({ name, value })),
        text: p.bodyText ?? '',
      }
    case 'multipart':
      return {
        mimeType: 'multipart/form-data',
        params: body.parts.map((part) =>
          part.isFile
            ? { name: part.name, fileName: part.value, ...(part.contentType ? { contentType: part.contentType } : {}) }
            : { name: part.name, value: part.value },
        ),
      }
    case 'file':
      return { mimeType: contentTypeOf(p) ?? 'application/octet-stream', text: '', comment: `File: ${body.path}` }
  }
}

/** The collection's requests as a HAR 1.2 document, each resolved as it would be sent. A request
 * that cannot be prepared is left out. */
export async function writeHar(collection: Collection, workspace: Workspace, settings: Settings, appVersion: string): Promise<string> {
  const startedDateTime = new Date().toISOString()
  const entries: Json[] = []
  for (const { request, path } of requestsWithPaths(collection)) {
    const prepared = await prepareRequest(request, workspace, settings, request.id, collection.id, appVersion)
    if (!prepared.ok) continue
    const p = prepared.request
    const { url, queryString } = harUrl(p.url)
    const postData = harPostData(p)
    entries.push({
      startedDateTime,
      time: 0,
      request: {
        method: p.method,
        url,
        httpVersion: 'HTTP/1.1',
        headers: p.headers.map(([name, value]) => ({ name, value })),
        queryString,
        cookies: [],
        headersSize: -1,
        bodySize: -1,
        comment: path,
        ...(postData ? { postData } : {}),
      },
      response: {
        status: 0,
        statusText: '',
        httpVersion: 'HTTP/1.1',
        headers: [],
        cookies: [],
        content: { size: 0, mimeType: '' },
        redirectURL: '',
        headersSize: -1,
        bodySize: -1,
      },
      cache: {},
      timings: { send: 0, wait: 0, receive: 0 },
    })
  }
  const document = {
    log: { version: '1.2', creator: { name: 'Zembra', version: appVersion }, comment: collection.name, entries },
  }
  return JSON.stringify(document, null, 2)
}

/** The collection's requests as a shell script of cURL commands, each resolved as it would be
 * sent. A request that cannot be prepared gets a "# Skipped:" line with the reason instead. */
export async function writeCurlScript(collection: Collection, workspace: Workspace, settings: Settings, appVersion: string): Promise<string> {
  const lines = [
    '#!/usr/bin/env bash',
    `# ${collection.name}`,
    `# Exported from Zembra ${appVersion} on ${new Date().toISOString()}.`,
    '# Variables are resolved with the active environment.',
    'set -u',
    '',
  ]
  const options = {
    includeOptions: true,
    followRedirects: settings.followRedirects,
    timeoutMs: settings.timeoutMs,
    insecure: !settings.verifyTls,
  }
  for (const { request, path } of requestsWithPaths(collection)) {
    const prepared = await prepareRequest(request, workspace, settings, request.id, collection.id, appVersion)
    if (prepared.ok) lines.push(`# --- ${path}`, generateCode('curl', prepared.request, options), '')
    else lines.push(`# Skipped: ${prepared.error}`, '')
  }
  return lines.join('\n')
}
