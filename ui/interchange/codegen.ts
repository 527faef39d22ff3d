// Turns a prepared request into a snippet for one client: shell commands, language libraries
// and the raw HTTP request. Pure functions over a table of targets; the generators live in
// codegen/, one module per language family.
import type { PreparedRequest } from '../send/prepare'
import { generateCLibcurl } from './codegen/c'
import { generateClojure } from './codegen/clojure'
import { generateCsharpHttpClient, generateCsharpRestSharp } from './codegen/csharp'
import { generateDartDio, generateDartHttp } from './codegen/dart'
import { generateGo } from './codegen/go'
import { generateRawHttp } from './codegen/http'
import { fetchGenerator, generateAxios, generateJquery, generateNodeHttp, generateXhr } from './codegen/javascript'
import { generateJavaHttpClient, generateJavaOkhttp, generateJavaUnirest, generateKotlinOkhttp } from './codegen/jvm'
import { generateOcaml } from './codegen/ocaml'
import { generatePhpCurl, generatePhpGuzzle } from './codegen/php'
import { generatePythonHttpClient, pythonGenerator } from './codegen/python'
import { generateRHttr } from './codegen/r'
import { generateRuby } from './codegen/ruby'
import { generateRust } from './codegen/rust'
import { generateCurl, generateHttpie, generateWget, powershell } from './codegen/shell'
import { defaultCodegenOptions, type CodegenInput, type CodegenOptions, type Generator } from './codegen/snippets'
import { generateObjc, generateSwift } from './codegen/swift-objc'

export { generateRawHttp } from './codegen/http'
export { generateCurl } from './codegen/shell'
export type { CodegenInput, CodegenOptions } from './codegen/snippets'
export { defaultCodegenOptions, fileBaseName, joinLines, multipartNotice, seconds } from './codegen/snippets'

export type CodegenSyntax = 'shell' | 'javascript' | 'python' | 'text'

export interface CodegenTarget {
  id: string
  language: string
  variant: string
  /** The editor mode of the output. */
  syntax: CodegenSyntax
  /** The file extension, without the dot. */
  ext: string
  gen: (input: CodegenInput, options: CodegenOptions) => string
}

const isContentType = (name: string) => name.toLowerCase() === 'content-type'

// A token of HTTP (RFC 9110): what a method and a header name must be.
const httpToken = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/
/** True when the text is an HTTP token, as a method or a header name must be. */
export const isHttpToken = (s: string) => httpToken.test(s)
// A header value may not hold control characters other than the tab.
const badHeaderValue = /[\0-\x08\x0A-\x1F\x7F]/

/**
 * The URL as the engine sends it: trimmed, with "http://" in front when it has no "://", and
 * written in its WHATWG form (non-ASCII characters percent-encoded, the host in its ASCII form,
 * no fragment). A URL that does not parse stays as written; the generators that must split it
 * throw.
 */
export function wireUrl(url: string): string {
  const trimmed = url.trim()
  const full = trimmed.includes('://') ? trimmed : `http://${trimmed}`
  try {
    const parsed = new URL(full)
    parsed.hash = ''
    return parsed.href
  } catch {
    return full
  }
}

/**
 * The normalised request every generator reads. The method and the headers are checked the way
 * the engine checks them before a send (a method and header names are HTTP tokens, header values
 * hold no line breaks; an empty method is written empty), so no snippet carries what the engine would refuse to send. Throws the
 * engine's message.
 */
export function codegenInput(p: PreparedRequest): CodegenInput {
  const body = p.body
  if (p.method !== '' && !isHttpToken(p.method)) throw new Error(`Invalid method: ${p.method}`)
  const headers: Array<[string, string]> = []
  for (const [rawName, value] of p.headers) {
    const name = rawName.trim()
    if (name === '') continue
    if (!isHttpToken(name)) throw new Error(`Invalid header name: ${name}`)
    if (badHeaderValue.test(value)) throw new Error(`Invalid value for header ${name}`)
    headers.push([name, value])
  }
  return {
    method: p.method,
    url: wireUrl(p.url),
    headers,
    headersNoCT: headers.filter(([name]) => !isContentType(name)),
    text: body.type === 'text' ? body.content : body.type === 'form' ? p.bodyText : null,
    form: body.type === 'form' ? body.fields : null,
    parts: body.type === 'multipart' ? body.parts : [],
    file: body.type === 'file' ? body.path : null,
    contentType: headers.find(([name]) => isContentType(name))?.[1] ?? null,
  }
}

/** The generators of programming-language libraries, by target id. */
export const languageGenerators: Record<string, Generator> = {
  fetch: fetchGenerator(false),
  'js-axios': generateAxios,
  jquery: generateJquery,
  xhr: generateXhr,
  'node-fetch': fetchGenerator(true),
  axios: generateAxios,
  'node-http': generateNodeHttp,
  python: pythonGenerator('requests'),
  'python-httpx': pythonGenerator('httpx'),
  'python-http-client': generatePythonHttpClient,
  go: generateGo,
  rust: generateRust,
  'java-okhttp': generateJavaOkhttp,
  'java-httpclient': generateJavaHttpClient,
  'java-unirest': generateJavaUnirest,
  'kotlin-okhttp': generateKotlinOkhttp,
  'csharp-httpclient': generateCsharpHttpClient,
  'csharp-restsharp': generateCsharpRestSharp,
  'php-curl': generatePhpCurl,
  'php-guzzle': generatePhpGuzzle,
  ruby: generateRuby,
  swift: generateSwift,
  objc: generateObjc,
  'dart-http': generateDartHttp,
  'dart-dio': generateDartDio,
  'c-libcurl': generateCLibcurl,
  'r-httr': generateRHttr,
  ocaml: generateOcaml,
  clojure: generateClojure,
}

