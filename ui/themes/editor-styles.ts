// The highlighting a theme record gives each token kind, and the editor settings it gives, as the
// code editors' theme is built from them. Holds none of the editors' own code: the response
// viewer colours its lines from these before any editor has loaded.
import { tags as t, type Tag } from '@lezer/highlight'
import { parseColor } from './color'
import { tokenScopes, type Theme, type TokenKind } from './record'

/** The editor's highlighting categories each token kind styles. */
export const editorTagsByKind: Record<TokenKind, readonly Tag[]> = {
  comment: [t.comment, t.lineComment, t.blockComment, t.docComment],
  keyword: [t.keyword, t.controlKeyword, t.definitionKeyword, t.moduleKeyword, t.modifier],
  string: [t.string, t.special(t.string), t.regexp],
  number: [t.number, t.integer, t.float],
  bool: [t.bool],
  null: [t.null, t.atom],
  propertyName: [t.propertyName, t.definition(t.propertyName)],
  attributeName: [t.attributeName],
  tagName: [t.tagName, t.angleBracket],
  typeName: [t.typeName, t.className, t.namespace],
  function: [t.function(t.variableName), t.function(t.propertyName)],
  variable: [t.variableName, t.definition(t.variableName)],
  operator: [t.operator, t.derefOperator],
  punctuation: [t.punctuation, t.separator, t.bracket, t.squareBracket, t.brace],
  invalid: [t.invalid],
}

// A record's colours end up in the editor's style sheet: only hexadecimal colours get there.
const hex = (value: unknown): string | undefined => (parseColor(value) ? (value as string).trim() : undefined)

/** The settings and styles handed to the editor's theme builder for a record (colours checked). */
export function editorThemeOptions(theme: Theme) {
  const e = (typeof theme.editor === 'object' && theme.editor ? theme.editor : {}) as Partial<Record<string, unknown>>
  const background = hex(e.background)
  const foreground = hex(e.foreground)
  const selection = hex(e.selection)
  const settings = {
    background,
    foreground,
    caret: hex(e.caret) ?? foreground,
    selection,
    selectionMatch: selection,
    lineHighlight: hex(e.lineHighlight),
    gutterBackground: hex(e.gutterBackground) ?? background,
    gutterForeground: hex(e.gutterForeground),
    gutterBorder: 'transparent',
  }
  const styles: Array<{ tag: Tag[]; color?: string; fontStyle?: string; fontWeight?: string; textDecoration?: string }> = []
  const tokens = (typeof theme.tokens === 'object' && theme.tokens ? theme.tokens : {}) as Partial<Record<string, unknown>>
  for (const [kind] of tokenScopes) {
    const token = tokens[kind] as { color?: unknown; fontStyle?: unknown } | undefined
    if (typeof token !== 'object' || token === null) continue
    const color = hex(token.color)
    const fontStyle = typeof token.fontStyle === 'string' ? token.fontStyle : ''
    if (color === undefined && fontStyle === '') continue
    const style: (typeof styles)[number] = { tag: [...editorTagsByKind[kind]] }
    if (color !== undefined) style.color = color
    if (fontStyle.includes('italic')) style.fontStyle = 'italic'
    if (fontStyle.includes('bold')) style.fontWeight = 'bold'
    if (fontStyle.includes('underline')) style.textDecoration = 'underline'
    styles.push(style)
  }
  return { theme: theme.type === 'light' ? ('light' as const) : ('dark' as const), settings, styles }
}
