// Command lines as a shell reads and writes them: the words of a line (cURL imports and the
// command of a stdio MCP server) and the quoting that makes a word read back as itself.

// What a backslash escape gives inside $'...' (as bash has it); \x, \u, \U, \c and octal
// escapes are read by `ansiCQuoted`; any other escaped character stands for itself.
const ansiEscapes: Record<string, string> = {
  n: '\n', t: '\t', r: '\r', a: '\x07', b: '\b', e: '\x1b', E: '\x1b', f: '\f', v: '\v', "'": "'", '\\': '\\', '"': '"', '?': '?',
}

/**
 * The text of a bash ANSI-C quoted string $'...' whose content starts at `start`, and the index
 * of its closing quote (or the end of the text). \xHH and \NNN give bytes, which are read as
 * UTF-8 together with the bytes next to them; \uXXXX and \UXXXXXXXX give code points.
 */
function ansiCQuoted(s: string, start: number): { text: string; end: number } {
  let text = ''
  let bytes: number[] = []
  const flush = () => {
    if (bytes.length) text += new TextDecoder().decode(new Uint8Array(bytes))
    bytes = []
  }
  let i = start
  while (i < s.length && s[i] !== "'") {
    if (s[i] !== '\\' || i + 1 >= s.length) {
      flush()
      text += s[i++]
      continue
    }
    const e = s[i + 1]
    const rest = s.slice(i + 2)
    let m: RegExpExecArray | null
    if (e === 'x' && (m = /^[0-9A-Fa-f]{1,2}/.exec(rest))) {
      bytes.push(parseInt(m[0], 16))
      i += 2 + m[0].length
    } else if (/[0-7]/.test(e)) {
      const digits = /^[0-7]{1,3}/.exec(s.slice(i + 1))![0]
      bytes.push(parseInt(digits, 8) & 0xff)
      i += 1 + digits.length
    } else if ((e === 'u' && (m = /^[0-9A-Fa-f]{1,4}/.exec(rest))) || (e === 'U' && (m = /^[0-9A-Fa-f]{1,8}/.exec(rest)))) {
      flush()
      const code = parseInt(m[0], 16)
      text += code <= 0x10ffff ? String.fromCodePoint(code) : '\uFFFD'
      i += 2 + m[0].length
    } else if (e === 'c' && i + 2 < s.length) {
      flush()
      text += String.fromCharCode(s.charCodeAt(i + 2) & 0x1f)
      i += 3
    } else {
      flush()
      text += ansiEscapes[e] ?? `\\${e}`
      i += 2
    }
  }
  flush()
  return { text, end: i }
}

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
      const quoted = ansiCQuoted(s, i + 2)
      word += quoted.text
      i = quoted.end + 1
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
