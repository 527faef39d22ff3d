// What every code generator reads and the small helpers they share.
import type { MultipartPart } from '../../api/wire'
import { guessMediaType } from './media-types'

/** The normalised request every generator reads. */
export interface CodegenInput {
  method: string
  /** With "http://" in front when the prepared URL has no "://". */
  url: string
  headers: Array<[string, string]>
  /** The headers without Content-Type, for libraries that set the multipart type themselves. */
  headersNoCT: Array<[string, string]>
  /** A text body, or the encoded form of a form body. */
  text: string | null
  form: Array<[string, string]> | null
  parts: MultipartPart[]
  file: string | null
  contentType: string | null
}

/** How the generated code is laid out and which client settings it carries. */
export interface CodegenOptions {
  indent: string
  longFlags: boolean
  /** What ends a continued shell line: "\\", "^" or a backtick. */
  continuation: string
  includeOptions: boolean
  followRedirects: boolean
  timeoutMs: number
  insecure: boolean
}

/** Two-space indents, long cURL flags, POSIX continuation, no client settings. */
export const defaultCodegenOptions: CodegenOptions = {
  indent: '  ',
  longFlags: true,
  continuation: '\\',
  includeOptions: false,
  followRedirects: true,
  timeoutMs: 0,
  insecure: false,
}

/** The lines that are texts, joined by line feeds; `false`, null and undefined leave no line. */
export function joinLines(items: ReadonlyArray<string | false | null | undefined>): string {
  return items.filter((x): x is string => typeof x === 'string').join('\n')
}

/** The last part of a path, or "file" when it has none. */
export function fileBaseName(path: string): string {
  return path.split(/[/\\]/).pop() || 'file'
}

/** The comment written instead of a multipart body for a library `name` that gets none. */
export const multipartNotice = (name: string) =>
  `// Multipart bodies aren't generated for ${name}; build the form with your HTTP library.`

/** The comment written instead of a file body for a library `name` that gets none. */
export const fileBodyNotice = (name: string) =>
  `// File bodies aren't generated for ${name}; this code sends no body. Read the file and send its bytes as the body.`

/** Milliseconds as seconds in the shortest decimal form: 30000 → "30", 1500 → "1.5". */
export const seconds = (ms: number) => String(ms / 1000)

/** A generator: the program for the normalised request and the options. */
export type Generator = (input: CodegenInput, options: CodegenOptions) => string
/** Name and value pairs, as headers and form fields. */
export type Pairs = ReadonlyArray<readonly [string, string]>

/** Libraries that build a multipart body set its Content-Type (with the boundary) themselves. */
export const sentHeaders = (input: CodegenInput): Pairs => (input.parts.length ? input.headersNoCT : input.headers)

/** The Content-Type the send gives a file part: its own, else the one its file's extension names. */
export const filePartType = (part: MultipartPart) => part.contentType?.trim() || guessMediaType(part.value)

/** A header line for libcurl: it leaves out "Name: " with nothing after it, and sends "Name;" as
 * the header with an empty value. */
export const curlHeaderLine = (name: string, value: string) => (value === '' ? `${name};` : `${name}: ${value}`)

/** The body reads a file: a file body or a file part. */
export const hasFile = (input: CodegenInput) => input.file !== null || input.parts.some((p) => p.isFile)

/** The items when the condition holds, else none. */
export const when = <T>(condition: boolean, items: T[]): T[] => (condition ? items : [])

/** Whole seconds get ".0" (an Objective-C / Swift double literal), fractions stay as they are. */
export const doubleLiteral = (ms: number) => {
  const s = seconds(ms)
  return s.includes('.') || s.includes('e') ? s : `${s}.0`
}

/** The URL split for the generators that address host and path separately; throws when it does not parse. */
export function parseUrl(url: string) {
  const u = new URL(url)
  return {
    https: u.protocol === 'https:',
    // Without the brackets of an IPv6 literal, which the Node.js request options do not take.
    hostname: u.hostname.replace(/^\[(.*)\]$/, '$1'),
    host: u.host,
    port: u.port,
    path: u.pathname + u.search,
  }
}
