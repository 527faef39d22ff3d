// Colour themes of the window: the theme record, the colour helpers, converting editor themes,
// the ready-made themes, applying a record to the page, and the hooks that tell views the current
// record and the current light/dark scheme. The code editors' theme is in `editor-theme.ts`, so
// that this module stays free of the editor's code.
import { useMemo, useSyncExternalStore } from 'react'
import { useAppStore } from '../app-context'
import { colorSchemeOf, currentThemeOf, subscribeColorScheme, systemColorScheme } from './current'
import type { ColorScheme, Theme } from './record'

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

/**
 * The current theme record of the main window, from the settings `theme` and `customThemes`;
 * undefined for "system", "light", "dark" and an id that no longer resolves. Recomputed only when
 * either setting changes.
 */
export function useCurrentTheme(): Theme | undefined {
  const setting = useAppStore((s) => s.settings.theme)
  const customThemes = useAppStore((s) => s.settings.customThemes)
  return useMemo(() => currentThemeOf(setting, customThemes), [setting, customThemes])
}

/** The operating system's light/dark preference, followed live. */
export function useSystemColorScheme(): ColorScheme {
  return useSyncExternalStore(subscribeColorScheme, systemColorScheme, () => 'light')
}

/** The main window's scheme: the current record's type, the setting, or the system's preference. */
export function useColorScheme(): ColorScheme {
  const setting = useAppStore((s) => s.settings.theme)
  const current = useCurrentTheme()
  const system = useSystemColorScheme()
  return colorSchemeOf(setting, current, system)
}
