// Re-indenting XML and HTML for the response viewer's pretty view: a one-pass tokenizer and a
// line-by-line printer. Neither parses the document, so broken markup is shown, never refused.

/** One piece of markup: text, a tag (opening, closing, self-closing) or anything else ("other":
 * comments, CDATA sections, processing instructions, declarations, raw script bodies). */
export interface MarkupToken {
  type: 'text' | 'open' | 'close' | 'self' | 'other'
  /** The token exactly as written. */
  text: string
  /** The tag name of open, close and self-closing tokens, as written. */
  name?: string
}

const voidElements = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source', 'track', 'wbr'])
const rawTextElements = new Set(['script', 'style', 'pre', 'textarea'])

// Delimited constructs: the token runs to the end marker, or to the end of the text.
const delimited: ReadonlyArray<readonly [string, string]> = [
  ['<!--', '-->'],
  ['<![CDATA[', ']]>'],
  ['<?', '?>'],
  ['<!', '>'],
]

/** The end (exclusive) of the tag starting at `start`: after the first ">" outside quotes. */
function tagEnd(text: string, start: number): number {
  let quote = 0
  for (let i = start + 1; i < text.length; i++) {
    const c = text.charCodeAt(i)
    if (quote) {
      if (c === quote) quote = 0
    } else if (c === 0x22 /* " */ || c === 0x27 /* ' */) quote = c
    else if (c === 0x3e /* > */) return i + 1
  }
  return text.length
}

/** The tokens of a markup text, in order; in HTML mode void elements close themselves and the
 * bodies of script, style, pre and textarea are kept whole. */
export const tokenizeMarkup = (text: string, html: boolean): MarkupToken[] => [...markupTokens(text, html)]

/** `tokenizeMarkup` one token at a time. */
export function* markupTokens(text: string, html: boolean): Generator<MarkupToken, void, undefined> {
  let i = 0
  while (i < text.length) {
    if (text[i] !== '<') {
      const next = text.indexOf('<', i)
      const end = next < 0 ? text.length : next
      yield { type: 'text', text: text.slice(i, end) }
      i = end
      continue
    }
    const construct = delimited.find(([open]) => text.startsWith(open, i))
    if (construct) {
      const close = text.indexOf(construct[1], i + construct[0].length)
      const end = close < 0 ? text.length : close + construct[1].length
      yield { type: 'other', text: text.slice(i, end) }
      i = end
      continue
    }
    const end = tagEnd(text, i)
    const tag = text.slice(i, end)
    const closing = tag.startsWith('</')
    const name = /^\s*([^\s/>]*)/.exec(tag.slice(closing ? 2 : 1))![1]
    const lower = name.toLowerCase()
    const type = closing ? 'close' : tag.endsWith('/>') || (html && voidElements.has(lower)) ? 'self' : 'open'
    yield { type, text: tag, name }
    i = end
    if (html && type === 'open' && rawTextElements.has(lower)) {
      // Searched from here on in the text itself: a copy of the rest per element would make a
      // long page cost its length times its scripts.
      const closer = new RegExp(`</\\s*${lower}\\s*>`, 'gi')
      closer.lastIndex = i
      const found = closer.exec(text)
      const bodyEnd = found ? found.index : text.length
      if (bodyEnd > i) yield { type: 'other', text: text.slice(i, bodyEnd) }
      i = bodyEnd
    }
  }
}

/** A tag with each run of white space as one space and none before its final ">" or "/>". */
const normalizeTag = (tag: string) => tag.replace(/\s+/g, ' ').replace(/ (\/?>)$/, '$1')

const isCdata = (t: MarkupToken | undefined) => t?.type === 'other' && t.text.startsWith('<![CDATA[')

/**
 * The markup re-indented, one tag per line, `indent` spaces per level; an element holding only a
 * one-line text (or CDATA section) stays on one line, and multi-line comments and raw bodies are
 * kept as written.
 */
export const beautifyMarkup = (text: string, indent: number, html: boolean): string => [...markupLines(text, indent, html)].join('\n')