type Row = [id: string, language: string, variant: string, syntax: CodegenSyntax, ext: string]
const rows: Row[] = [
  ['curl', 'Shell', 'cURL', 'shell', 'sh'],
  ['httpie', 'Shell', 'HTTPie', 'shell', 'sh'],
  ['wget', 'Shell', 'wget', 'shell', 'sh'],
  ['powershell', 'PowerShell', 'Invoke-RestMethod', 'shell', 'ps1'],
  ['powershell-webrequest', 'PowerShell', 'Invoke-WebRequest', 'shell', 'ps1'],
  ['fetch', 'JavaScript', 'fetch', 'javascript', 'js'],
  ['js-axios', 'JavaScript', 'axios', 'javascript', 'js'],
  ['jquery', 'JavaScript', 'jQuery', 'javascript', 'js'],
  ['xhr', 'JavaScript', 'XMLHttpRequest', 'javascript', 'js'],
  ['node-fetch', 'Node.js', 'fetch', 'javascript', 'mjs'],
  ['axios', 'Node.js', 'axios', 'javascript', 'mjs'],
  ['node-http', 'Node.js', 'http / https', 'javascript', 'mjs'],
  ['python', 'Python', 'Requests', 'python', 'py'],
  ['python-httpx', 'Python', 'HTTPX', 'python', 'py'],
  ['python-http-client', 'Python', 'http.client', 'python', 'py'],
  ['go', 'Go', 'net/http', 'text', 'go'],
  ['rust', 'Rust', 'reqwest', 'text', 'rs'],
  ['java-okhttp', 'Java', 'OkHttp', 'text', 'java'],
  ['java-httpclient', 'Java', 'java.net.http', 'text', 'java'],
  ['java-unirest', 'Java', 'Unirest', 'text', 'java'],
  ['kotlin-okhttp', 'Kotlin', 'OkHttp', 'text', 'kt'],
  ['csharp-httpclient', 'C#', 'HttpClient', 'text', 'cs'],
  ['csharp-restsharp', 'C#', 'RestSharp', 'text', 'cs'],
  ['php-curl', 'PHP', 'cURL', 'text', 'php'],
  ['php-guzzle', 'PHP', 'Guzzle', 'text', 'php'],
  ['ruby', 'Ruby', 'Net::HTTP', 'text', 'rb'],
  ['swift', 'Swift', 'URLSession', 'text', 'swift'],
  ['objc', 'Objective-C', 'NSURLSession', 'text', 'm'],
  ['dart-http', 'Dart', 'http', 'text', 'dart'],
  ['dart-dio', 'Dart', 'dio', 'text', 'dart'],
  ['c-libcurl', 'C', 'libcurl', 'text', 'c'],
  ['r-httr', 'R', 'httr', 'text', 'r'],
  ['ocaml', 'OCaml', 'Cohttp', 'text', 'ml'],
  ['clojure', 'Clojure', 'clj-http', 'text', 'clj'],
  ['http', 'HTTP', 'Raw request', 'text', 'http'],
]

const generators: Record<string, Generator> = {
  ...languageGenerators,
  curl: generateCurl,
  httpie: generateHttpie,
  wget: generateWget,
  powershell: powershell('Invoke-RestMethod'),
  'powershell-webrequest': powershell('Invoke-WebRequest'),
  http: generateRawHttp,
}

export const codegenTargets: readonly CodegenTarget[] = rows.map(([id, language, variant, syntax, ext]) => ({
  id,
  language,
  variant,
  syntax,
  ext,
  gen: generators[id],
}))

export const codegenTargetLabels = codegenTargets.map((t) => ({ id: t.id, label: `${t.language} — ${t.variant}`, cm: t.syntax }))

/** The target with the id, else the first one (cURL). */
export function findCodegenTarget(id: string): CodegenTarget {
  return codegenTargets.find((t) => t.id === id) ?? codegenTargets[0]
}

/** The snippet of `targetId` for the prepared request. Throws when the method or a header is
 * one the engine would not send, or when a target that splits the URL cannot parse it. */
export function generateCode(targetId: string, prepared: PreparedRequest, options: Partial<CodegenOptions> = {}): string {
  const laid = { ...defaultCodegenOptions }
  for (const [key, value] of Object.entries(options)) if (value !== undefined) Object.assign(laid, { [key]: value })
  return findCodegenTarget(targetId).gen(codegenInput(prepared), laid)
}

/** The cURL command the console keeps for a send: never throws; a request that cannot be written
 * as a command (a method or header the engine refuses) gets a comment with the reason instead. */
export function consoleCurl(prepared: PreparedRequest): string {
  try {
    return generateCode('curl', prepared)
  } catch (e) {
    return `# ${(e instanceof Error ? e.message : String(e)).replace(/[\r\n]+/g, ' ')}`
  }
}
