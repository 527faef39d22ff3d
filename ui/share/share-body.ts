// A body of a shared exchange formatted as `formatForShare` formats it, for bodies too long to
// format at once: it is read as it stands, in steps (a generator that yields between them), and
// only what the document keeps is held. The kind is decided as the whole-body formatter decides
// it (a text that starts as JSON is JSON only when the whole of it is), the secret members are
// found in the whole body, and the formatted text goes through the secret-value masker as it is
// made, as far as the document keeps it. The length of the rest, which the document's note
// gives, is counted on the body's own text where the formatting copies its tokens as they stand
// (JSON, text), so that a body of many megabytes makes no text of its size; elsewhere (markup,
// forms, secrets a layout may cut or join) the masked length is counted on the formatted text
// as character codes, a piece at a time, none of it made into a string of its size.
import { maskText, isSecretJsonKey, isSecretParam, decodeQueryText } from './mask'
import { markupPrint, type MarkupWriter } from '../response/beautify'
import { SecretCounter, SecretMasker, maskSecretValues, maskedLength, secretSpans, spellingsHold } from '../model/secret-values'

/** The language of a formatted body. */
export type BodyLang = 'json' | 'html' | 'xml' | 'text'

/** A body's formatting decided: how it is printed, and the values masked by their names. */
export interface BodyPlan {
  lang: BodyLang
  /** The values masked by their names: a string decoded, a number as written, a form value as
   * written and decoded. */
  masked: string[]
  /** Writes the formatted text to `sink`, in parts, in steps. */
  print: (sink: (text: string) => void) => Generator<void, void, undefined>
  /** `print` as character codes: `sink` gets a buffer and how many of its codes are the next
   * part; the buffer is used again after. */
  printCodes?: (sink: (codes: Uint16Array, n: number) => void) => Generator<void, void, undefined>
  /** How the formatted text is made of the body's own text, where it copies that text's tokens
   * as they stand; null where formatting changes them (markup, forms). */
  layout: Layout | null
}

/** The formatted text's length, and the spans of the source it replaces by the mask (start and
 * end, in order). */
export interface Measure {
  length: number
  hidden: number[]
}

/** A formatted text that is its source's tokens, each copied as it stands, or masked whole by
 * its member's name, with only the characters between tokens changed. */
export interface Layout {
  /** The text whose tokens are copied. */
  source: string
  /** Whether a text holding these characters could run from one token into another, or into a
   * masked value; null when the formatted text is the source itself. */
  crosses: ((text: string) => boolean) | null
  /** Counts the formatted text without making it, in steps. */
  measure: () => Generator<void, Measure, undefined>
}

/** A step of work between two yields: tokens, lines or characters. */
const stepTokens = 4096
const stepLines = 1024
const stepChars = 1 << 18

/** The byte order mark some servers put before a text: JSON that follows it is read without it. */
export const withoutBom = (text: string) => (text.charCodeAt(0) === 0xfeff ? text.slice(1) : text)

/** The first characters of the text after its leading white space (as `trimStart` sees it). */
function startOf(text: string, length = 16): string {
  const first = /\S/.exec(text)
  return first ? text.slice(first.index, first.index + length) : ''
}

// JSON is read character by character: a regular expression's match per token would make
// garbage of many times the body's size, which the page's collector lets pile up.

const isHex = (c: number) => (c >= 48 && c <= 57) || ((c | 0x20) >= 97 && (c | 0x20) <= 102)
const isDigit = (c: number) => c >= 48 && c <= 57

/** The index after the JSON white space from `i` on. */
function skipBlank(text: string, i: number): number {
  for (; i < text.length; i++) {
    const c = text.charCodeAt(i)
    if (c !== 32 && c !== 10 && c !== 13 && c !== 9) break
  }
  return i
}

/** Whether the last string `stringEnd` read holds an escape. */
let escaped = false

/** The end (after the closing quote) of the JSON string whose quote is at `i`; -1 when it is no
 * valid JSON string (unclosed, a control character, a bad escape). */
