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
export function tokenizeMarkup(text: string, html: boolean): MarkupToken[] {
  const tokens: MarkupToken[] = []
  let i = 0
  while (i < text.length) {
    if (text[i] !== '<') {
      const next = text.indexOf('<', i)
      const end = next < 0 ? text.length : next
      tokens.push({ type: 'text', text: text.slice(i, end) })
      i = end
      continue
    }
    const construct = delimited.find(([open]) => text.startsWith(open, i))
    if (construct) {
      const close = text.indexOf(construct[1], i + construct[0].length)
      const end = close < 0 ? text.length : close + construct[1].length
      tokens.push({ type: 'other', text: text.slice(i, end) })
      i = end
      continue
    }
    const end = tagEnd(text, i)
    const tag = text.slice(i, end)
    const closing = tag.startsWith('</')
    const name = /^\s*([^\s/>]*)/.exec(tag.slice(closing ? 2 : 1))![1]
    const lower = name.toLowerCase()
    const type = closing ? 'close' : tag.endsWith('/>') || (html && voidElements.has(lower)) ? 'self' : 'open'
    tokens.push({ type, text: tag, name })
    i = end
    if (html && type === 'open' && rawTextElements.has(lower)) {
      const closer = new RegExp(`</\\s*${lower}\\s*>`, 'i')
      const found = closer.exec(text.slice(i))
      const bodyEnd = found ? i + found.index : text.length
      if (bodyEnd > i) tokens.push({ type: 'other', text: text.slice(i, bodyEnd) })
      i = bodyEnd
    }
  }
  return tokens
}

/** A tag with each run of white space as one space and none before its final ">" or "/>". */
const normalizeTag = (tag: string) => tag.replace(/\s+/g, ' ').replace(/ (\/?>)$/, '$1')

const isCdata = (t: MarkupToken | undefined) => t?.type === 'other' && t.text.startsWith('<![CDATA[')

/**
 * The markup re-indented, one tag per line, `indent` spaces per level; an element holding only a
 * one-line text (or CDATA section) stays on one line, and multi-line comments and raw bodies are
 * kept as written.
 */
export function beautifyMarkup(text: string, indent: number, html: boolean): string {
  const tokens = tokenizeMarkup(text.trim(), html).filter((t) => !(t.type === 'text' && t.text.trim() === ''))
  const lines: string[] = []
  let level = 0
  const emit = (line: string) => lines.push(' '.repeat(Math.max(0, level * indent)) + line)
  for (let i = 0; i < tokens.length; i++) {
    const token = tokens[i]
    const next = tokens[i + 1]
    const after = tokens[i + 2]
    switch (token.type) {
      case 'open':
        if (next?.type === 'close' && next.name === token.name) {
          emit(normalizeTag(token.text) + next.text)
          i += 1
        } else if (
          (next?.type === 'text' || isCdata(next)) &&
          !next.text.includes('\n') &&
          after?.type === 'close' &&
          after.name === token.name
        ) {
          emit(normalizeTag(token.text) + next.text.trim() + after.text)
          i += 2
        } else {
          emit(normalizeTag(token.text))
          level += 1
        }
        break
      case 'close':
        level -= 1
        emit(token.text)
        break
      case 'self':
        emit(normalizeTag(token.text))
        break
      case 'text':
        for (const line of token.text.split('\n')) if (line.trim() !== '') emit(line.trim())
        break
      case 'other': {
        const body = token.text.replace(/^[ \t]*\r?\n/, '').replace(/\r?\n\s*$/, '')
        if (body.trim() === '') break
        if (body.includes('\n')) lines.push(body)
        else emit(body.trim())
        break
      }
    }
  }
  return lines.join('\n')
}

/** XML re-indented (`indent` spaces per level, default 2). */
export const beautifyXml = (text: string, indent = 2) => beautifyMarkup(text, indent, false)

/** HTML re-indented (`indent` spaces per level, default 2): void elements need no slash, and
 * script, style, pre and textarea bodies are kept whole. */
export const beautifyHtml = (text: string, indent = 2) => beautifyMarkup(text, indent, true)

// The JSON re-indenter sits in model/ so that the importers, which come before this folder, share it.
export { beautifyJson, jsonTokens, printJsonTokens } from '../model/json-indent'
