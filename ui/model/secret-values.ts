// Masking known secret values wherever a text holds them, in every spelling an encoder gives
// them: as written, percent-encoded (a query or form body, "+" for a blank, twice over when a
// URL was encoded again), JSON-escaped (a JSON text, with "\/" and "\uXXXX" escapes of any
// character, and escaped again when an echo puts the JSON text into a JSON string), inside a
// single-quoted shell word (a cURL command), base64-encoded (a Basic credential that is the
// value itself), and inside the base64 of a Basic credential.
import { decodeQueryPart } from './query-params'
import { base64ToUtf8, utf8ToBase64 } from './encoding'
import type { VariableMap } from './variables'

/**
 * Secrets shorter than this are not looked for in free text: they are masked only where they
 * stand (their header, parameter, field or variable). Anything shorter turns up by chance in
 * any document: a port has at most 5 digits, "false" and "null" have 5 and 4 letters, HTTP
 * versions, status codes, years and short words are shorter still, so a password "a" or a PIN
 * "1234" looked for everywhere masks "Authorization", "HTTP/1.1" and every number.
 */
export const minFreeTextSecret = 6

/** Whether a secret is long enough to be looked for wherever a text may hold it. */
export const findableAnywhere = (value: string) => value.length >= minFreeTextSecret

/** A private-use character, which no typed text holds: it stands for a secret variable's value
 * while a text is resolved, to tell where that value lands. */
export const secretMark = '\uE000'

/** The map with the values of the given variables replaced by `secretMark`. */
export function markSecretVariables(map: VariableMap, names: Iterable<string>): VariableMap {
  const marked = new Map(map)
  for (const name of names) if (marked.has(name)) marked.set(name, secretMark)
  return marked
}

/** The distinct non-empty values, longest first, so that a secret holding another is masked
 * whole. */
export function secretsLongestFirst(values: Iterable<string>): string[] {
  return [...new Set([...values].filter((v) => v !== ''))].sort((a, b) => b.length - a.length)
}

