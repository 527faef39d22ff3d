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

// The tokens of a JSON text (as `jsonTokens` reads them): strings (a string cut off by the end
// of the text included), punctuation and the runs between (numbers, literals).
const tokenSource = () => /"(?:[^"\\]|\\.)*"?|[{}[\],:]|[^\s{}[\],:"]+/g
const jsonBlank = /[ \t\n\r]*/y
const jsonNumber = /^-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?$/
const stringFault = /\\(?:["\\/bfnrt]|u[0-9a-fA-F]{4})|(\\|[\u0000-\u001f])/g

/** Whether a string token is a whole JSON string: closed, with valid escapes and no control
 * characters. */
function isJsonString(token: string): boolean {
  if (token.length < 2 || !token.endsWith('"')) return false
  // The closing quote is not the second half of an escape.
  let slashes = 0
  for (let i = token.length - 2; i > 0 && token.charCodeAt(i) === 92; i--) slashes++
  if (slashes % 2 === 1) return false
  if (!/[\\\u0000-\u001f]/.test(token)) return true
  stringFault.lastIndex = 0
  for (let m = stringFault.exec(token); m; m = stringFault.exec(token)) if (m[1] !== undefined) return false
  return true
}

const isJsonScalar = (token: string) =>
  token.startsWith('"') ? isJsonString(token) : token === 'true' || token === 'false' || token === 'null' || jsonNumber.test(token)

/** The text of a JSON string token. */
const stringText = (token: string) => JSON.parse(token) as string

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
  let end = 0
  const tokens = tokenSource()
  let count = 0
  for (let m = tokens.exec(text); m; m = tokens.exec(text)) {
    jsonBlank.lastIndex = end
    jsonBlank.exec(text)
    if (jsonBlank.lastIndex !== m.index) return invalid
    const token = m[0]
    end = m.index + token.length
    if (++count % stepTokens === 0) yield
    const closes = token === '}' || token === ']'
    if (closes) {
      const object = token === '}'
      if (open.at(-1) !== object) return invalid
      if (!(expect === Expect.CommaOrClose || (object ? expect === Expect.NameOrClose : expect === Expect.ValueOrClose))) return invalid
      open.pop()
      expect = open.length === 0 ? Expect.End : Expect.CommaOrClose
      continue
    }
    switch (expect) {
      case Expect.Value:
      case Expect.ValueOrClose:
        if (token === '{' || token === '[') {
          open.push(token === '{')
          expect = token === '{' ? Expect.NameOrClose : Expect.ValueOrClose
        } else if (isJsonScalar(token)) {
          if (secretName && token !== 'true' && token !== 'false' && token !== 'null') masked.push(token.startsWith('"') ? stringText(token) : token)
          expect = open.length === 0 ? Expect.End : Expect.CommaOrClose
        } else return invalid
        secretName = false
        break
      case Expect.NameOrClose:
      case Expect.Name:
        if (!token.startsWith('"') || !isJsonString(token)) return invalid
        secretName = isSecret !== null && isSecret(stringText(token))
        expect = Expect.Colon
        break
      case Expect.Colon:
        if (token !== ':') return invalid
        expect = Expect.Value
        break
      case Expect.CommaOrClose:
        if (token !== ',') return invalid
        expect = open.at(-1) ? Expect.Name : Expect.Value
        break
      case Expect.End:
        return invalid
    }
  }
  jsonBlank.lastIndex = end
  jsonBlank.exec(text)
  if (expect !== Expect.End || jsonBlank.lastIndex !== text.length) return invalid
  return { valid: true, masked }
}

/** Prints JSON text (checked to be JSON) as `printJsonTokens` prints its tokens, the values of
 * secret members masked as `maskJsonSecrets` masks them, in steps. */
function* printJson(text: string, indent: number, isSecret: ((name: string) => boolean) | null, sink: (text: string) => void): Generator<void, void, undefined> {
  const tokens = tokenSource()
  const open: boolean[] = []
  let expectName = false
  let secretName = false
  let count = 0
  // The next token, masked when it is the string or number value of a secret member.
  const next = (): string | null => {
    const m = tokens.exec(text)
    if (!m) return null
    const token = m[0]
    if (token === '{' || token === '[') {
      open.push(token === '{')
      expectName = token === '{'
      secretName = false
    } else if (token === '}' || token === ']') {
      open.pop()
      secretName = false
    } else if (token === ',') {
      expectName = open.at(-1) === true
      secretName = false
    } else if (token !== ':') {
      if (expectName) {
        secretName = isSecret !== null && isSecret(stringText(token))
        expectName = false
      } else {
        const hide = secretName && (token.startsWith('"') || /^-?\d/.test(token))
        secretName = false
        if (hide) return JSON.stringify(maskText)
      }
    }
    return token
  }
  const breaks: string[] = []
  let level = 0
  const newline = () => (breaks[Math.max(0, level)] ??= '\n' + ' '.repeat(Math.max(0, level) * indent))
  let out = ''
  let token = next()
  while (token !== null) {
    let following: string | null | undefined
    if (token === '{' || token === '[') {
      const close = token === '{' ? '}' : ']'
      following = next()
      if (following === close) {
        out += token + close
        following = undefined
      } else {
        level += 1
        out += token + newline()
      }
    } else if (token === '}' || token === ']') {
      level -= 1
      out += newline() + token
    } else if (token === ',') out += ',' + newline()
    else if (token === ':') out += ': '
    else out += token
    if (out.length >= stepChars / 4) {
      sink(out)
      out = ''
    }
    if (++count % stepTokens === 0) yield
    token = following === undefined ? next() : following
  }
  sink(out)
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
export function runInTurns<T>(steps: Generator<void, T, undefined>, sliceMs = 8): Promise<T> {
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
