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
    for (const forms of anywhere)
      for (const form of forms)
        for (let at = read.indexOf(form); at >= 0; at = read.indexOf(form, at + form.length)) add(at, at + form.length)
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

/** The size of the pieces a text is read in, and by how much they overlap, for these secrets. */
function piecesFor(secrets: readonly string[]): { piece: number; overlap: number } {
  const overlap = spellingsReach(secrets)
  return { piece: Math.max(pieceChars, 4 * overlap), overlap }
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

/**
 * The spans of a text that `maskSecretValues` would mask (start and end offsets, in any order,
 * overlapping as found), read in the same pieces as `SecretMasker` reads them, a piece a step.
 * The text is read where it stands, a slice of it a piece: nothing of its size is made.
 */
export function* secretSpans(text: string, secrets: readonly string[], minLength: number): Generator<void, Array<[number, number]>, undefined> {
  const spans: Array<[number, number]> = []
  if (secrets.length === 0 || text === '') return spans
  const { piece, overlap } = piecesFor(secrets)
  const anywhere = findableSpellings(secrets, minLength)
  const revealed = revealedBy(secrets, minLength)
  for (let offset = 0; ; offset += piece - overlap) {
    collectSecretRanges(text.slice(offset, offset + piece), offset, revealed, anywhere, spans)
    if (offset + piece >= text.length) return spans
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
 * `maskSecretValues` of a text given in parts, as they are made: `push` each part in order,
 * then `end`; `out` receives the masked text in order, in parts. The text is read in pieces
 * that overlap by more than the longest spelling of a secret (every character escaped twice)
 * and the longest Basic credential worth decoding: the readings of a large text would hold
 * several copies of it with an offset table each. Only a piece and its overlap are held.
 */
export class SecretMasker {
  /** The text from `bufStart` on. */
  private buf = ''
  private bufStart = 0
  /** Where the next piece starts. */
  private offset = 0
  /** The masked text is written up to here. */
  private at = 0
  /** Spellings found that start at or past `offset`: a later piece may find more before them. */
  private pending: Array<[number, number]> = []
  private readonly piece: number
  private readonly overlap: number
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
    const { piece, overlap } = piecesFor(secrets)
    this.piece = piece
    this.overlap = overlap
  }

  /** The next part of the text. */
  push(text: string): void {
    if (text === '') return
    if (this.secrets.length === 0) return this.out(text)
    this.buf += text
    this.run(false)
  }

  /** The text is complete: the rest is written. */
  end(): void {
    if (this.secrets.length === 0) return
    this.run(true)
  }

  private run(final: boolean) {
    for (;;) {
      const length = this.bufStart + this.buf.length
      // A piece is read once the text goes past it, or at the end: the last piece is the one
      // that reaches the end.
      if (!final && length <= this.offset + this.piece) return
      const from = this.offset - this.bufStart
      collectSecretRanges(this.buf.slice(from, from + this.piece), this.offset, this.revealed, this.anywhere, this.pending)
      if (this.offset + this.piece >= length) return this.settle(length, true)
      this.offset += this.piece - this.overlap
      this.settle(this.offset, false)
    }
  }

  /** Writes the masked text up to `limit`: no piece still to read finds a spelling before it. */
  private settle(limit: number, last: boolean) {
    const ready = last ? this.pending : this.pending.filter((r) => r[0] < limit)
    this.pending = last ? [] : this.pending.filter((r) => r[0] >= limit)
    ready.sort((a, b) => a[0] - b[0] || b[1] - a[1])
    for (const [start, end] of ready) {
      if (end <= this.at) continue
      // An overlapping spelling extends the mask already written.
      if (start < this.at) {
        this.at = end
        continue
      }
      this.write(this.at, start)
      this.out(this.mask)
      this.at = end
    }
    if (this.at < limit) {
      this.write(this.at, limit)
      this.at = limit
    }
    const drop = Math.min(this.at, this.offset) - this.bufStart
    // Dropped in large steps: each drop copies what is kept.
    if (drop > 0 && (last || drop >= this.piece)) {
      this.buf = this.buf.slice(drop)
      this.bufStart += drop
    }
  }

  private write(from: number, to: number) {
    if (to > from) this.out(this.buf.slice(from - this.bufStart, to - this.bufStart))
  }
}