function stringEnd(text: string, i: number): number {
  escaped = false
  for (i++; i < text.length; ) {
    const c = text.charCodeAt(i)
    if (c === 34) return i + 1
    if (c < 0x20) return -1
    if (c !== 92) {
      i++
      continue
    }
    escaped = true
    const e = text.charCodeAt(i + 1)
    if (e === 117) {
      for (let k = i + 2; k < i + 6; k++) if (!isHex(text.charCodeAt(k))) return -1
      i += 6
    } else if (e === 34 || e === 92 || e === 47 || e === 98 || e === 102 || e === 110 || e === 114 || e === 116) i += 2
    else return -1
  }
  return -1
}

/** The end of the JSON number or literal at `i`; -1 when there is none. */
function scalarEnd(text: string, i: number): number {
  // Read with no array or iterator made: this runs for every number and literal of the body.
  if (text.startsWith('true', i) || text.startsWith('null', i)) return i + 4
  if (text.startsWith('false', i)) return i + 5
  let j = i
  if (text.charCodeAt(j) === 45) j++
  if (text.charCodeAt(j) === 48) j++
  else if (isDigit(text.charCodeAt(j))) while (isDigit(text.charCodeAt(j))) j++
  else return -1
  if (text.charCodeAt(j) === 46) {
    if (!isDigit(text.charCodeAt(++j))) return -1
    while (isDigit(text.charCodeAt(j))) j++
  }
  if ((text.charCodeAt(j) | 0x20) === 101) {
    j++
    if (text.charCodeAt(j) === 43 || text.charCodeAt(j) === 45) j++
    if (!isDigit(text.charCodeAt(j))) return -1
    while (isDigit(text.charCodeAt(j))) j++
  }
  return j
}

/** The text of the JSON string from `start` to `end` (quotes included) just read. */
const stringText = (text: string, start: number, end: number) => (escaped ? (JSON.parse(text.slice(start, end)) as string) : text.slice(start + 1, end - 1))

/** Whether the member name from `start` to `end` (quotes included) just read is secret. */
type NameJudge = (text: string, start: number, end: number) => boolean

/** `isSecret` of member names read where they stand. The answer for each name met is kept, and a
 * name is found among them by its characters, so that the names a large body repeats in every
 * record make no string each. */
function judgeNames(isSecret: ((name: string) => boolean) | null): NameJudge {
  if (isSecret === null) return () => false
  // The names met (at most 256: a body of distinct names, a map keyed by ids, is judged name by
  // name) and their answers, looked up with no array, iterator or string made.
  const names: string[] = []
  const secret: boolean[] = []
  return (text, start, end) => {
    if (escaped) return isSecret(stringText(text, start, end))
    const length = end - start - 2
    for (let k = 0; k < names.length; k++) if (names[k].length === length && text.startsWith(names[k], start + 1)) return secret[k]
    const name = text.slice(start + 1, end - 1)
    const answer = isSecret(name)
    if (names.length < 256) {
      names.push(name)
      secret.push(answer)
    }
    return answer
  }
}

/** Where the reader stands: what may come next. */
const enum Expect {
  Value,
  ValueOrClose,
  NameOrClose,
  Name,
  Colon,
  CommaOrClose,
  End,
}

/** Where a read of JSON text stands, kept between its steps: one serves the lines of a text,
 * each read from its start again, so that a text of a million short lines makes no generator,
 * array or result a line. */
class JsonRead {
  /** The containers open, true for an object. */
  readonly open: boolean[] = []
  /** The values of secret members found (see `readJson`). */
  readonly masked: string[] = []
  expect = Expect.Value
  secretName = false
  /** Where the read goes on. */
  at = 0
  /** False once the text is found not to be JSON. */
  ok = true
  start(from: number) {
    this.open.length = 0
    this.masked.length = 0
    this.expect = Expect.Value
    this.secretName = false
    this.at = from
    this.ok = true
  }
  /** Whether the text read is one JSON value. */
  get valid() {
    return this.ok && this.expect === Expect.End
  }
}

