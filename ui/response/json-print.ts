// A JSON text re-indented in one pass over its characters: the layout of `printJsonTokens` (the
// layout `JSON.stringify` gives, every string and number as written), without first cutting the
// text into an array of tokens, which for a body of tens of megabytes holds millions of strings.

const enum Ch {
  Quote = 0x22,
  Backslash = 0x5c,
  Comma = 0x2c,
  Colon = 0x3a,
  OpenBrace = 0x7b,
  CloseBrace = 0x7d,
  OpenBracket = 0x5b,
  CloseBracket = 0x5d,
  Space = 0x20,
  Tab = 0x09,
  Lf = 0x0a,
  Cr = 0x0d,
}

/** JSON's blanks between tokens. */
export const isBlank = (c: number) => c === Ch.Space || c === Ch.Lf || c === Ch.Cr || c === Ch.Tab
/** Whether the character ends a number or literal. */
export const endsRun = (c: number) =>
  isBlank(c) || c === Ch.Quote || c === Ch.Comma || c === Ch.Colon || c === Ch.OpenBrace || c === Ch.CloseBrace || c === Ch.OpenBracket || c === Ch.CloseBracket

/** Where the string starting with the quote at `at` ends (just after its closing quote). */
export function stringEnd(text: string, at: number): number {
  let from = at + 1
  for (;;) {
    const q = text.indexOf('"', from)
    if (q < 0) return text.length
    let b = q - 1
    while (text.charCodeAt(b) === Ch.Backslash) b--
    // An even number of backslashes before the quote: it is not escaped.
    if ((q - 1 - b) % 2 === 0) return q + 1
    from = q + 1
  }
}

/** `text`, valid JSON, printed with `indent` spaces per level: the same text as
 * `printJsonTokens(jsonTokens(text), indent)`. */
export const printJson = (text: string, indent: number): string => printJsonWithin(text, indent, Infinity)!

/** The length of `printJson(text, indent)`, counted without making it. */
export function printedJsonLength(text: string, indent: number): number {
  let length = 0
  let level = 0
  const n = text.length
  const pad = (level: number) => 1 + Math.max(0, level) * indent
  let i = 0
  while (i < n) {
    const c = text.charCodeAt(i)
    if (isBlank(c)) {
      i++
    } else if (c === Ch.Quote) {
      const end = stringEnd(text, i)
      length += end - i
      i = end
    } else if (c === Ch.OpenBrace || c === Ch.OpenBracket) {
      let j = i + 1
      while (j < n && isBlank(text.charCodeAt(j))) j++
      if (text.charCodeAt(j) === (c === Ch.OpenBrace ? Ch.CloseBrace : Ch.CloseBracket)) {
        length += 2
        i = j + 1
      } else {
        level++
        length += 1 + pad(level)
        i++
      }
    } else if (c === Ch.CloseBrace || c === Ch.CloseBracket) {
      level--
      length += pad(level) + 1
      i++
    } else if (c === Ch.Comma) {
      length += 1 + pad(level)
      i++
    } else if (c === Ch.Colon) {
      length += 2
      i++
    } else {
      let j = i + 1
      while (j < n && !endsRun(text.charCodeAt(j))) j++
      length += j - i
      i = j
    }
  }
  return length
}

/** `printJson`, or null when the text would pass `maxChars` characters (counted first): each
 * level moves its lines further in, so a text nested thousands deep lays out to many times its
 * own length (100,000 levels of a 10 MB text to some ten billion characters). */
export function printJsonWithin(text: string, indent: number, maxChars: number): string | null {
  if (maxChars !== Infinity && printedJsonLength(text, indent) > maxChars) return null
  const pads: string[] = []
  const pad = (level: number) => (pads[level] ??= '\n' + ' '.repeat(Math.max(0, level) * indent))
  let out = ''
  let level = 0
  const n = text.length
  let i = 0
  while (i < n) {
    const c = text.charCodeAt(i)
    if (isBlank(c)) {
      i++
    } else if (c === Ch.Quote) {
      const end = stringEnd(text, i)
      out += text.slice(i, end)
      i = end
    } else if (c === Ch.OpenBrace || c === Ch.OpenBracket) {
      let j = i + 1
      while (j < n && isBlank(text.charCodeAt(j))) j++
      const close = c === Ch.OpenBrace ? Ch.CloseBrace : Ch.CloseBracket
      if (text.charCodeAt(j) === close) {
        out += c === Ch.OpenBrace ? '{}' : '[]'
        i = j + 1
      } else {
        level++
        out += (c === Ch.OpenBrace ? '{' : '[') + pad(level)
        i++
      }
    } else if (c === Ch.CloseBrace || c === Ch.CloseBracket) {
      level--
      out += pad(level) + (c === Ch.CloseBrace ? '}' : ']')
      i++
    } else if (c === Ch.Comma) {
      out += ',' + pad(level)
      i++
    } else if (c === Ch.Colon) {
      out += ': '
      i++
    } else {
      let j = i + 1
      while (j < n && !endsRun(text.charCodeAt(j))) j++
      out += text.slice(i, j)
      i = j
    }
  }
  return out
}
