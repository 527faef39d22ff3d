// Colour themes: the theme record, the colour helpers, converting editor themes, the ready-made
// themes and applying a record to the page. The code editors' theme is in `editor-theme.ts`, so
// that this module stays free of the editor's code.
export type { ColorScheme, EditorColors, Theme, TokenKind, TokenStyle } from './record'
export { themeVariables, tokenScopes } from './record'
export {
  contrastRatio,
  contrastText,
  cssColorOf,
  flattenColor,
  luminance,
  mixColor,
  parseColor,
  toHexColor,
  withAlpha,
  type Rgba,
} from './color'
export {
  bestRuleFor,
  convertEditorTheme,
  paletteToTheme,
  themeSlug,
  tokenRulesOf,
  type ConvertOptions,
  type EditorThemeDocument,
  type Palette,
  type TokenColorRule,
  type TokenRule,
} from './convert'
export { bundledTheme, bundledThemeList, bundledThemes } from './bundled'
export { applyTheme, type StyledElement } from './apply'
export {
  colorSchemeOf,
  currentThemeOf,
  findTheme,
  isThemeRecord,
  subscribeColorScheme,
  systemColorScheme,
} from './current'
