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
  const count = new JsonCount()
  walkJson(text, indent, count)
  return count.length
}

/** `printJson`, or null when the text would pass `maxChars` characters (counted first): each
 * level moves its lines further in, so a text nested thousands deep lays out to many times its
 * own length (100,000 levels of a 10 MB text to some ten billion characters). */
export function printJsonWithin(text: string, indent: number, maxChars: number): string | null {
  if (maxChars !== Infinity && printedJsonLength(text, indent) > maxChars) return null
  const out = new JsonText(text)
  walkJson(text, indent, out)
  return out.text()
}

/** Where the walk of `walkJson` puts the printed text: characters of the source copied, the
 * layout's own characters written. */
interface JsonOut {
  /** The source's characters from `from` to `to`. */
  copy(from: number, to: number): void
  /** One character of the layout. */
  put(code: number): void
  /** A line break and `blanks` blanks. */
  newline(blanks: number): void
}

/** The length of the printed text, counted. */
class JsonCount implements JsonOut {
  length = 0
  copy(from: number, to: number) {
    this.length += to - from
  }
  put() {
    this.length++
  }
  newline(blanks: number) {
    this.length += 1 + blanks
  }
}

// One buffer of character codes for every text made: the worker and the page make one at a time.
const chunkCodes = 64 * 1024
const codes = new Uint16Array(chunkCodes)
const bytes = new Uint8Array(chunkCodes)
const utf8 = new TextDecoder()

/**
 * The printed text, made in a buffer of character codes and turned into a string a chunk at a
 * time, the chunks joined once at the end. A string a token, joined as the walk goes, made a
 * string object and a link of a rope for each of the tens of millions of tokens of a long body,
 * all alive until the text was read: many times the body's size. A chunk of ASCII (the usual
 * chunk) becomes a string of one byte a character.
 */
class JsonText implements JsonOut {
  private n = 0
  // The bits of every code in the buffer, or'ed: below 0x80 means all ASCII.
  private bits = 0
  private readonly chunks: string[] = []
  constructor(private readonly source: string) {}
  copy(from: number, to: number) {
    const source = this.source
    for (let k = from; k < to; k++) {
      if (this.n === chunkCodes) this.flush()
      const c = source.charCodeAt(k)
      this.bits |= c
      codes[this.n++] = c
    }
  }
  put(code: number) {
    if (this.n === chunkCodes) this.flush()
    codes[this.n++] = code
  }
  newline(blanks: number) {
    // Written a code at a time: a string of the blanks of each depth would, at depths of
    // thousands, hold the square of the depth.
    for (let k = -1; k < blanks; k++) {
      if (this.n === chunkCodes) this.flush()
      codes[this.n++] = k < 0 ? Ch.Lf : Ch.Space
    }
  }
  /** The whole text; the writer is done with. */
  text(): string {
    this.flush()
    return this.chunks.length === 1 ? this.chunks[0] : this.chunks.join('')
  }
  private flush() {
    const n = this.n
    if (n === 0) return
    if (this.bits < 0x80) {
      for (let k = 0; k < n; k++) bytes[k] = codes[k]
      this.chunks.push(utf8.decode(bytes.subarray(0, n)))
    } else {
      let s = ''
      for (let k = 0; k < n; k += 8192) s += String.fromCharCode.apply(null, codes.subarray(k, Math.min(n, k + 8192)) as unknown as number[])
      this.chunks.push(s)
    }
    this.n = 0
    this.bits = 0
  }
}

/** Walks `text`, valid JSON, writing its layout with `indent` spaces per level to `out`. */
function walkJson(text: string, indent: number, out: JsonOut) {
  let level = 0
  const n = text.length
  let i = 0
  while (i < n) {
    const c = text.charCodeAt(i)
    if (isBlank(c)) {
      i++
    } else if (c === Ch.Quote) {
      const end = stringEnd(text, i)
      out.copy(i, end)
      i = end
    } else if (c === Ch.OpenBrace || c === Ch.OpenBracket) {
      let j = i + 1
      while (j < n && isBlank(text.charCodeAt(j))) j++
      const close = c === Ch.OpenBrace ? Ch.CloseBrace : Ch.CloseBracket
      out.put(c)
      if (text.charCodeAt(j) === close) {
        out.put(close)
        i = j + 1
      } else {
        level++
        out.newline(level * indent)
        i++
      }
    } else if (c === Ch.CloseBrace || c === Ch.CloseBracket) {
      level--
      out.newline(Math.max(0, level) * indent)
      out.put(c)
      i++
    } else if (c === Ch.Comma) {
      out.put(Ch.Comma)
      out.newline(level * indent)
      i++
    } else if (c === Ch.Colon) {
      out.put(Ch.Colon)
      out.put(Ch.Space)
      i++
    } else {
      let j = i + 1
      while (j < n && !endsRun(text.charCodeAt(j))) j++
      out.copy(i, j)
      i = j
    }
  }
}

