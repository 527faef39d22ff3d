// The hooks that tell views the current theme record and the current light/dark scheme; the
// records, colours and conversion are in themes/.
import { useMemo, useSyncExternalStore } from 'react'
import { useAppStore } from '../app-context'
import { colorSchemeOf, currentThemeOf, subscribeColorScheme, systemColorScheme } from '../../themes/current'
import type { ColorScheme, Theme } from '../../themes/record'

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