/**
 * Reads at most `tokens` tokens of a JSON text for `read`, up to `to`; true when the read is over
 * (the text ended, or it is not JSON). Values of secret members (by `secretAt`) go to
 * `read.masked`, and their start and end to `hidden`, also when the text turns out not to be
 * JSON.
 */
function readJsonTokens(read: JsonRead, text: string, to: number, hidden: number[] | null, secretAt: NameJudge, tokens: number): boolean {
  const { open } = read
  let { expect, secretName } = read
  let i = read.at
  let ok = true
  reading: for (i = skipBlank(text, i); i < to; i = skipBlank(text, i)) {
    if (tokens-- === 0) break
    const c = text.charCodeAt(i)
    if (c === 125 || c === 93) {
      const object = c === 125
      if (open.at(-1) !== object || !(expect === Expect.CommaOrClose || (object ? expect === Expect.NameOrClose : expect === Expect.ValueOrClose))) {
        ok = false
        break
      }
      open.pop()
      expect = open.length === 0 ? Expect.End : Expect.CommaOrClose
      i++
      continue
    }
    switch (expect) {
      case Expect.Value:
      case Expect.ValueOrClose:
        if (c === 123 || c === 91) {
          open.push(c === 123)
          expect = c === 123 ? Expect.NameOrClose : Expect.ValueOrClose
          i++
        } else {
          const end = c === 34 ? stringEnd(text, i) : scalarEnd(text, i)
          if (end < 0) {
            ok = false
            break reading
          }
          if (secretName && (c === 34 || c === 45 || isDigit(c))) {
            read.masked.push(c === 34 ? stringText(text, i, end) : text.slice(i, end))
            hidden?.push(i, end)
          }
          expect = open.length === 0 ? Expect.End : Expect.CommaOrClose
          i = end
        }
        secretName = false
        break
      case Expect.NameOrClose:
      case Expect.Name: {
        const end = c === 34 ? stringEnd(text, i) : -1
        if (end < 0) {
          ok = false
          break reading
        }
        secretName = secretAt(text, i, end)
        expect = Expect.Colon
        i = end
        break
      }
      case Expect.Colon:
        if (c !== 58) {
          ok = false
          break reading
        }
        expect = Expect.Value
        i++
        break
      case Expect.CommaOrClose:
        if (c !== 44) {
          ok = false
          break reading
        }
        expect = open.at(-1) ? Expect.Name : Expect.Value
        i++
        break
      case Expect.End:
        ok = false
        break reading
    }
  }
  read.expect = expect
  read.secretName = secretName
  read.at = i
  read.ok = ok
  return !ok || i >= to
}

/**
 * Reads a JSON text in steps: whether `JSON.parse` takes it, and the values of the members
 * `isSecret` names that `maskJsonSecrets` masks (a string or number value; a member holding an
 * object or array is looked into). Holds only the open containers. `from` and `to` read a
 * part of the text.
 */
export function* readJson(
  text: string,
  isSecret: ((name: string) => boolean) | null,
  from = 0,
  to = text.length,
): Generator<void, { valid: boolean; masked: string[] }, undefined> {
  const read = new JsonRead()
  read.start(from)
  const secretAt = judgeNames(isSecret)
  while (!readJsonTokens(read, text, to, null, secretAt, stepTokens)) yield
  return read.valid ? { valid: true, masked: read.masked } : { valid: false, masked: [] }
}

/** Where printed JSON goes: characters of the source copied, texts written, values masked. */
interface JsonOut {
  copy(from: number, to: number): void
  put(text: string): void
  /** A line break and the blanks of `blanks` characters before the next line. */
  newline(blanks: number): void
  /** The characters made so far (none where they are only counted). */
  readonly made: number
  /** The value from `from` to `to` of the source, masked. */
  hide(from: number, to: number): void
}