/** Where the JSON string starting with the quote at `at` ends (just after its closing quote), or
 * -1 when it is not one: cut off, a raw control character, an unknown escape. */
function checkedStringEnd(text: string, at: number): number {
  const n = text.length
  for (let i = at + 1; i < n; i++) {
    const c = text.charCodeAt(i)
    if (c === Ch.Quote) return i + 1
    if (c < 0x20) return -1
    if (c === Ch.Backslash) {
      const e = text.charCodeAt(++i)
      if (e === 0x75 /* u */) {
        for (let k = 1; k <= 4; k++) if (!isHex(text.charCodeAt(i + k))) return -1
        i += 4
      } else if (!(e === Ch.Quote || e === Ch.Backslash || e === 0x2f || e === 0x62 || e === 0x66 || e === 0x6e || e === 0x72 || e === 0x74)) return -1
    }
  }
  return -1
}

const isDigit = (c: number) => c >= 0x30 && c <= 0x39
const isHex = (c: number) => isDigit(c) || (c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66)

/** Where the JSON number starting at `at` ends, or -1 when it is not one. */
function checkedNumberEnd(text: string, at: number): number {
  let i = at
  if (text.charCodeAt(i) === 0x2d /* - */) i++
  if (text.charCodeAt(i) === 0x30) i++
  else if (isDigit(text.charCodeAt(i))) while (isDigit(text.charCodeAt(i))) i++
  else return -1
  if (text.charCodeAt(i) === 0x2e /* . */) {
    if (!isDigit(text.charCodeAt(++i))) return -1
    while (isDigit(text.charCodeAt(i))) i++
  }
  const e = text.charCodeAt(i)
  if (e === 0x65 || e === 0x45) {
    const sign = text.charCodeAt(++i)
    if (sign === 0x2b || sign === 0x2d) i++
    if (!isDigit(text.charCodeAt(i))) return -1
    while (isDigit(text.charCodeAt(i))) i++
  }
  return i
}

const skipBlanks = (text: string, at: number) => {
  while (at < text.length && isBlank(text.charCodeAt(at))) at++
  return at
}

/**
 * Whether `text` is one JSON text, as `JSON.parse` finds it, read without making its values:
 * parsing a body of tens of megabytes only to know it is JSON made hundreds of megabytes of
 * objects and strings at once.
 */
export function isJsonText(text: string): boolean {
  const n = text.length
  // The containers open, innermost last: true for an object.
  const open: boolean[] = []
  let i = skipBlanks(text, 0)
  for (;;) {
    // A value starts at `i`.
    const c = text.charCodeAt(i)
    let end: number
    if (c === Ch.OpenBrace || c === Ch.OpenBracket) {
      const object = c === Ch.OpenBrace
      i = skipBlanks(text, i + 1)
      if (text.charCodeAt(i) === (object ? Ch.CloseBrace : Ch.CloseBracket)) end = i + 1
      else {
        open.push(object)
        if (object) {
          i = memberValueStart(text, i)
          if (i < 0) return false
        }
        continue
      }
    } else if (c === Ch.Quote) end = checkedStringEnd(text, i)
    else if (c === 0x2d || isDigit(c)) end = checkedNumberEnd(text, i)
    else if (text.startsWith('true', i)) end = i + 4
    else if (text.startsWith('false', i)) end = i + 5
    else if (text.startsWith('null', i)) end = i + 4
    else return false
    if (end < 0) return false
    // After a value: commas and closes until the next value, or the end.
    i = skipBlanks(text, end)
    for (;;) {
      if (open.length === 0) return i === n
      const object = open[open.length - 1]
      const d = text.charCodeAt(i)
      if (d === Ch.Comma) {
        i = skipBlanks(text, i + 1)
        if (object) {
          i = memberValueStart(text, i)
          if (i < 0) return false
        }
        break
      }
      if (d !== (object ? Ch.CloseBrace : Ch.CloseBracket)) return false
      open.pop()
      i = skipBlanks(text, i + 1)
    }
  }
}

/** Past a member's name and colon starting at `at`, where its value starts; -1 when there are none. */
function memberValueStart(text: string, at: number): number {
  if (text.charCodeAt(at) !== Ch.Quote) return -1
  const end = checkedStringEnd(text, at)
  if (end < 0) return -1
  const colon = skipBlanks(text, end)
  if (text.charCodeAt(colon) !== Ch.Colon) return -1
  return skipBlanks(text, colon + 1)
}
