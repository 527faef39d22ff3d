// How generated code writes a text as a literal of its language.

/** A C-style double-quoted string: backslash, double quote, line feed, carriage return and tab escaped. */
export function quoteC(s: string): string {
  return `"${s.replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\n/g, '\\n').replace(/\r/g, '\\r').replace(/\t/g, '\\t')}"`
}

/** A JSON string, which JavaScript, Python, R and Clojure read too. */
export const quoteJson = (s: string) => JSON.stringify(s)

/** A POSIX shell single-quoted word. */
export const quoteSh = (s: string) => `'${s.replace(/'/g, `'\\''`)}'`

/** A PowerShell single-quoted string. */
export const quotePs = (s: string) => `'${s.replace(/'/g, "''")}'`

/** A PHP (and Ruby) single-quoted string. */
export const quotePhp = (s: string) => `'${s.replace(/\\/g, '\\\\').replace(/'/g, "\\'")}'`

/** Dart and Kotlin: a C string with "$" escaped too. */
export const quoteDart = (s: string) => quoteC(s).replace(/\$/g, '\\$')

/** A triple-quoted Python string for multi-line text it can hold, else a JSON string. */
export function quotePython(s: string): string {
  if (s.includes('\n') && !s.includes('"""') && !s.endsWith('"')) return `"""${s.replace(/\\/g, '\\\\')}"""`
  return quoteJson(s)
}

/** A Windows command-line argument in double quotes, by the rules programs parse them with. */
export function quoteCmd(s: string): string {
  const inner = s.replace(/(\\*)"/g, (_m, run: string) => `${run}${run}\\"`).replace(/(\\+)$/, (_m, run: string) => run + run)
  return `"${inner}"`
}