/** The lines of `beautifyMarkup`, one at a time. */
export function* markupLines(text: string, indent: number, html: boolean): Generator<string, void, undefined> {
  const source = markupTokens(text.trim(), html)
  // The tokens with blank texts left out, read two ahead.
  const ahead: MarkupToken[] = []
  const fill = () => {
    while (ahead.length < 3) {
      const next = source.next()
      if (next.done) return
      if (!(next.value.type === 'text' && next.value.text.trim() === '')) ahead.push(next.value)
    }
  }
  let level = 0
  const line = (text: string) => ' '.repeat(Math.max(0, level * indent)) + text
  for (fill(); ahead.length > 0; fill()) {
    const token = ahead.shift()!
    const next = ahead[0]
    const after = ahead[1]
    switch (token.type) {
      case 'open':
        if (next?.type === 'close' && next.name === token.name) {
          yield line(normalizeTag(token.text) + next.text)
          ahead.shift()
        } else if (
          (next?.type === 'text' || isCdata(next)) &&
          !next.text.includes('\n') &&
          after?.type === 'close' &&
          after.name === token.name
        ) {
          yield line(normalizeTag(token.text) + next.text.trim() + after.text)
          ahead.splice(0, 2)
        } else {
          yield line(normalizeTag(token.text))
          level += 1
        }
        break
      case 'close':
        level -= 1
        yield line(token.text)
        break
      case 'self':
        yield line(normalizeTag(token.text))
        break
      case 'text':
        for (const part of token.text.split('\n')) if (part.trim() !== '') yield line(part.trim())
        break
      case 'other': {
        const body = token.text.replace(/^[ \t]*\r?\n/, '').replace(/\r?\n\s*$/, '')
        if (body.trim() === '') break
        if (body.includes('\n')) yield body
        else yield line(body.trim())
        break
      }
    }
  }
}

// The characters `\s` and `trim()` take as white space below 128; a character above it is
// checked with the regular expression.
const isAsciiBlank = (c: number) => c === 0x20 || (c >= 0x09 && c <= 0x0d)

/** Whether a text is only white space, as `text.trim() === ''` says. */
function isBlankText(text: string): boolean {
  for (let k = 0; k < text.length; k++) {
    const c = text.charCodeAt(k)
    if (isAsciiBlank(c)) continue
    return c < 0x80 ? false : text.trim() === ''
  }
  return true
}

/**
 * `beautifyMarkup`'s text read character by character and made in one string as it goes, with
 * no list of tokens or lines (a 50 MB page has millions of each; reading them one by one took
 * minutes), or null once it would pass `maxChars` characters: markup that never closes what it
 * opens moves every line further in, and its layout can grow far beyond the text itself.
 */
export function printMarkup(text: string, indent: number, html: boolean, maxChars = Infinity): string | null {
  const pieces = printMarkupPieces(text, indent, html, maxChars)
  return pieces === null ? null : pieces.length === 1 ? pieces[0] : pieces.join('')
}

/** Where `markupPrint` writes its lines. Each line starts with `line` and its indent; its text
 * follows as places in the text being printed, copied (`copy`), and as texts the printer made
 * (`put`): a writer that copies characters makes no string a line or a token. `fits` is asked
 * after each line whether printing goes on. */
export interface MarkupWriter {
  line(blanks: number): void
  copy(from: number, to: number): void
  put(text: string): void
  fits(): boolean
}

/**
 * `printMarkup`'s text in pieces of whole lines, each about `pieceMax` characters (a longer line
 * is a piece of its own), every one but the last ending in its line break: a long page's layout
 * is handed over and shown a piece at a time, and never made into one string.
 */
