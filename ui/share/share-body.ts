// A body of a shared exchange formatted as `formatForShare` formats it, for bodies too long to
// format at once: it is read as it stands, in steps (a generator that yields between them), and
// only what the document keeps is held. The kind is decided as the whole-body formatter decides
// it (a text that starts as JSON is JSON only when the whole of it is), the secret members are
// found in the whole body, and the formatted text goes through the secret-value masker as it is
// made, so that what is kept and the count of what is left out are those of the whole text.
import { maskText, isSecretJsonKey, isSecretParam, decodeQueryText } from './mask'
import { markupLines } from '../response/beautify'
import { SecretMasker, maskSecretValues } from '../model/secret-values'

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
  for (const literal of ['true', 'false', 'null']) if (text.startsWith(literal, i)) return i + literal.length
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

/**
 * Reads a JSON text in steps: whether `JSON.parse` takes it, and the values of the members
 * `isSecret` names that `maskJsonSecrets` masks (a string or number value; a member holding an
 * object or array is looked into). Holds only the open containers.
 */
export function* readJson(text: string, isSecret: ((name: string) => boolean) | null): Generator<void, { valid: boolean; masked: string[] }, undefined> {
  const invalid = { valid: false, masked: [] }
  const masked: string[] = []
  const open: boolean[] = [] // true: an object
  let expect = Expect.Value
  let secretName = false
  let count = 0
  for (let i = skipBlank(text, 0); i < text.length; i = skipBlank(text, i)) {
    if (++count % stepTokens === 0) yield
    const c = text.charCodeAt(i)
    if (c === 125 || c === 93) {
      const object = c === 125
      if (open.at(-1) !== object) return invalid
      if (!(expect === Expect.CommaOrClose || (object ? expect === Expect.NameOrClose : expect === Expect.ValueOrClose))) return invalid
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
          if (end < 0) return invalid
          if (secretName && (c === 34 || c === 45 || isDigit(c))) masked.push(c === 34 ? stringText(text, i, end) : text.slice(i, end))
          expect = open.length === 0 ? Expect.End : Expect.CommaOrClose
          i = end
        }
        secretName = false
        break
      case Expect.NameOrClose:
      case Expect.Name: {
        const end = c === 34 ? stringEnd(text, i) : -1
        if (end < 0) return invalid
        secretName = isSecret !== null && isSecret(stringText(text, i, end))
        expect = Expect.Colon
        i = end
        break
      }
      case Expect.Colon:
        if (c !== 58) return invalid
        expect = Expect.Value
        i++
        break
      case Expect.CommaOrClose:
        if (c !== 44) return invalid
        expect = open.at(-1) ? Expect.Name : Expect.Value
        i++
        break
      case Expect.End:
        return invalid
    }
  }
  return expect === Expect.End ? { valid: true, masked } : invalid
}

/** Prints JSON text (checked to be JSON) as `printJsonTokens` prints its tokens, the values of
 * secret members masked as `maskJsonSecrets` masks them, in steps. The text is written into a
 * buffer of character codes, a string made of it now and then: a string a token would make
 * garbage of several times the body's size. */
function* printJson(text: string, indent: number, isSecret: ((name: string) => boolean) | null, sink: (text: string) => void): Generator<void, void, undefined> {
  const buffer = new Uint16Array(8192)
  let n = 0
  const flush = () => {
    if (n === 0) return
    sink(String.fromCharCode.apply(null, buffer.subarray(0, n) as unknown as number[]))
    n = 0
  }
  const copy = (from: number, to: number) => {
    for (let k = from; k < to; k++) {
      if (n === buffer.length) flush()
      buffer[n++] = text.charCodeAt(k)
    }
  }
  const put = (s: string) => {
    for (let k = 0; k < s.length; k++) {
      if (n === buffer.length) flush()
      buffer[n++] = s.charCodeAt(k)
    }
  }
  const open: boolean[] = []
  const breaks: string[] = []
  const newline = () => put((breaks[open.length] ??= '\n' + ' '.repeat(open.length * indent)))
  const hidden = JSON.stringify(maskText)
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
        put(c === 123 ? '{}' : '[]')
        i = next + 1
      } else {
        open.push(c === 123)
        copy(i, i + 1)
        newline()
        expectName = c === 123
        i++
      }
    } else if (c === 125 || c === 93) {
      open.pop()
      newline()
      copy(i, i + 1)
      secretName = false
      i++
    } else if (c === 44) {
      put(',')
      newline()
      expectName = open.at(-1) === true
      secretName = false
      i++
    } else if (c === 58) {
      put(': ')
      i++
    } else {
      const end = c === 34 ? stringEnd(text, i) : scalarEnd(text, i)
      if (expectName) {
        secretName = isSecret !== null && isSecret(stringText(text, i, end))
        expectName = false
        copy(i, end)
      } else {
        if (secretName && (c === 34 || c === 45 || isDigit(c))) put(hidden)
        else copy(i, end)
        secretName = false
      }
      i = end
    }
    if (++count % stepTokens === 0) yield
  }
  flush()
}

