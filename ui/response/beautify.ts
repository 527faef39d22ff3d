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

/** `normalizeTag`, which most tags need not: no white space but single spaces, none before the end. */
function tidyTag(tag: string): string {
  let space = false
  for (let k = 0; k < tag.length; k++) {
    const c = tag.charCodeAt(k)
    if (c === 0x20) {
      if (space) return normalizeTag(tag)
      space = true
    } else if (isAsciiBlank(c) || c >= 0x80) return normalizeTag(tag)
    else space = false
  }
  const end = tag.endsWith('/>') ? tag.length - 3 : tag.length - 2
  return end >= 0 && tag.charCodeAt(end) === 0x20 && tag.endsWith('>') ? normalizeTag(tag) : tag
}

/** The tag name of the tag `tag` (after "<" or "</", `from` characters in), as `markupTokens` reads it. */
function tagName(tag: string, from: number): string {
  let k = from
  while (k < tag.length && isAsciiBlank(tag.charCodeAt(k))) k++
  const start = k
  for (; k < tag.length; k++) {
    const c = tag.charCodeAt(k)
    if (c >= 0x80) return /^\s*([^\s/>]*)/.exec(tag.slice(from))![1]
    if (isAsciiBlank(c) || c === 0x2f /* / */ || c === 0x3e /* > */) break
  }
  return tag.slice(start, k)
}

/** Where `markupPrint` writes a line: its indent in blanks, then its text in up to three parts
 * written one after the other (the parts are not joined, so that a writer that copies them
 * makes no string a line). Returns false to stop the printing. */
export type MarkupLine = (blanks: number, a: string, b?: string, c?: string) => boolean

/**
 * `beautifyMarkup`'s lines, read character by character with no list of tokens or lines (a
 * 50 MB page has millions of each; reading them one by one took minutes), each written to
 * `line` as it is made, in steps of about `step` tokens or lines (a generator that yields
 * between them). Returns false when `line` stopped it.
 */
export function* markupPrint(text: string, indent: number, html: boolean, line: MarkupLine, step = 4096): Generator<void, boolean, undefined> {
  const src = text.trim()
  const n = src.length
  let i = 0
  // A raw element's body, read with its opening tag.
  let pending: MarkupToken | null = null
  const next = (): MarkupToken | null => {
    if (pending) {
      const t = pending
      pending = null
      return t
    }
    while (i < n) {
      if (src.charCodeAt(i) !== 0x3c /* < */) {
        const lt = src.indexOf('<', i)
        const end = lt < 0 ? n : lt
        const t = src.slice(i, end)
        i = end
        if (!isBlankText(t)) return { type: 'text', text: t }
        continue
      }
      if (src.charCodeAt(i + 1) === 0x21 /* ! */ || src.charCodeAt(i + 1) === 0x3f /* ? */) {
        const construct = delimited.find(([open]) => src.startsWith(open, i))!
        const close = src.indexOf(construct[1], i + construct[0].length)
        const end = close < 0 ? n : close + construct[1].length
        const t = src.slice(i, end)
        i = end
        return { type: 'other', text: t }
      }
      const end = tagEnd(src, i)
      const tag = src.slice(i, end)
      const closing = src.charCodeAt(i + 1) === 0x2f /* / */
      const name = tagName(tag, closing ? 2 : 1)
      const lower = html ? name.toLowerCase() : name
      const type = closing ? 'close' : tag.endsWith('/>') || (html && voidElements.has(lower)) ? 'self' : 'open'
      i = end
      if (html && type === 'open' && rawTextElements.has(lower)) {
        const closer = new RegExp(`</\\s*${lower}\\s*>`, 'gi')
        closer.lastIndex = i
        const found = closer.exec(src)
        const bodyEnd = found ? found.index : n
        if (bodyEnd > i) pending = { type: 'other', text: src.slice(i, bodyEnd) }
        i = bodyEnd
      }
      return { type, text: tag, name }
    }
    return null
  }
  let level = 0
  let count = 0
  const blanks = () => (level <= 0 || indent <= 0 ? 0 : level * indent)
  let a = next()
  let b = next()
  let c = next()
  const shift = () => {
    a = b
    b = c
    c = next()
  }
  while (a) {
    const token: MarkupToken = a
    let fits = true
    switch (token.type) {
      case 'open':
        if (b?.type === 'close' && b.name === token.name) {
          fits = line(blanks(), tidyTag(token.text), b.text)
          shift()
        } else if ((b?.type === 'text' || isCdata(b ?? undefined)) && !b!.text.includes('\n') && c?.type === 'close' && c.name === token.name) {
          fits = line(blanks(), tidyTag(token.text), b!.text.trim(), c.text)
          shift()
          shift()
        } else {
          fits = line(blanks(), tidyTag(token.text))
          level += 1
        }
        break
      case 'close':
        level -= 1
        fits = line(blanks(), token.text)
        break
      case 'self':
        fits = line(blanks(), tidyTag(token.text))
        break
      case 'text':
        for (const part of token.text.split('\n')) {
          if (fits && !isBlankText(part)) fits = line(blanks(), part.trim())
          if (++count % step === 0) yield
        }
        break
      case 'other': {
        const body = token.text.replace(/^[ \t]*\r?\n/, '').replace(/\r?\n\s*$/, '')
        if (isBlankText(body)) break
        fits = body.includes('\n') ? line(0, body) : line(blanks(), body.trim())
        break
      }
    }
    if (!fits) return false
    shift()
    if (++count % step === 0) yield
  }
  return true
}

/**
 * `beautifyMarkup`'s text made in one string as `markupPrint` reads it, or null once it would
 * pass `maxChars` characters: markup that never closes what it opens moves every line further
 * in, and its layout can grow far beyond the text itself.
 */
export function printMarkup(text: string, indent: number, html: boolean, maxChars = Infinity): string | null {
  // Lines are joined a few thousand at a time, and those blocks once at the end: a string grown
  // line by line holds every line as a part of its own until it is read, and the collector then
  // copies millions of them again and again.
  const pads: string[] = []
  const blocks: string[] = []
  let lines: string[] = []
  let length = -1
  const line: MarkupLine = (blanks, a, b = '', c = '') => {
    const t = (blanks > 0 ? (pads[blanks] ??= ' '.repeat(blanks)) : '') + a + b + c
    lines.push(t)
    length += t.length + 1
    if (lines.length === 4096) {
      blocks.push(lines.join('\n'))
      lines = []
    }
    return length <= maxChars
  }
  const steps = markupPrint(text, indent, html, line, Infinity)
  for (;;) {
    const r = steps.next()
    if (!r.done) continue
    if (!r.value) return null
    if (lines.length > 0) blocks.push(lines.join('\n'))
    return blocks.join('\n')
  }
}

/** XML re-indented (`indent` spaces per level, default 2). */
export const beautifyXml = (text: string, indent = 2) => beautifyMarkup(text, indent, false)

/** HTML re-indented (`indent` spaces per level, default 2): void elements need no slash, and
 * script, style, pre and textarea bodies are kept whole. */
export const beautifyHtml = (text: string, indent = 2) => beautifyMarkup(text, indent, true)

// The JSON re-indenter sits in model/ so that the importers, which come before this folder, share it.
export { beautifyJson, jsonTokens, printJsonTokens } from '../model/json-indent'