export function printMarkupPieces(text: string, indent: number, html: boolean, maxChars = Infinity, pieceMax = 128 * 1024): string[] | null {
  // The piece being made, as the strings it joins (line breaks, indents, lines), and the pieces.
  const pads: string[] = []
  const pieces: string[] = []
  let parts: string[] = []
  let pieceChars = 0
  // The characters made, each line break counted with the line after it.
  let length = -1
  const add = (part: string) => {
    parts.push(part)
    pieceChars += part.length
    length += part.length
  }
  const out: MarkupWriter = {
    line(blanks) {
      if (length >= 0) {
        parts.push('\n')
        // The piece ends with its last line's break.
        if (pieceChars >= pieceMax) {
          pieces.push(parts.join(''))
          parts = []
          pieceChars = 0
        }
      }
      pieceChars += 1
      length += 1
      if (blanks > 0) add((pads[blanks] ??= ' '.repeat(blanks)))
    },
    copy: (from, to) => {
      if (to > from) add(text.slice(from, to))
    },
    put: (part) => {
      if (part !== '') add(part)
    },
    fits: () => length <= maxChars,
  }
  const steps = markupPrint(text, indent, html, out, Infinity)
  for (;;) {
    const r = steps.next()
    if (!r.done) continue
    if (!r.value) return null
    pieces.push(parts.join(''))
    return pieces
  }
}

/**
 * `beautifyMarkup`'s lines, each written to `out` as it is made, in steps of about `step` tokens
 * or lines (a generator that yields between them); false when `out` stopped it. The tokens are
 * read as places in the text, three ahead, and a line is written as the places in the text it
 * copies as written: a 50 MB page has millions of tokens and lines, and an object or a string
 * for each kept the collector behind by a hundred megabytes and more.
 */