/** The value a secret member's value is printed as. */
const hiddenValue = JSON.stringify(maskText)

/** Printed text (JSON, markup lines, form lines) written to `sink` in parts, or to `codes` as
 * character codes. The text is written into a buffer of character codes, a string made of it
 * now and then: a string a token or a line would make garbage of several times the body's
 * size. */
class TextCodes implements JsonOut {
  private readonly buffer = new Uint16Array(8192)
  private n = 0
  made = 0
  constructor(
    private readonly source: string,
    private readonly sink: ((text: string) => void) | null,
    private readonly codes: ((codes: Uint16Array, n: number) => void) | null = null,
  ) {}
  copy(from: number, to: number) {
    for (let k = from; k < to; k++) {
      if (this.n === this.buffer.length) this.flush()
      this.buffer[this.n++] = this.source.charCodeAt(k)
    }
  }
  /** `copy` with each "+" written as a blank, as a form value without escapes decodes. */
  copyPlusAsBlank(from: number, to: number) {
    for (let k = from; k < to; k++) {
      if (this.n === this.buffer.length) this.flush()
      const c = this.source.charCodeAt(k)
      this.buffer[this.n++] = c === 43 ? 32 : c
    }
  }
  put(text: string) {
    for (let k = 0; k < text.length; k++) {
      if (this.n === this.buffer.length) this.flush()
      this.buffer[this.n++] = text.charCodeAt(k)
    }
  }
  hide() {
    this.put(hiddenValue)
  }
  newline(blanks: number) {
    if (this.n === this.buffer.length) this.flush()
    this.buffer[this.n++] = 10
    this.blanks(blanks)
  }
  blanks(blanks: number) {
    // Written a code at a time: a string of the blanks of each depth would, at depths of
    // thousands, hold the square of the depth.
    for (let k = 0; k < blanks; k++) {
      if (this.n === this.buffer.length) this.flush()
      this.buffer[this.n++] = 32
    }
  }
  flush() {
    if (this.n === 0) return
    this.made += this.n
    if (this.codes) this.codes(this.buffer, this.n)
    else this.sink?.(String.fromCharCode.apply(null, this.buffer.subarray(0, this.n) as unknown as number[]))
    this.n = 0
  }
}

/** A markup printer's lines written to `out`, one a line break apart. */
function linesInto(out: TextCodes): MarkupWriter {
  let first = true
  return {
    line(blanks) {
      if (first) out.blanks(blanks)
      else out.newline(blanks)
      first = false
    },
    copy: (from, to) => out.copy(from, to),
    put: (text) => out.put(text),
    fits: () => true,
  }
}

/** Printed JSON counted, not made. */
class JsonCount implements JsonOut {
  readonly measure: Measure = { length: 0, hidden: [] }
  readonly made = 0
  copy(from: number, to: number) {
    this.measure.length += to - from
  }
  put(text: string) {
    this.measure.length += text.length
  }
  hide(from: number, to: number) {
    this.measure.length += hiddenValue.length
    this.measure.hidden.push(from, to)
  }
  newline(blanks: number) {
    this.measure.length += 1 + blanks
  }
}

/** Prints JSON text (checked to be JSON) as `printJsonTokens` prints its tokens, the values of
 * secret members masked as `maskJsonSecrets` masks them, in steps. */
