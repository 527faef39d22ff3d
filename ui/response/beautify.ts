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
  let quote = ''
  for (let i = start + 1; i < text.length; i++) {
    const c = text[i]
    if (quote) {
      if (c === quote) quote = ''
    } else if (c === '"' || c === "'") quote = c
    else if (c === '>') return i + 1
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

/** XML re-indented (`indent` spaces per level, default 2). */
export const beautifyXml = (text: string, indent = 2) => beautifyMarkup(text, indent, false)

/** HTML re-indented (`indent` spaces per level, default 2): void elements need no slash, and
 * script, style, pre and textarea bodies are kept whole. */
export const beautifyHtml = (text: string, indent = 2) => beautifyMarkup(text, indent, true)

// The JSON re-indenter sits in model/ so that the importers, which come before this folder, share it.
export { beautifyJson, jsonTokens, printJsonTokens } from '../model/json-indent'