// The spellings looked for in each decoded reading of a text (below). Percent- and
// JSON-encoded spellings need no entry of their own: those readings decode them, whichever
// characters the encoder chose to escape.
function spellings(value: string): string[] {
  const forms = new Set([
    value,
    // A form encoder writes a blank as "+"; a query reader shows a "+" written raw as a blank.
    value.replace(/ /g, '+'),
    decodeQueryPart(value),
    value.replace(/'/g, `'\\''`),
    utf8ToBase64(value),
  ])
  return [...forms].filter((f) => f !== '')
}

/** A text as a decoder reads it, and for each of its characters the offset in the original
 * text where that character's spelling starts (one more entry: the original's length). */
interface Reading {
  text: string
  /** Null for the original text itself. */
  from: Int32Array | null
}

/** A decoder's output and, for each output character, the offset of its spelling in the input
 * (one more entry: the input's length); null when the decoder changes nothing. */
type Decoded = { text: string; at: Int32Array } | null

const jsonEscapes: Record<string, string> = { '"': '"', '\\': '\\', '/': '/', b: '\b', f: '\f', n: '\n', r: '\r', t: '\t' }

const jsonEscape = /\\(["\\/bfnrt]|u[0-9A-Fa-f]{4})/

/** The code unit of the four hexadecimal digits at `i`; -1 when they are not. */
function hexUnit(s: string, i: number): number {
  let unit = 0
  for (let k = i; k < i + 4; k++) {
    const digit = hexDigit(s.charCodeAt(k))
    if (digit < 0) return -1
    unit = unit * 16 + digit
  }
  return unit
}

/** One escape read: the character(s) it stands for and its length in the text. */
type Escape = { char: string; length: number } | null

/** The text with every escape that `read` finds where a `lead` character stands replaced by
 * what it stands for; a lead that starts none stays. */
function decodeEscapes(s: string, lead: string, read: (s: string, i: number) => Escape): Decoded {
  const at = new Int32Array(s.length + 1)
  const out: string[] = []
  let n = 0
  let i = 0
  while (i < s.length) {
    const next = s.indexOf(lead, i)
    const stop = next < 0 ? s.length : next
    out.push(s.slice(i, stop))
    for (let k = i; k < stop; k++) at[n++] = k
    i = stop
    if (i >= s.length) break
    const escape = read(s, i)
    const char = escape ? escape.char : lead
    out.push(char)
    for (let k = 0; k < char.length; k++) at[n++] = i
    i += escape ? escape.length : 1
  }
  at[n] = s.length
  const text = out.join('')
  return text === s ? null : { text, at: at.subarray(0, n + 1) }
}

/** The JSON string escape at `i` (a backslash). */
function jsonEscapeAt(s: string, i: number): Escape {
  const e = s[i + 1]
  const unit = e === 'u' ? hexUnit(s, i + 2) : -1
  if (unit >= 0) return { char: String.fromCharCode(unit), length: 6 }
  return e !== undefined && jsonEscapes[e] !== undefined ? { char: jsonEscapes[e], length: 2 } : null
}

/** JSON string escapes read, anywhere in the text; a backslash that starts none stays. */
const unescapeJson = (s: string): Decoded => (jsonEscape.test(s) ? decodeEscapes(s, '\\', jsonEscapeAt) : null)

/** The value of a hexadecimal digit's character code; -1 for any other character. */
function hexDigit(code: number): number {
  if (code >= 48 && code <= 57) return code - 48
  const lower = code | 0x20
  return lower >= 97 && lower <= 102 ? lower - 87 : -1
}

/** The byte of the percent escape at `i`; -1 when none starts there. */
function hexByte(s: string, i: number): number {
  if (s.charCodeAt(i) !== 37) return -1
  const high = hexDigit(s.charCodeAt(i + 1))
  const low = hexDigit(s.charCodeAt(i + 2))
  return high < 0 || low < 0 ? -1 : high * 16 + low
}

/** The UTF-8 sequence length a lead byte starts; 0 for a byte that starts none. */
const utf8Length = (lead: number) => (lead < 0x80 ? 1 : lead >= 0xc2 && lead < 0xe0 ? 2 : lead >= 0xe0 && lead < 0xf0 ? 3 : lead >= 0xf0 && lead < 0xf5 ? 4 : 0)

/** The UTF-8 character that the percent escapes from `i` on spell. */
function percentEscapeAt(s: string, i: number): Escape {
  const lead = hexByte(s, i)
  const length = lead < 0 ? 0 : utf8Length(lead)
  let code = length === 0 ? -1 : length === 1 ? lead : lead & (0xff >> (length + 1))
  for (let k = 1; k < length && code >= 0; k++) {
    const next = hexByte(s, i + 3 * k)
    code = next >= 0x80 && next < 0xc0 ? (code << 6) | (next & 0x3f) : -1
  }
  return code < 0 || code > 0x10ffff ? null : { char: String.fromCodePoint(code), length: 3 * length }
}

/** Percent escapes read as UTF-8, anywhere in the text; an escape that starts no valid
 * character stays as written. */
const decodePercent = (s: string): Decoded => (/%[0-9A-Fa-f]{2}/.test(s) ? decodeEscapes(s, '%', percentEscapeAt) : null)

// An echo may escape a text once more than the request did: a JSON body inside a JSON string,
// a URL encoded again, a percent-encoded URL inside a JSON answer. Three readings deep covers
// a doubly encoded query value echoed in JSON.
const maxDecodings = 3

/** The text and every reading of it that up to `maxDecodings` decodings give. */
function readingsOf(text: string): Reading[] {
  const readings: Reading[] = [{ text, from: null }]
  const seen = new Set([text])
  let frontier = readings
  for (let depth = 0; depth < maxDecodings && frontier.length > 0; depth++) {
    const next: Reading[] = []
    for (const reading of frontier)
      for (const decode of [unescapeJson, decodePercent]) {
        const d = decode(reading.text)
        if (!d || seen.has(d.text)) continue
        seen.add(d.text)
        const from = reading.from
        next.push({ text: d.text, from: from === null ? d.at : d.at.map((k) => from[k]) })
      }
    readings.push(...next)
    frontier = next
  }
  return readings
}

const basicCredential = /(Basic\s+)([A-Za-z0-9+/]+={0,2})/g

const pieceChars = 1 << 16

/** Adds to `ranges` where `text`, which starts at `offset` of the whole, spells a secret: the
 * spellings of `anywhere` (a list a secret) in any reading, and Basic credentials whose
 * decoded text `revealed` says gives a secret away. */
function collectSecretRanges(
  text: string,
  offset: number,
  revealed: (credential: string) => boolean,
  anywhere: readonly string[][],
  ranges: Array<[number, number]>,
): void {
  for (const { text: read, from } of readingsOf(text)) {
    const add = (start: number, end: number) =>
      ranges.push(from === null ? [offset + start, offset + end] : [offset + from[start], offset + from[end]])
    for (const m of read.matchAll(basicCredential)) {
      let decoded = ''
      try {
        decoded = base64ToUtf8(m[2])
      } catch {
        continue
      }
      if (revealed(decoded)) add(m.index! + m[1].length, m.index! + m[0].length)
    }
    // Every place a spelling starts, those overlapping another too: what is found then does
    // not depend on where a search began, and a run of repeats is masked whole.
    for (const forms of anywhere)
      for (const form of forms)
        for (let at = read.indexOf(form); at >= 0; at = read.indexOf(form, at + 1)) add(at, at + form.length)
  }
}

/** How far past a place a spelling of one of the secrets that starts before it can reach: every
 * character escaped twice, or a Basic credential worth decoding. */
export const spellingsReach = (secrets: readonly string[]) => 40 * secrets.reduce((n, s) => Math.max(n, s.length), 0) + 64

/**
 * The text with every spelling of every secret replaced by `mask`. A Basic credential whose
 * decoded text holds a secret is masked whole, since its base64 gives the secret back to
 * anyone. `secrets` come longest first (`secretsLongestFirst`). Secrets shorter than
 * `minLength` are looked for only as the password of a Basic credential, where they stand.
 */
export function maskSecretValues(text: string, secrets: readonly string[], mask: string, minLength = 0): string {
  if (secrets.length === 0 || text === '') return text
  const out: string[] = []
  const masker = new SecretMasker(secrets, mask, minLength, (piece) => out.push(piece))
  masker.push(text)
  masker.end()
  return out.length === 1 ? out[0] : out.join('')
}

/** The secrets looked for wherever a text may hold them, each with its spellings. */
const findableSpellings = (secrets: readonly string[], minLength: number) => secrets.filter((s) => s.length >= minLength).map(spellings)

/** Whether a Basic credential, decoded, gives one of the secrets away. A short secret gives a
 * credential away only as its whole password: "Basic" before any word of base64 letters would
 * otherwise be decoded into bytes that hold it by chance. */
const revealedBy = (secrets: readonly string[], minLength: number) => (credential: string) => {
  const password = credential.includes(':') ? credential.slice(credential.indexOf(':') + 1) : null
  return secrets.some((s) => (s.length >= minLength ? credential.includes(s) : password === s))
}

/** Whether some spelling of a secret looked for anywhere holds a character `holds` finds. */
export const spellingsHold = (secrets: readonly string[], minLength: number, holds: (form: string) => boolean) =>
  findableSpellings(secrets, minLength).some((forms) => forms.some(holds))

// A text is read in pieces: the readings of a large text would hold several copies of it with
// an offset table each. What the pieces find is what reading the text whole finds, wherever they
// fall. Each piece owns the spellings that start in its share of the text (k × step up to the
// next share) and reads from a little before its share, so that an escape its start cuts is
// read as the text reads it by the time its share starts, to past the longest spelling after
// it. Both edges are moved, where one is near, to a place whose character before is no letter,
// digit, "+", "/", "=", "\" or "%": no escape runs across such a place (each of an escape's
// characters but a closing quote is one of those), nor the base64 of a Basic credential,
// whatever its length.

/** How far before its share a piece starts reading: room for "Basic" and the blanks after it. */
const leadChars = 256

/** How far an edge is moved at most to a place no escape or base64 runs across: past that (a
 * run of escapes or base64 longer than this) the edge stays where it is. */
const edgeChars = 4096

/** Whether a character may stand inside an escape or base64: an edge is not put after it. */
function runsOn(c: number): boolean {
  const lower = c | 0x20
  return (c >= 48 && c <= 57) || (lower >= 97 && lower <= 122) || c === 43 || c === 47 || c === 61 || c === 92 || c === 37
}

/** The pieces a text of some secrets is read in: each piece's share of the text, and the
 * reach of a spelling past it. */
interface Pieces {
  step: number
  reach: number
}

function piecesFor(secrets: readonly string[]): Pieces {
  const reach = spellingsReach(secrets)
  return { step: Math.max(pieceChars, 4 * reach), reach }
}

/** Where the piece whose share starts at `share` starts reading (`charAt` reads the text). */
function pieceStart(share: number, charAt: (i: number) => number): number {
  const want = Math.max(0, share - leadChars)
  for (let p = want; p >= Math.max(0, want - edgeChars); p--) if (p === 0 || !runsOn(charAt(p - 1))) return p
  return want
}

/** Where the piece whose share ends at `next` stops reading, in a text of `length` characters
 * (`charAt` reads it up to `next` + reach + `edgeChars`). */
function pieceEnd(next: number, reach: number, length: number, charAt: (i: number) => number): number {
  const want = next + reach
  const far = Math.min(length, want + edgeChars)
  for (let p = Math.min(want, length); p < far; p++) if (!runsOn(charAt(p - 1))) return p
  return far
}

/** The characters past a piece's share the text must hold before the piece is read. */
const pieceNeeds = (pieces: Pieces) => pieces.reach + edgeChars

/** Adds to `spans` the spellings a piece, `text`, which starts at `from` of the whole, finds
 * whose starts lie in its share, from `share` up to `next`. */
function readPiece(
  text: string,
  from: number,
  share: number,
  next: number,
  revealed: (credential: string) => boolean,
  anywhere: readonly string[][],
  spans: Array<[number, number]>,
): void {
  const found: Array<[number, number]> = []
  collectSecretRanges(text, from, revealed, anywhere, found)
  for (const span of found) if (span[0] >= share && span[0] < next) spans.push(span)
}

/**
 * The spans of a text that `maskSecretValues` would mask (start and end offsets, in any order,
 * overlapping as found), read in the same pieces as `SecretMasker` reads them, a piece a step.
 * The text is read where it stands, a slice of it a piece: nothing of its size is made.
 */
export function* secretSpans(text: string, secrets: readonly string[], minLength: number): Generator<void, Array<[number, number]>, undefined> {
  const spans: Array<[number, number]> = []
  if (secrets.length === 0 || text === '') return spans
  const pieces = piecesFor(secrets)
  const anywhere = findableSpellings(secrets, minLength)
  const revealed = revealedBy(secrets, minLength)
  const charAt = (i: number) => text.charCodeAt(i)
  for (let share = 0; ; share += pieces.step) {
    const next = share + pieces.step
    const last = next >= text.length
    const from = pieceStart(share, charAt)
    const to = last ? text.length : pieceEnd(next, pieces.reach, text.length, charAt)
    readPiece(text.slice(from, to), from, share, last ? Infinity : next, revealed, anywhere, spans)
    if (last) return spans
    yield
  }
}

/** The length of a text of `length` characters once `mask` stands for each run of the spans
 * (`secretSpans`) as `maskSecretValues` masks them: overlapping spans make one mask, touching
 * ones two. */
export function maskedLength(length: number, spans: Array<[number, number]>, mask: string): number {
  const sorted = [...spans].sort((a, b) => a[0] - b[0] || b[1] - a[1])
  let at = 0
  for (const [start, end] of sorted) {
    if (end <= at) continue
    length -= end - Math.max(start, at)
    if (start >= at) length += mask.length
    at = end
  }
  return length
}

/**
 * Goes through the masked text from `at` up to `limit`, given a piece's spellings (`spans`,
 * sorted here): `text` gets each stretch of the text between masks (from and to; it may be
 * empty), `mask` each mask, in order. A spelling that overlaps the one before extends its mask.
 * Returns where the masked text now stands (`limit`, or the end of a mask past it).
 */
function settleSpans(spans: Array<[number, number]>, at: number, limit: number, text: (from: number, to: number) => void, mask: () => void): number {
  spans.sort((a, b) => a[0] - b[0] || b[1] - a[1])
  for (const [start, end] of spans) {
    if (end <= at) continue
    if (start < at) {
      at = end
      continue
    }
    text(at, start)
    mask()
    at = end
  }
  if (at < limit) {
    text(at, limit)
    at = limit
  }
  return at
}

/**
 * `maskSecretValues` of a text given in parts, as they are made: `push` each part in order,
 * then `end`; `out` receives the masked text in order, in parts. Only a piece of the text and
 * what a piece may need past its share are held, joined into one string a piece.
 */
export class SecretMasker {
  /** The text from `windowStart` on: `window`, then `parts` not yet joined to it. */
  private window = ''
  private windowStart = 0
  private parts: string[] = []
  private length = 0
  /** Where the next piece's share starts. */
  private share = 0
  /** The masked text is written (or counted) up to here. */
  private at = 0
  private readonly pieces: Pieces
  private readonly anywhere: string[][]
  private readonly revealed: (credential: string) => boolean

  constructor(
    private readonly secrets: readonly string[],
    private readonly mask: string,
    minLength: number,
    private readonly out: (text: string) => void,
  ) {
    this.anywhere = findableSpellings(secrets, minLength)
    this.revealed = revealedBy(secrets, minLength)
    this.pieces = piecesFor(secrets)
  }

  /** The next part of the text. */
  push(text: string): void {
    if (text === '') return
    if (this.secrets.length === 0) return this.out(text)
    this.parts.push(text)
    this.length += text.length
    if (this.length >= this.share + this.pieces.step + pieceNeeds(this.pieces)) this.run(false)
  }

  /** The text is complete: the rest is written. */
  end(): void {
    if (this.secrets.length === 0) return
    this.run(true)
  }

  private run(final: boolean) {
    for (;;) {
      const next = this.share + this.pieces.step
      const last = next >= this.length
      if (!final && (last || this.length < next + pieceNeeds(this.pieces))) return
      this.join()
      const charAt = (i: number) => this.window.charCodeAt(i - this.windowStart)
      const from = pieceStart(this.share, charAt)
      const to = last ? this.length : pieceEnd(next, this.pieces.reach, this.length, charAt)
      const spans: Array<[number, number]> = []
      readPiece(this.window.slice(from - this.windowStart, to - this.windowStart), from, this.share, last ? Infinity : next, this.revealed, this.anywhere, spans)
      this.settle(spans, last ? this.length : next)
      if (last) return
      this.share = next
      // What the next pieces may read again, and what is still to be written, is kept.
      const keep = Math.min(this.at, Math.max(0, this.share - leadChars - edgeChars - 1))
      if (keep - this.windowStart >= this.pieces.step) {
        this.window = this.window.slice(keep - this.windowStart)
        this.windowStart = keep
      }
    }
  }

  /** The text pushed so far, as one string from `windowStart`. */
  private join() {
    if (this.parts.length === 0) return
    if (this.window !== '') this.parts.unshift(this.window)
    this.window = this.parts.length === 1 ? this.parts[0] : this.parts.join('')
    this.parts = []
  }

  /** Writes the masked text up to `limit`, the piece's spellings found. */
  private settle(spans: Array<[number, number]>, limit: number) {
    this.at = settleSpans(spans, this.at, limit, (from, to) => {
      if (to > from) this.out(this.window.slice(from - this.windowStart, to - this.windowStart))
    }, () => this.out(this.mask))
  }
}

/** The characters a regular expression's `\s` takes. */
function isJsBlank(c: number): boolean {
  return (
    (c >= 9 && c <= 13) || c === 32 || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff
  )
}

const isBase64Letter = (c: number) => (c >= 48 && c <= 57) || ((c | 0x20) >= 97 && (c | 0x20) <= 122) || c === 43 || c === 47

/** The text of character codes, made in parts: `apply` takes only so many arguments. */
function textOf(codes: Uint16Array, from: number, to: number): string {
  const parts: string[] = []
  for (let at = from; at < to; at += 8192) parts.push(String.fromCharCode.apply(null, codes.subarray(at, Math.min(to, at + 8192)) as unknown as number[]))
  return parts.join('')
}

/**
 * The length `maskSecretValues` gives a text given in parts, counted without making the text:
 * its characters are held as codes, a piece and what a piece may need past its share, and a
 * piece that holds no escape (no "\" or "%") is searched where it stands; only a piece that
 * holds one is made into a string to be read as `SecretMasker` reads it. The pieces are those
 * of `SecretMasker`, so the count is that of its text.
 */
export class SecretCounter {
  private codes = new Uint16Array(1 << 17)
  /** The codes from `codesStart` on, `filled` of them. */
  private codesStart = 0
  private filled = 0
  private share = 0
  private at = 0
  private counted = 0
  private readonly pieces: Pieces
  private readonly anywhere: string[][]
  private readonly forms: Uint16Array[]
  private readonly revealed: (credential: string) => boolean

  constructor(
    private readonly secrets: readonly string[],
    private readonly mask: string,
    minLength: number,
  ) {
    this.anywhere = findableSpellings(secrets, minLength)
    this.forms = this.anywhere.flat().map((form) => Uint16Array.from(form, (c) => c.charCodeAt(0)))
    this.revealed = revealedBy(secrets, minLength)
    this.pieces = piecesFor(secrets)
  }

  private get length() {
    return this.codesStart + this.filled
  }

  /** Room for `n` more codes. */
  private room(n: number) {
    if (this.filled + n <= this.codes.length) return
    const grown = new Uint16Array(Math.max(2 * this.codes.length, this.filled + n))
    grown.set(this.codes.subarray(0, this.filled))
    this.codes = grown
  }

  /** The next part of the text, as a string. */
  push(text: string): void {
    if (this.secrets.length === 0) {
      this.counted += text.length
      return
    }
    this.room(text.length)
    for (let k = 0; k < text.length; k++) this.codes[this.filled++] = text.charCodeAt(k)
    this.run(false)
  }

  /** The next part of the text, as `n` character codes. */
  pushCodes(codes: Uint16Array, n: number): void {
    if (this.secrets.length === 0) {
      this.counted += n
      return
    }
    this.room(n)
    this.codes.set(codes.subarray(0, n), this.filled)
    this.filled += n
    this.run(false)
  }

  /** The text is complete: its masked length. */
  end(): number {
    if (this.secrets.length > 0) this.run(true)
    return this.counted
  }

  private run(final: boolean) {
    const needs = pieceNeeds(this.pieces)
    for (;;) {
      const length = this.length
      const next = this.share + this.pieces.step
      const last = next >= length
      if (!final && (last || length < next + needs)) return
      const base = this.codesStart
      const charAt = (i: number) => this.codes[i - base]
      const from = pieceStart(this.share, charAt)
      const to = last ? length : pieceEnd(next, this.pieces.reach, length, charAt)
      const spans: Array<[number, number]> = []
      this.find(from, to, this.share, last ? Infinity : next, spans)
      this.settle(spans, last ? length : next)
      if (last) return
      this.share = next
      // What the next pieces may read again is kept, at the start of the codes.
      const keep = Math.max(0, this.share - leadChars - edgeChars - 1)
      if (keep - this.codesStart >= this.pieces.step) {
        this.codes.copyWithin(0, keep - this.codesStart, this.filled)
        this.filled -= keep - this.codesStart
        this.codesStart = keep
      }
    }
  }

  /** `readPiece` of the piece from `from` to `to`. */
  private find(from: number, to: number, share: number, next: number, spans: Array<[number, number]>) {
    const lo = from - this.codesStart
    const hi = to - this.codesStart
    // The codes up to the piece's end, searched with the engine's own `indexOf`: a loop over
    // every code in script was most of a long share's time.
    const codes = this.codes.subarray(0, hi)
    const found = (code: number, k: number) => {
      const at = codes.indexOf(code, k)
      return at < 0 ? hi : at
    }
    // An escape: its readings are made as a string reads them.
    if (found(92, lo) < hi || found(37, lo) < hi) return readPiece(textOf(codes, lo, hi), from, share, next, this.revealed, this.anywhere, spans)
    const own = (start: number, end: number) => {
      const at = start + this.codesStart
      if (at >= share && at < next) spans.push([at, end + this.codesStart])
    }
    // Basic credentials, as `basicCredential` finds them.
    for (let k = found(66, lo); k + 6 < hi; k = found(66, k + 1)) {
      if (codes[k + 1] !== 97 || codes[k + 2] !== 115 || codes[k + 3] !== 105 || codes[k + 4] !== 99) continue
      let j = k + 5
      while (j < hi && isJsBlank(codes[j])) j++
      if (j === k + 5 || j >= hi || !isBase64Letter(codes[j])) continue
      const start = j
      while (j < hi && isBase64Letter(codes[j])) j++
      for (let pad = 0; pad < 2 && j < hi && codes[j] === 61; pad++) j++
      let decoded: string | null = null
      try {
        decoded = base64ToUtf8(textOf(codes, start, j))
      } catch {
        decoded = null
      }
      if (decoded !== null && this.revealed(decoded)) own(start, j)
      k = j - 1
    }
    // Every place a spelling starts.
    for (const form of this.forms) {
      const first = form[0]
      const last = hi - form.length
      for (let k = found(first, lo); k <= last; k = found(first, k + 1)) {
        let m = 1
        while (m < form.length && codes[k + m] === form[m]) m++
        if (m === form.length) own(k, k + form.length)
      }
    }
  }

  /** Counts the masked text up to `limit`, the piece's spellings found. */
  private settle(spans: Array<[number, number]>, limit: number) {
    this.at = settleSpans(spans, this.at, limit, (from, to) => {
      this.counted += to - from
    }, () => {
      this.counted += this.mask.length
    })
  }
}