function* printJson(text: string, indent: number, isSecret: ((name: string) => boolean) | null, out: JsonOut): Generator<void, void, undefined> {
  const secretAt = judgeNames(isSecret)
  const open: boolean[] = []
  const newline = () => out.newline(open.length * indent)
  let until = stepChars
  let expectName = false
  let secretName = false
  let count = 0
  for (let i = skipBlank(text, 0); i < text.length; i = skipBlank(text, i)) {
    const c = text.charCodeAt(i)
    if (c === 123 || c === 91) {
      const close = c === 123 ? 125 : 93
      const next = skipBlank(text, i + 1)
      secretName = false
      if (text.charCodeAt(next) === close) {
        out.put(c === 123 ? '{}' : '[]')
        i = next + 1
      } else {
        open.push(c === 123)
        out.copy(i, i + 1)
        newline()
        expectName = c === 123
        i++
      }
    } else if (c === 125 || c === 93) {
      open.pop()
      newline()
      out.copy(i, i + 1)
      secretName = false
      i++
    } else if (c === 44) {
      out.put(',')
      newline()
      expectName = open.at(-1) === true
      secretName = false
      i++
    } else if (c === 58) {
      out.put(': ')
      i++
    } else {
      const end = c === 34 ? stringEnd(text, i) : scalarEnd(text, i)
      if (expectName) {
        secretName = secretAt(text, i, end)
        expectName = false
        out.copy(i, end)
      } else {
        if (secretName && (c === 34 || c === 45 || isDigit(c))) out.hide(i, end)
        else out.copy(i, end)
        secretName = false
      }
      i = end
    }
    // A step ends after so many tokens, or so much text made: deep lines are long.
    if (++count % stepTokens === 0 || out.made >= until) {
      yield
      until = out.made + stepChars
    }
  }
}

/** Each line of a text of JSON values one a line, in steps: the lines that are JSON with the
 * values of their secret members masked, every other character copied; the values masked go to
 * `masked`. */
function* printJsonLines(text: string, isSecret: (name: string) => boolean, out: JsonOut | null, masked: string[] | null): Generator<void, void, undefined> {
  const hidden: number[] = []
  const secretAt = judgeNames(isSecret)
  const read = new JsonRead()
  let count = 0
  for (let start = 0; start <= text.length; ) {
    const lineBreak = text.indexOf('\n', start)
    const end = lineBreak < 0 ? text.length : lineBreak
    hidden.length = 0
    read.start(start)
    while (!readJsonTokens(read, text, end, hidden, secretAt, stepTokens)) yield
    if (!read.valid) hidden.length = 0
    else if (masked) for (const value of read.masked) masked.push(value)
    let at = start
    for (let h = 0; h < hidden.length; h += 2) {
      out?.copy(at, hidden[h])
      out?.hide(hidden[h], hidden[h + 1])
      at = hidden[h + 1]
    }
    out?.copy(at, lineBreak < 0 ? end : end + 1)
    if (lineBreak < 0) break
    start = end + 1
    if (++count % stepLines === 0) yield
  }
}

/** A text that is no one JSON value shared as JSON values one a line (NDJSON, a JSON log), as
 * `maskJsonLines` masks it: as written when no line has a value to mask. */
function* planJsonLines(text: string, lang: BodyLang, isSecret: ((name: string) => boolean) | null): Generator<void, BodyPlan, undefined> {
  if (isSecret === null) return asWritten(text, lang)
  const body = withoutBom(text)
  const masked: string[] = []
  yield* printJsonLines(body, isSecret, null, masked)
  if (masked.length === 0) return asWritten(text, lang)
  return {
    lang,
    masked,
    print: function* (sink) {
      const out = new TextCodes(body, sink)
      yield* printJsonLines(body, isSecret, out, null)
      out.flush()
    },
    layout: {
      source: body,
      // Only the masked values change: a spelling runs into one only through its characters.
      crosses: (form) => maskedValueChars.test(form),
      measure: function* () {
        const count = new JsonCount()
        yield* printJsonLines(body, isSecret, count, null)
        return count.measure
      },
    },
  }
}

const maskedValueChars = new RegExp(`[${[...new Set(hiddenValue)].join('')}]`)

/** The characters JSON formatting writes, drops or changes between tokens, and those of a
 * masked value: a spelling that holds none lies within one token of the source. */
const jsonLayoutChars = new RegExp(`[\\t\\n\\r {}\\[\\],:${[...new Set(hiddenValue)].join('')}]`)

