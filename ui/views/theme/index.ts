// Colour themes of the window: the theme record, applying it to the page, and the hooks that tell
// views the current record and the current light/dark scheme.

/** A theme record: palette type, CSS variable overrides and the code editors' colours. */
export interface Theme {
  id: string
  name: string
  type: 'light' | 'dark'
  source?: string
  /** CSS variable name without the leading "--" -> colour text; only variables that got a value. */
  vars: Record<string, string>
  editor: {
    background: string
    foreground: string
    caret?: string
    selection?: string
    lineHighlight?: string
    gutterBackground: string
    gutterForeground?: string
  }
  tokens: Partial<Record<string, { color?: string; fontStyle?: string }>>
}

export type ColorScheme = 'light' | 'dark'

/** Writes a record onto the page's root element; nothing clears the overrides. */
export function applyTheme(_theme: Theme | undefined): void {}

/** The current theme record, or nothing for "system", "light" and "dark". */
export function useCurrentTheme(): Theme | undefined {
  return undefined
}

/** The current scheme. */
export function useColorScheme(): ColorScheme {
  return 'dark'
}
