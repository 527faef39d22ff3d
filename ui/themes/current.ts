// Which theme record is current and which scheme follows from it, from the two settings and the
// operating system's preference. Pure, so that a window without the main store can use them.
import { bundledTheme } from './bundled'
import type { ColorScheme, Theme } from './record'

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)

/** Whether a stored value has the shape of a theme record (its colours are checked where used). */
export function isThemeRecord(value: unknown): value is Theme {
  return (
    isObject(value) &&
    typeof value.id === 'string' &&
    typeof value.name === 'string' &&
    (value.type === 'light' || value.type === 'dark') &&
    isObject(value.vars) &&
    isObject(value.editor) &&
    (value.tokens === undefined || isObject(value.tokens))
  )
}

/** The ready-made record with this id, else the first imported one; undefined when none has it. */
export function findTheme(id: string, customThemes: readonly unknown[] | undefined): Theme | undefined {
  return (
    bundledTheme(id) ??
    (Array.isArray(customThemes) ? customThemes.find((t): t is Theme => isThemeRecord(t) && t.id === id) : undefined)
  )
}

/** The record the setting `theme` names: none for "system", "light", "dark" or an unknown id. */
export function currentThemeOf(themeSetting: string, customThemes: readonly unknown[] | undefined): Theme | undefined {
  if (themeSetting === 'system' || themeSetting === 'light' || themeSetting === 'dark') return undefined
  return findTheme(themeSetting, customThemes)
}

/**
 * The page's scheme: the record's type; else the setting "light" or "dark"; else (the setting
 * "system", or an id that no longer resolves) the operating system's preference.
 */
export function colorSchemeOf(themeSetting: string, current: Theme | undefined, system: ColorScheme): ColorScheme {
  if (current) return current.type
  if (themeSetting === 'light' || themeSetting === 'dark') return themeSetting
  return system
}

const darkQuery = '(prefers-color-scheme: dark)'

// One query for the page's life: its `matches` follows the preference, and asking the browser
// for a new one (a parse and an evaluation) on every look at the scheme, which views do on each
// render, costs a key typed into an editor its share.
let darkMedia: MediaQueryList | null | undefined
const media = () =>
  (darkMedia ??= typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(darkQuery) : null)

/** The operating system's preference now; "light" where it cannot be asked. */
export function systemColorScheme(): ColorScheme {
  return media()?.matches ? 'dark' : 'light'
}

/** Calls `onChange` whenever the operating system's preference changes; returns the unsubscribe. */
export function subscribeColorScheme(onChange: () => void): () => void {
  const query = media()
  if (!query) return () => {}
  query.addEventListener('change', onChange)
  return () => query.removeEventListener('change', onChange)
}