export function* markupPrint(text: string, indent: number, html: boolean, out: MarkupWriter, step = 4096): Generator<void, boolean, undefined> {
  const src = text.trim()
  // Places in `src` are written as places in `text`, which it starts this far into.
  const lead = src.length === 0 ? 0 : text.length - text.trimStart().length
  const n = src.length
  let i = 0
  // A raw element's body, read with its opening tag: its place, or -1.
  let pendingFrom = -1
  let pendingTo = -1
  // The three tokens read ahead (a, b, c): kind, place in the text, and a tag's name's place.
  const kind = [0, 0, 0]
  const from = [0, 0, 0]
  const to = [0, 0, 0]
  const nameFrom = [0, 0, 0]
  const nameTo = [0, 0, 0]
  // Reads the next token into slot `k` (kind `none` at the end).
  const read = (k: number) => {
    if (pendingFrom >= 0) {
      kind[k] = other
      from[k] = pendingFrom
      to[k] = pendingTo
      pendingFrom = -1
      return
    }
    while (i < n) {
      if (src.charCodeAt(i) !== 0x3c /* < */) {
        const lt = src.indexOf('<', i)
        const end = lt < 0 ? n : lt
        const start = i
        i = end
        if (!isBlankRange(src, start, end)) {
          kind[k] = textToken
          from[k] = start
          to[k] = end
          return
        }
        continue
      }
      const second = src.charCodeAt(i + 1)
      if (second === 0x21 /* ! */ || second === 0x3f /* ? */) {
        const [mark, endMark] = src.startsWith('<!--', i) ? delimited[0] : src.startsWith('<![CDATA[', i) ? delimited[1] : second === 0x3f ? delimited[2] : delimited[3]
        const found = src.indexOf(endMark, i + mark.length)
        const end = found < 0 ? n : found + endMark.length
        kind[k] = other
        from[k] = i
        to[k] = end
        i = end
        return
      }
      const end = tagEnd(src, i)
      const closing = second === 0x2f /* / */
      nameRange(src, i, end, closing ? 2 : 1, k)
      const selfClosing = end - i >= 2 && src.charCodeAt(end - 1) === 0x3e && src.charCodeAt(end - 2) === 0x2f
      const special = html && !closing ? specialName(src, nameFrom[k], nameTo[k]) : ''
      kind[k] = closing ? close : selfClosing || voidElements.has(special) ? self : open
      from[k] = i
      to[k] = end
      i = end
      if (kind[k] === open && rawTextElements.has(special)) {
        const closer = new RegExp(`</\\s*${special}\\s*>`, 'gi')
        closer.lastIndex = i
        const found = closer.exec(src)
        const bodyEnd = found ? found.index : n
        if (bodyEnd > i) {
          pendingFrom = i
          pendingTo = bodyEnd
        }
        i = bodyEnd
      }
      return
    }
    kind[k] = none
  }
  // The place of the name of the tag at `start`..`end`, after "<" or "</" (`skip` characters),
  // as `markupTokens` reads it, into slot `k`.
  const nameRange = (text: string, start: number, end: number, skip: number, k: number) => {
    let at = start + skip
    while (at < end && isAsciiBlank(text.charCodeAt(at))) at++
    const first = at
    for (; at < end; at++) {
      const c = text.charCodeAt(at)
      if (c >= 0x80) {
        const m = /^\s*([^\s/>]*)/.exec(text.slice(start + skip, end))!
        nameFrom[k] = start + skip + m[0].length - m[1].length
        nameTo[k] = start + skip + m[0].length
        return
      }
      if (isAsciiBlank(c) || c === 0x2f || c === 0x3e) break
    }
    nameFrom[k] = first
    nameTo[k] = at
  }
  const sameName = (x: number, y: number) => {
    const length = nameTo[x] - nameFrom[x]
    if (nameTo[y] - nameFrom[y] !== length) return false
    for (let d = 0; d < length; d++) if (src.charCodeAt(nameFrom[x] + d) !== src.charCodeAt(nameFrom[y] + d)) return false
    return true
  }
  const shift = () => {
    for (let k = 0; k < 2; k++) {
      kind[k] = kind[k + 1]
      from[k] = from[k + 1]
      to[k] = to[k + 1]
      nameFrom[k] = nameFrom[k + 1]
      nameTo[k] = nameTo[k + 1]
    }
    read(2)
  }
  const copy = (a: number, b: number) => out.copy(lead + a, lead + b)
  // A tag as `normalizeTag` writes it: copied from the text when that would change nothing.
  const tag = (k: number) => (isTidyTag(src, from[k], to[k]) ? copy(from[k], to[k]) : out.put(normalizeTag(src.slice(from[k], to[k]))))

  let level = 0
  let count = 0
  const line = () => out.line(level > 0 && indent > 0 ? level * indent : 0)

  read(0)
  read(1)
  read(2)
  while (kind[0] !== none) {
    let fits = true
    switch (kind[0]) {
      case open: {
        const b = kind[1]
        const bIsCdata = b === other && src.startsWith('<![CDATA[', from[1])
        if (b === close && sameName(0, 1)) {
          line()
          tag(0)
          copy(from[1], to[1])
          shift()
        } else if ((b === textToken || bIsCdata) && kind[2] === close && breakIn(src, from[1], to[1]) < 0 && sameName(0, 2)) {
          const [t0, t1] = trimmedRange(src, from[1], to[1])
          line()
          tag(0)
          copy(t0, t1)
          copy(from[2], to[2])
          shift()
          shift()
        } else {
          line()
          tag(0)
          level += 1
        }
        break
      }
      case close:
        level -= 1
        line()
        copy(from[0], to[0])
        break
      case self:
        line()
        tag(0)
        break
      case textToken:
        for (let at = from[0]; fits && at < to[0]; ) {
          const brk = breakIn(src, at, to[0])
          const end = brk < 0 ? to[0] : brk
          if (!isBlankRange(src, at, end)) {
            const [t0, t1] = trimmedRange(src, at, end)
            line()
            copy(t0, t1)
            fits = out.fits()
          }
          at = end + 1
          if (++count % step === 0) yield
        }
        break
      case other: {
        const body = src.slice(from[0], to[0]).replace(/^[ \t]*\r?\n/, '').replace(/\r?\n\s*$/, '')
        if (isBlankText(body)) break
        // A body of many lines keeps its own indent.
        if (body.includes('\n')) {
          out.line(0)
          out.put(body)
        } else {
          line()
          out.put(body.trim())
        }
        break
      }
    }
    if (!fits || !out.fits()) return false
    shift()
    if (++count % step === 0) yield
  }
  return true
}

