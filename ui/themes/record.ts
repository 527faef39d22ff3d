// The theme record and the names it is built from: the stylesheet variables a record may set and
// the token kinds with the TextMate scopes looked up for each.

/** "light" or "dark": the stylesheet palette under a record, and the page's `color-scheme`. */
export type ColorScheme = 'light' | 'dark'

/** The kinds of code token a theme record colours. */
export type TokenKind =
  | 'comment'
  | 'keyword'
  | 'string'
  | 'number'
  | 'bool'
  | 'null'
  | 'propertyName'
  | 'attributeName'
  | 'tagName'
  | 'typeName'
  | 'function'
  | 'variable'
  | 'operator'
  | 'punctuation'
  | 'invalid'

/** How one token kind is drawn: a colour text and/or a font style ("italic", "bold underline"…). */
export interface TokenStyle {
  color?: string
  fontStyle?: string
}

/** The code editors' own colours of a record. */
export interface EditorColors {
  background: string
  foreground: string
  caret?: string
  selection?: string
  lineHighlight?: string
  gutterBackground: string
  gutterForeground?: string
}

/** A theme record: palette type, CSS variable overrides and the code editors' colours. */
export interface Theme {
  /** "bundled:" + palette id, or "vscode:" + slug for an imported theme. */
  id: string
  name: string
  type: ColorScheme
  /** Where it came from: "Bundled", an editor, a package or a file name. */
  source?: string
  /** CSS variable name without the leading "--" -> colour text; only variables that got a value. */
  vars: Record<string, string>
  editor: EditorColors
  /** Only the kinds that matched a rule of the theme. */
  tokens: Partial<Record<TokenKind, TokenStyle>>
}

/** Every stylesheet variable a record may set (names without the leading "--"), in order. */
export const themeVariables = [
  'bg',
  'bg-2',
  'bg-3',
  'bg-hover',
  'bg-active',
  'text',
  'text-2',
  'text-3',
  'border',
  'border-strong',
  'accent',
  'accent-hover',
  'accent-soft',
  'accent-fg',
  'ok',
  'warn',
  'err',
  'info',
  'redirect',
  'var-ok-fg',
  'var-ok-bg',
  'var-bad-fg',
  'var-bad-bg',
  'm-get',
  'm-post',
  'm-put',
  'm-patch',
  'm-delete',
  'm-head',
  'm-options',
] as const

/** The token kinds in order, each with its TextMate scopes in order of preference. */
export const tokenScopes: ReadonlyArray<readonly [TokenKind, readonly string[]]> = [
  ['comment', ['comment.line', 'comment']],
  ['keyword', ['keyword.control', 'keyword', 'storage.type', 'storage']],
  ['string', ['string.quoted.double.json', 'string.quoted.double', 'string']],
  ['number', ['constant.numeric.json', 'constant.numeric']],
  ['bool', ['constant.language.boolean', 'constant.language.json', 'constant.language']],
  ['null', ['constant.language.null', 'constant.language.json', 'constant.language']],
  [
    'propertyName',
    [
      'support.type.property-name.json',
      'support.type.property-name',
      'meta.object-literal.key',
      'variable.other.property',
      'entity.name.tag.yaml',
    ],
  ],
  ['attributeName', ['entity.other.attribute-name.html', 'entity.other.attribute-name']],
  ['tagName', ['entity.name.tag.html', 'entity.name.tag']],
  ['typeName', ['entity.name.type.class', 'entity.name.type', 'support.type', 'support.class', 'storage.type']],
  ['function', ['entity.name.function', 'support.function', 'meta.function-call']],
  ['variable', ['variable.other.readwrite', 'variable.other', 'variable']],
  ['operator', ['keyword.operator', 'keyword']],
  [
    'punctuation',
    ['punctuation.separator.dictionary.key-value.json', 'punctuation.separator', 'punctuation'],
  ],
  ['invalid', ['invalid.illegal', 'invalid']],
]
