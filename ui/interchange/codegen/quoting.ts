// How generated code writes a text as a literal of its language.

/** A C-style double-quoted string: backslash, double quote, line feed, carriage return and tab escaped. */
export function quoteC(s: string): string {
  return `"${s.replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\n/g, '\\n').replace(/\r/g, '\\r').replace(/\t/g, '\\t')}"`
}

/** A JSON string, which JavaScript, Python, R and Clojure read too. */
export const quoteJson = (s: string) => JSON.stringify(s)

/** A POSIX shell single-quoted word. */
export const quoteSh = (s: string) => `'${s.replace(/'/g, `'\\''`)}'`

/** A PowerShell single-quoted string. PowerShell takes the typographic single quotes (U+2018 to
 * U+201B) for quote marks too, so each of them is doubled like the plain one. */
export const quotePs = (s: string) => `'${s.replace(/['\u2018-\u201B]/g, (c) => c + c)}'`

/** A PHP (and Ruby) single-quoted string. */
export const quotePhp = (s: string) => `'${s.replace(/\\/g, '\\\\').replace(/'/g, "\\'")}'`

/** Dart and Kotlin: a C string with "$" escaped too. */
export const quoteDart = (s: string) => quoteC(s).replace(/\$/g, '\\$')

/** A triple-quoted Python string for multi-line text it can hold, else a JSON string. A carriage
 * return is written as an escape: Python reads a line break in its source as a line feed. */
export function quotePython(s: string): string {
  if (s.includes('\n') && !s.includes('"""') && !s.endsWith('"')) return `"""${s.replace(/\\/g, '\\\\').replace(/\r/g, '\\r')}"""`
  return quoteJson(s)
}

/** A Ruby string: single-quoted, or double-quoted with escapes when it holds a carriage return
 * (Ruby reads a carriage return before a line feed in its source as nothing). */
export function quoteRuby(s: string): string {
  if (!s.includes('\r')) return quotePhp(s)
  return `"${s.replace(/[\\"#\n\r\t]/g, (c) => ({ '\\': '\\\\', '"': '\\"', '#': '\\#', '\n': '\\n', '\r': '\\r', '\t': '\\t' })[c] ?? c)}"`
}

/** A Windows command-line argument in double quotes, by the rules programs parse them with. */
export function quoteCmd(s: string): string {
  const inner = s.replace(/(\\*)"/g, (_m, run: string) => `${run}${run}\\"`).replace(/(\\+)$/, (_m, run: string) => run + run)
  return `"${inner}"`
}

/** A word for a line of cmd.exe: the argument quoted for the program (`quoteCmd`), then every
 * character cmd.exe acts on escaped with a caret, the quotes included, so cmd.exe never enters
 * its quoted state and expands no %VAR% or !VAR!. cmd.exe cannot carry a line break in a
 * command: the caller refuses such texts (`cmdCannotCarry`). */
export const quoteCmdLine = (s: string) => quoteCmd(s).replace(/[\^&|<>()%!"]/g, '^$&')

/** True when cmd.exe cannot carry the text in one command: it ends a command at a line break
 * and cannot pass a NUL. */
export const cmdCannotCarry = (s: string) => /[\r\n\0]/.test(s)

/** A text for a one-line comment: every line break becomes a space, so the comment cannot end
 * early and what follows it never runs as code. */
export const commentText = (s: string) => s.replace(/\r\n|[\r\n\u2028\u2029\u0085\v\f]/g, ' ')

// The characters HTTPie reads as separators in a request item (header, field, file part).
const httpieSpecial = ':;=@'

/**
 * One HTTPie request item: name, separator and value with every separator character of the
 * name and the value escaped by a backslash, so "@file", "=@file" and ":=@file" stay text.
 * Null when HTTPie cannot carry it: a backslash right before a separator character (or at the
 * end of the name) is read as an escape and cannot be written literally.
 */
export function httpieItem(name: string, separator: string, value: string): string | null {
  const escape = (s: string) => s.replace(/[:;=@]/g, '\\$&')
  const ambiguous = (s: string) => [...s].some((c, i) => c === '\\' && httpieSpecial.includes(s[i + 1] ?? ''))
  if (ambiguous(name) || name.endsWith('\\') || ambiguous(value)) return null
  return `${escape(name)}${separator}${escape(value)}`
}