// The kinds of token `markupPrint` reads.
const none = 0
const textToken = 1
const open = 2
const close = 3
const self = 4
const other = 5

/** The first line break in `text` from `start` to `end`, or -1 (read no further than `end`). */
function breakIn(text: string, start: number, end: number): number {
  for (let k = start; k < end; k++) if (text.charCodeAt(k) === 0x0a) return k
  return -1
}

/** Whether `text` from `start` to `end` is only white space (see `isBlankText`). */
function isBlankRange(text: string, start: number, end: number): boolean {
  for (let k = start; k < end; k++) {
    const c = text.charCodeAt(k)
    if (isAsciiBlank(c)) continue
    return c < 0x80 ? false : text.slice(start, end).trim() === ''
  }
  return true
}

/** The place of `text.slice(start, end).trim()` in `text`. */
function trimmedRange(text: string, start: number, end: number): [number, number] {
  let a = start
  let b = end
  while (a < b && isAsciiBlank(text.charCodeAt(a))) a++
  while (b > a && isAsciiBlank(text.charCodeAt(b - 1))) b--
  if ((a < b && text.charCodeAt(a) >= 0x80) || (b > a && text.charCodeAt(b - 1) >= 0x80)) {
    // White space beyond ASCII at an edge: as `trim` reads it.
    const slice = text.slice(start, end)
    const trimmed = slice.trim()
    if (trimmed === '') return [start, start]
    const lead = slice.length - slice.trimStart().length
    return [start + lead, start + lead + trimmed.length]
  }
  return [a, b]
}

/** Whether the tag at `start`..`end` is written as `normalizeTag` writes it, which most tags
 * are: no white space but single spaces, none before the end. */
function isTidyTag(text: string, start: number, end: number): boolean {
  let space = false
  for (let k = start; k < end; k++) {
    const c = text.charCodeAt(k)
    if (c === 0x20) {
      if (space) return false
      space = true
    } else if (isAsciiBlank(c) || c >= 0x80) return false
    else space = false
  }
  const length = end - start
  const slash = length >= 2 && text.charCodeAt(end - 2) === 0x2f && text.charCodeAt(end - 1) === 0x3e
  const at = slash ? length - 3 : length - 2
  return !(at >= 0 && text.charCodeAt(start + at) === 0x20 && length >= 1 && text.charCodeAt(end - 1) === 0x3e)
}

const specialElements = [...voidElements, ...rawTextElements]

/** The HTML tag name from `start` to `end` in lower case, as `toLowerCase` gives it, when it is a
 * void or raw text element's, else '': found without making a string of every name. */
function specialName(text: string, start: number, end: number): string {
  const length = end - start
  for (let k = start; k < end; k++)
    if (text.charCodeAt(k) >= 0x80) {
      const lower = text.slice(start, end).toLowerCase()
      return voidElements.has(lower) || rawTextElements.has(lower) ? lower : ''
    }
  next: for (const name of specialElements) {
    if (name.length !== length) continue
    for (let d = 0; d < length; d++) {
      const c = text.charCodeAt(start + d)
      if ((c >= 0x41 && c <= 0x5a ? c + 0x20 : c) !== name.charCodeAt(d)) continue next
    }
    return name
  }
  return ''
}

/** XML re-indented (`indent` spaces per level, default 2). */
export const beautifyXml = (text: string, indent = 2) => beautifyMarkup(text, indent, false)

/** HTML re-indented (`indent` spaces per level, default 2): void elements need no slash, and
 * script, style, pre and textarea bodies are kept whole. */
export const beautifyHtml = (text: string, indent = 2) => beautifyMarkup(text, indent, true)

// The JSON re-indenter sits in model/ so that the importers, which come before this folder, share it.
export { beautifyJson, jsonTokens, printJsonTokens } from '../model/json-indent'
