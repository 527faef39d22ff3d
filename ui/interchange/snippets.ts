// What every code generator reads and the small helpers they share.
import type { MultipartPart } from '../api/wire'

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

export const multipartNotice = (name: string) =>
  `// Multipart bodies aren't generated for ${name}; build the form with your HTTP library.`

/** Milliseconds as seconds in the shortest decimal form: 30000 → "30", 1500 → "1.5". */
export const seconds = (ms: number) => String(ms / 1000)
