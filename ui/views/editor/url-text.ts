// The URL field's text without the editor: kept on one line, and edited at a caret by the
// field shown before the editor has loaded.

/** The text with every line break and the white space around it turned into one space. */
export const oneLine = (text: string) => text.replace(/\s*\r?\n\s*/g, ' ')

/** A key or a paste at the caret: text put in, or the character before (-1) or after (1) it
 * taken out, or the caret moved to an offset. */
export type UrlEdit = { insert: string } | { remove: -1 | 1 } | { caret: number }

const isLowSurrogate = (code: number) => code >= 0xdc00 && code <= 0xdfff
const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff

/** The text and caret after an edit; a removal or a move takes a character made of two code
 * units whole. */
export function editAtCaret(text: string, caret: number, edit: UrlEdit): { text: string; caret: number } {
  const at = Math.max(0, Math.min(caret, text.length))
  if ('insert' in edit) {
    const put = oneLine(edit.insert)
    return { text: text.slice(0, at) + put + text.slice(at), caret: at + put.length }
  }
  if ('caret' in edit) {
    let to = Math.max(0, Math.min(edit.caret, text.length))
    if (to > 0 && to < text.length && isLowSurrogate(text.charCodeAt(to)) && isHighSurrogate(text.charCodeAt(to - 1))) to += to < at ? -1 : 1
    return { text, caret: to }
  }
  if (edit.remove < 0) {
    if (at === 0) return { text, caret: at }
    const from = at >= 2 && isLowSurrogate(text.charCodeAt(at - 1)) && isHighSurrogate(text.charCodeAt(at - 2)) ? at - 2 : at - 1
    return { text: text.slice(0, from) + text.slice(at), caret: from }
  }
  if (at === text.length) return { text, caret: at }
  const to = isHighSurrogate(text.charCodeAt(at)) && isLowSurrogate(text.charCodeAt(at + 1)) ? at + 2 : at + 1
  return { text: text.slice(0, at) + text.slice(to), caret: at }
}