/** Writes a text as it stands, in steps. */
function* printText(text: string, sink: (text: string) => void): Generator<void, void, undefined> {
  for (let at = 0; at < text.length; at += stepChars) {
    sink(text.slice(at, at + stepChars))
    yield
  }
}

/** A body shared as it was written. */
const asWritten = (text: string, lang: BodyLang): BodyPlan => ({
  lang,
  masked: [],
  print: (sink) => printText(text, sink),
  layout: { source: text, crosses: null, measure: function* () { return { length: text.length, hidden: [] } } },
})

/** The name and value pairs of a form body (the text before any "#"), empty parts dropped, in
 * steps: each as places in the text, the name from `name` to `nameEnd` and the value from
 * `value` (after its "=", or -1 where the pair has none) to `end`. */
function* formPairs(text: string, each: (name: number, nameEnd: number, value: number, end: number) => void): Generator<void, number, undefined> {
  const hash = text.indexOf('#')
  const stop = hash < 0 ? text.length : hash
  let count = 0
  for (let at = 0; at <= stop; ) {
    let amp = text.indexOf('&', at)
    if (amp < 0 || amp > stop) amp = stop
    if (amp > at) {
      let eq = at
      while (eq < amp && text.charCodeAt(eq) !== 61) eq++
      each(at, eq, eq === amp ? -1 : eq + 1, amp)
      if (++count % stepLines === 0) yield
    }
    at = amp + 1
  }
  return count
}

/** A form's field names decoded and judged by `secret`, from their places in `text`. The names
 * met are kept with their answers and found again by their characters as written, so that the
 * names a long form repeats in every record make no string each. */
function formNames(text: string, secret: (name: string) => boolean) {
  // At most 256 names: a form of distinct names is decoded name by name.
  const raw: string[] = []
  const decoded: string[] = []
  const secrets: boolean[] = []
  let last = 0
  const find = (from: number, to: number) => {
    const length = to - from
    for (let k = 0; k < raw.length; k++) if (raw[k].length === length && text.startsWith(raw[k], from)) return (last = k)
    const name = text.slice(from, to)
    const k = raw.length < 256 ? raw.length : 256
    raw[k] = name
    decoded[k] = decodeQueryText(name)
    secrets[k] = secret(decoded[k])
    // The slot past the kept names holds the latest other name only.
    return (last = k)
  }
  return {
    /** The decoded name from `from` to `to`; `isSecret` then answers for it. */
    name(from: number, to: number): string {
      return decoded[find(from, to)]
    },
    isSecret: () => secrets[last],
  }
}

/**
 * Decides how a body is formatted, as `formatForShare` decides it, reading the whole body in
 * steps where the decision needs it (whether a text that starts as JSON is JSON, and its secret
 * members). `secretField` names further JSON members and form fields to mask.
 */
