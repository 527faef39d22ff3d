// Command lines as a shell reads and writes them: the words of a line (cURL imports and the
// command of a stdio MCP server) and the quoting that makes a word read back as itself.

// What a backslash escape gives inside $'...'; any other escaped character stands for itself.
const ansiEscapes: Record<string, string> = { n: '\n', t: '\t', r: '\r', "'": "'", '\\': '\\', '"': '"' }
// The characters a backslash escapes inside double quotes; before any other it stays.
const doubleQuoteEscapes = '"\\$`'

/**
 * The words of a command line, split the way a shell would: single quotes, double quotes,
 * ANSI-C $'...' quoting and backslash escapes. Lines continued with a backslash (POSIX shells)
 * or a caret (the Windows console) are joined first. An unterminated quote runs to the end.
 */
export function splitShellWords(text: string): string[] {
  const s = text.replace(/\\\r?\n/g, ' ').replace(/\^\r?\n/g, ' ')
  const words: string[] = []
  let word = ''
  let started = false
  let i = 0
  while (i < s.length) {
    const c = s[i]
    if (c === "'") {
      started = true
      const end = s.indexOf("'", i + 1)
      const stop = end < 0 ? s.length : end
      word += s.slice(i + 1, stop)
      i = stop + 1
    } else if (c === '$' && s[i + 1] === "'") {
      started = true
      i += 2
      while (i < s.length && s[i] !== "'") {
        if (s[i] === '\\' && i + 1 < s.length) {
          word += ansiEscapes[s[i + 1]] ?? s[i + 1]
          i += 2
        } else word += s[i++]
      }
      i++
    } else if (c === '"') {
      started = true
      i++
      while (i < s.length && s[i] !== '"') {
        if (s[i] === '\\' && i + 1 < s.length && doubleQuoteEscapes.includes(s[i + 1])) {
          word += s[i + 1]
          i += 2
        } else word += s[i++]
      }
      i++
    } else if (c === '\\' && i + 1 < s.length) {
      started = true
      word += s[i + 1]
      i += 2
    } else if (/\s/.test(c)) {
      if (started) words.push(word)
      word = ''
      started = false
      i++
    } else {
      started = true
      word += c
      i++
    }
  }
  if (started) words.push(word)
  return words
}

// Words made only of these characters read back unchanged without quotes.
const plainWord = /^[A-Za-z0-9_@%+=:,./-]+$/

/** The word quoted for a POSIX shell: unchanged when it needs no quotes, else in single
 * quotes, a single quote inside written as '\'' (close, escaped quote, reopen). */
export function shellQuote(word: string): string {
  return plainWord.test(word) ? word : `'${word.replace(/'/g, `'\\''`)}'`
}
