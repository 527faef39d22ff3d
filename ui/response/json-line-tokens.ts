// The tokens of one line of pretty JSON, coloured in the line window as the code editor colours
// them. A pretty JSON text has no token across lines (a string holds its line breaks escaped),
// so each line is read on its own, and only the lines in sight are read.
import { tags as t, type Tag } from '@lezer/highlight'

/** A token, by the highlighting category the code editor's JSON language gives it. */
export type JsonTokenKind = 'propertyName' | 'string' | 'number' | 'bool' | 'null' | 'separator' | 'squareBracket' | 'brace'

/** A token's place in its line. */
export interface JsonToken {
  from: number
  to: number
  kind: JsonTokenKind
}

/** The category the code editor's JSON language gives each kind. */
export const jsonTokenTags: Record<JsonTokenKind, Tag> = {
  propertyName: t.propertyName,
  string: t.string,
  number: t.number,
  bool: t.bool,
  null: t.null,
  separator: t.separator,
  squareBracket: t.squareBracket,
  brace: t.brace,
}

/** The kinds, in a fixed order. */
export const jsonTokenKinds = Object.keys(jsonTokenTags) as JsonTokenKind[]

// Spaces, a string (to the line's end if unclosed), a number, a literal, punctuation, or a run of
// anything else (left plain).
const tokenAt = /\s+|"(?:[^"\\]|\\.)*"?|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?|(?:true|false|null)(?![^\s"[\]{},:])|[[\]{},:]|[^\s"[\]{},:]+/y
const colonAt = /\s*:/y
const punctuation: Record<string, JsonTokenKind> = { ',': 'separator', ':': 'separator', '[': 'squareBracket', ']': 'squareBracket', '{': 'brace', '}': 'brace' }

/** The coloured tokens of a line, in order. A message line of the viewer (`// …`) has none. */
export function jsonLineTokens(line: string): JsonToken[] {
  const out: JsonToken[] = []
  if (line.trimStart().startsWith('//')) return out
  for (let at = 0; at < line.length; ) {
    tokenAt.lastIndex = at
    const text = tokenAt.exec(line)![0]
    const to = at + text.length
    const c = text[0]
    let kind: JsonTokenKind | null = null
    if (c === '"') {
      colonAt.lastIndex = to
      kind = colonAt.test(line) ? 'propertyName' : 'string'
    } else if ((c >= '0' && c <= '9') || (c === '-' && text[1] >= '0' && text[1] <= '9')) kind = 'number'
    else if (text === 'true' || text === 'false') kind = 'bool'
    else if (text === 'null') kind = 'null'
    else kind = punctuation[text] ?? null
    if (kind) out.push({ from: at, to, kind })
    at = to
  }
  return out
}

/** A highlighting style of an editor theme, as its theme is built from. */
export interface TagStyle {
  tag: Tag | readonly Tag[]
  color?: string
}

/**
 * The colour each kind of token has under an editor theme's styles, found as the editor's
 * highlighter finds it: the first of the token's category and the more general ones above it
 * that a style names, the last style naming it winning. A kind the theme does not colour is left
 * out (it takes the text's colour).
 */
export function jsonTokenColours(styles: readonly TagStyle[]): Partial<Record<JsonTokenKind, string>> {
  const byTag = new Map<Tag, TagStyle>()
  for (const style of styles) for (const tag of Array.isArray(style.tag) ? style.tag : [style.tag as Tag]) byTag.set(tag, style)
  const out: Partial<Record<JsonTokenKind, string>> = {}
  for (const kind of jsonTokenKinds) {
    const style = jsonTokenTags[kind].set.map((tag) => byTag.get(tag)).find((s) => s !== undefined)
    if (style?.color) out[kind] = style.color
  }
  return out
}

/**
 * The colours the editor's default themes, GitHub light and dark, give each kind: what
 * `jsonTokenColours` finds in their styles, written out so that the response viewer colours its
 * lines without loading the theme package and the editor's code it brings. A test holds them to
 * the package's styles.
 */
export const defaultJsonColours: Record<'light' | 'dark', Partial<Record<JsonTokenKind, string>>> = {
  light: {
    propertyName: '#6f42c1',
    string: '#032f62',
    number: '#005cc5',
    bool: '#e36209',
    null: '#d73a49',
    squareBracket: '#6a737d',
    brace: '#6a737d',
  },
  dark: {
    propertyName: '#d2a8ff',
    string: '#a5d6ff',
    number: '#79c0ff',
    bool: '#ffab70',
    null: '#ff7b72',
    squareBracket: '#8b949e',
    brace: '#8b949e',
  },
}