export function* planBody(
  text: string,
  contentType: string,
  bodyMode: string,
  indent: number,
  mask: boolean,
  secretField: (name: string) => boolean = () => false,
): Generator<void, BodyPlan, undefined> {
  const type = contentType.toLowerCase()
  const start = startOf(text)
  const isSecret = mask ? (name: string) => isSecretJsonKey(name) || secretField(name) : null
  if (type.includes('json') || bodyMode === 'json' || bodyMode === 'graphql' || start.startsWith('[') || start.startsWith('{')) {
    const json = withoutBom(text)
    const read = yield* readJson(json, isSecret)
    if (read.valid)
      return {
        lang: 'json',
        masked: read.masked,
        print: function* (sink) {
          const out = new TextCodes(json, sink)
          yield* printJson(json, indent, isSecret, out)
          out.flush()
        },
        printCodes: function* (sink) {
          const out = new TextCodes(json, null, sink)
          yield* printJson(json, indent, isSecret, out)
          out.flush()
        },
        layout: {
          source: json,
          crosses: (form) => jsonLayoutChars.test(form),
          measure: function* () {
            const count = new JsonCount()
            yield* printJson(json, indent, isSecret, count)
            return count.measure
          },
        },
      }
    if (type.includes('json') || bodyMode === 'json') return yield* planJsonLines(text, 'json', isSecret)
  }
  // Markup's lines are written into character codes as the markup printer makes them: a string
  // a line would be garbage of several times the body's size.
  const markup = (html: boolean): BodyPlan => {
    const printInto = function* (out: TextCodes) {
      yield* markupPrint(text, indent, html, linesInto(out), stepLines)
      out.flush()
    }
    return {
      lang: html ? 'html' : 'xml',
      layout: null,
      masked: [],
      print: (sink) => printInto(new TextCodes(text, sink)),
      printCodes: (sink) => printInto(new TextCodes(text, null, sink)),
    }
  }
  if (type.includes('html') || bodyMode === 'html' || /^(<!doctype html|<html)/i.test(start)) return markup(true)
  if (type.includes('xml') || bodyMode === 'xml' || start.startsWith('<?xml')) return markup(false)
  if (type.includes('x-www-form-urlencoded') || bodyMode === 'form') {
    const names = formNames(text, (name) => mask && (isSecretJsonKey(name) || isSecretParam(name) || secretField(name)))
    const masked: string[] = []
    const pairs = yield* formPairs(text, (name, nameEnd, value, end) => {
      names.name(name, nameEnd)
      if (!names.isSecret()) return
      const written = value < 0 ? '' : text.slice(value, end)
      const decoded = decodeQueryText(written)
      masked.push(...(decoded === written ? [written] : [written, decoded]))
    })
    const printInto = function* (out: TextCodes) {
      let first = true
      // The next "%" of the text from the value being written on (the values come in order).
      let percent = text.indexOf('%')
      yield* formPairs(text, (name, nameEnd, value, end) => {
        if (!first) out.newline(0)
        first = false
        out.put(names.name(name, nameEnd))
        out.put('=')
        if (names.isSecret()) out.put(maskText)
        else if (value >= 0) {
          if (percent >= 0 && percent < value) percent = text.indexOf('%', value)
          // A value without escapes is copied where it stands; one with escapes is decoded.
          if (percent < 0 || percent >= end) out.copyPlusAsBlank(value, end)
          else out.put(decodeQueryText(text.slice(value, end)))
        }
      })
      out.flush()
    }
    if (pairs > 0)
      return {
        lang: 'text',
        masked,
        layout: null,
        print: (sink) => printInto(new TextCodes(text, sink)),
        printCodes: (sink) => printInto(new TextCodes(text, null, sink)),
      }
  }
  return start.startsWith('[') || start.startsWith('{') ? yield* planJsonLines(text, 'text', isSecret) : asWritten(text, 'text')
}

/** A formatted body with the known secret values masked: its first characters and the length
 * of the whole. */
export interface MaskedHead {
  head: string
  length: number
}

/**
 * The first `keep` characters and the length of the plan's formatted text with `secrets` masked
 * as `maskSecretValues` masks them, in steps; only those characters are held. Where the
 * formatted text is its source's tokens laid out anew and no secret can run across a token's
 * edge, the text is made only as far as is kept: the rest is counted on the source, where the
 * same spellings lie within the same tokens, so that a body of many megabytes makes no text
 * of its size. Otherwise the text is made again and its masked length counted a piece at a
 * time, as character codes where it can be: no more than a piece of it is held.
 */