/** Writes a text as it stands, in steps. */
function* printText(text: string, sink: (text: string) => void): Generator<void, void, undefined> {
  for (let at = 0; at < text.length; at += stepChars) {
    sink(text.slice(at, at + stepChars))
    yield
  }
}

/** Name and value pairs, as written, of a form body (the text before any "#"), empty parts
 * dropped, in steps. */
function* formPairs(text: string, each: (name: string, value: string) => void): Generator<void, number, undefined> {
  const hash = text.indexOf('#')
  const stop = hash < 0 ? text.length : hash
  let count = 0
  for (let at = 0; at <= stop; ) {
    let amp = text.indexOf('&', at)
    if (amp < 0 || amp > stop) amp = stop
    if (amp > at) {
      const part = text.slice(at, amp)
      const eq = part.indexOf('=')
      each(eq < 0 ? part : part.slice(0, eq), eq < 0 ? '' : part.slice(eq + 1))
      if (++count % stepLines === 0) yield
    }
    at = amp + 1
  }
  return count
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
  if (type.includes('json') || bodyMode === 'json' || bodyMode === 'graphql' || start.startsWith('[') || start.startsWith('{')) {
    const json = withoutBom(text)
    const isSecret = mask ? (name: string) => isSecretJsonKey(name) || secretField(name) : null
    const read = yield* readJson(json, isSecret)
    if (read.valid) return { lang: 'json', masked: read.masked, print: (sink) => printJson(json, indent, isSecret, sink) }
    if (type.includes('json') || bodyMode === 'json') return { lang: 'json', masked: [], print: (sink) => printText(text, sink) }
  }
  const markup = (html: boolean): BodyPlan => ({
    lang: html ? 'html' : 'xml',
    masked: [],
    print: function* (sink) {
      let count = 0
      for (const line of markupLines(text, indent, html)) {
        sink(count === 0 ? line : '\n' + line)
        if (++count % stepLines === 0) yield
      }
    },
  })
  if (type.includes('html') || bodyMode === 'html' || /^(<!doctype html|<html)/i.test(start)) return markup(true)
  if (type.includes('xml') || bodyMode === 'xml' || start.startsWith('<?xml')) return markup(false)
  if (type.includes('x-www-form-urlencoded') || bodyMode === 'form') {
    const secret = (name: string) => mask && (isSecretJsonKey(name) || isSecretParam(name) || secretField(name))
    const masked: string[] = []
    const pairs = yield* formPairs(text, (rawName, value) => {
      if (!secret(decodeQueryText(rawName))) return
      const decoded = decodeQueryText(value)
      masked.push(...(decoded === value ? [value] : [value, decoded]))
    })
    if (pairs > 0)
      return {
        lang: 'text',
        masked,
        print: function* (sink) {
          let first = true
          yield* formPairs(text, (rawName, value) => {
            const name = decodeQueryText(rawName)
            sink(`${first ? '' : '\n'}${name}=${secret(name) ? maskText : decodeQueryText(value)}`)
            first = false
          })
        },
      }
  }
  return { lang: 'text', masked: [], print: (sink) => printText(text, sink) }
}

/** A formatted body with the known secret values masked: its first characters and the length
 * of the whole. */
export interface MaskedHead {
  head: string
  length: number
}

/** The first `keep` characters and the length of the plan's formatted text with `secrets`
 * masked as `maskSecretValues` masks them, in steps; only those characters are held. */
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
  const masker = new SecretMasker(secrets, maskText, minLength, take)
  yield* plan.print((text) => masker.push(text))
  masker.end()
  return { head: parts.join(''), length }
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