export function* maskedHead(plan: BodyPlan, secrets: readonly string[], minLength: number, keep: number): Generator<void, MaskedHead, undefined> {
  const parts: string[] = []
  let held = 0
  let length = 0
  const take = (text: string) => {
    length += text.length
    if (held < keep) {
      const part = text.length <= keep - held ? text : text.slice(0, keep - held)
      parts.push(part)
      held += part.length
    }
  }
  const { layout } = plan
  const counted = layout !== null && (layout.crosses === null || !spellingsHold(secrets, minLength, layout.crosses))
  const masker = new SecretMasker(secrets, maskText, minLength, take)
  // A text made only as strings (markup, forms) is counted in the same pass as its head is
  // masked: made twice, its lines would be garbage twice.
  const counter = layout === null ? new SecretCounter(secrets, maskText, minLength) : null
  let headDone = false
  // Where the counter is fed character codes, only the head is made into strings.
  const printing =
    counter && plan.printCodes
      ? plan.printCodes((codes, n) => {
          if (!headDone) masker.push(String.fromCharCode.apply(null, codes.subarray(0, n) as unknown as number[]))
          counter.pushCodes(codes, n)
        })
      : plan.print((text) => {
          if (!headDone) masker.push(text)
          counter?.push(text)
        })
  for (;;) {
    if (held >= keep && !headDone) {
      const head = parts.join('')
      if (counted) return { head, length: yield* countMasked(layout, secrets, minLength) }
      if (counter) {
        headDone = true
        while (!printing.next().done) yield
        return { head, length: counter.end() }
      }
      // JSON is made again as character codes and counted as it goes, a piece at a time; a
      // layout too long for that (JSON nested thousands deep, whose blanks grow with the square
      // of the depth) is counted on its source as above.
      if (layout !== null && (yield* layout.measure()).length > streamedChars) return { head, length: yield* countMasked(layout, secrets, minLength) }
      return { head, length: yield* countStreamed(plan, secrets, minLength) }
    }
    if (printing.next().done) break
    yield
  }
  masker.end()
  return { head: parts.join(''), length }
}

/** The length of a plan's formatted text with `secrets` masked, counted as it is made. */
function* countStreamed(plan: BodyPlan, secrets: readonly string[], minLength: number): Generator<void, number, undefined> {
  const counter = new SecretCounter(secrets, maskText, minLength)
  yield* plan.printCodes ? plan.printCodes((codes, n) => counter.pushCodes(codes, n)) : plan.print((text) => counter.push(text))
  return counter.end()
}

/** The longest formatted text whose rest is masked as it is made to count it. */
const streamedChars = 1 << 27

/** The length of a layout's formatted text with `secrets` masked, counted on its source. */
function* countMasked(layout: Layout, secrets: readonly string[], minLength: number): Generator<void, number, undefined> {
  const { length, hidden } = yield* layout.measure()
  const found = yield* secretSpans(layout.source, secrets, minLength)
  // A spelling in a value the formatted text masks by its member's name is not in that text.
  found.sort((a, b) => a[0] - b[0])
  const spans: Array<[number, number]> = []
  let h = 0
  for (const span of found) {
    while (h < hidden.length && hidden[h + 1] <= span[0]) h += 2
    if (!(h < hidden.length && hidden[h] <= span[0] && span[1] <= hidden[h + 1])) spans.push(span)
  }
  return maskedLength(length, spans, maskText)
}

/** `maskedHead` of a formatted text held whole. */
export function maskedWhole(text: string, secrets: readonly string[], minLength: number): MaskedHead {
  const head = secrets.length === 0 ? text : maskSecretValues(text, secrets, maskText, minLength)
  return { head, length: head.length }
}

/** Runs steps to their end at once. */
export function runNow<T>(steps: Generator<void, T, undefined>): T {
  for (;;) {
    const r = steps.next()
    if (r.done) return r.value
  }
}

/** Runs steps on the page a few milliseconds at a time, letting it draw and take input
 * between. */
export function runInTurns<T>(steps: Generator<void, T, undefined>, sliceMs = 12): Promise<T> {
  return new Promise((resolve, reject) => {
    const turn = () => {
      const until = performance.now() + sliceMs
      try {
        for (;;) {
          const r = steps.next()
          if (r.done) return resolve(r.value)
          if (performance.now() >= until) break
        }
      } catch (e) {
        return reject(e)
      }
      setTimeout(turn, 0)
    }
    turn()
  })
}
