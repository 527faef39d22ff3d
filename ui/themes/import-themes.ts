// Imported editor themes: previews of the cards, and how an import changes the two settings.
import type { ThemeEntry } from '../api/wire'
import { convertEditorTheme, themeSlug, type EditorThemeDocument } from './convert'
import { isThemeRecord } from './current'
import type { Theme } from './record'

/** What a card's miniature draws. */
export interface Swatch {
  bg: string
  bg2: string
  fg: string
  accent: string
  dots: string[]
}

const lightSwatch: Swatch = { bg: '#ffffff', bg2: '#f7f7f8', fg: '#18171a', accent: '#e11d48', dots: ['#16a34a', '#d97706', '#2563eb', '#7c3aed'] }
const darkSwatch: Swatch = { bg: '#18171a', bg2: '#1f1e22', fg: '#ececef', accent: '#f43f5e', dots: ['#4ade80', '#fbbf24', '#60a5fa', '#a78bfa'] }

/** The first group of cards: the program's own palettes and the system's choice. */
export const builtInPreviews: { id: string; name: string; swatch: Swatch | [Swatch, Swatch] }[] = [
  { id: 'system', name: 'Match system', swatch: [lightSwatch, darkSwatch] },
  { id: 'light', name: 'Zembra Light', swatch: lightSwatch },
  { id: 'dark', name: 'Zembra Dark', swatch: darkSwatch },
]

/** A record's miniature: its editor colours, its accent and four of its token colours. */
export function swatchOf(theme: Theme): Swatch {
  const t = theme.tokens ?? {}
  const dots = [t.keyword?.color, t.string?.color, t.number?.color, t.propertyName?.color ?? t.function?.color].filter(
    (c): c is string => typeof c === 'string',
  )
  return {
    bg: theme.editor.background,
    bg2: theme.vars['bg-2'] ?? theme.editor.background,
    fg: theme.editor.foreground,
    accent: theme.vars.accent ?? theme.editor.foreground,
    dots,
  }
}

/** The stored imported records, leaving out anything that is not one. */
export function importedThemes(customThemes: readonly unknown[] | undefined): Theme[] {
  return Array.isArray(customThemes) ? customThemes.filter(isThemeRecord) : []
}

/**
 * The settings after importing `entries`: each converted record gets the id "vscode:" + the slug
 * of its name. Importing a theme of a name already stored replaces that record (moved to the
 * end); a different theme whose name gives a slug already taken gets "-2", "-3", … after it, so
 * every card can be chosen and removed on its own. `theme` becomes the first new record's id.
 * Throws the conversion's error, before anything changes.
 */
export function importIntoSettings(
  settings: { theme: string; customThemes: readonly unknown[] },
  entries: readonly ThemeEntry[],
): { theme: string; customThemes: unknown[]; added: Theme[] } {
  const stored = importedThemes(settings.customThemes)
  const added: Theme[] = []
  for (const entry of entries) {
    const record = convertEditorTheme(entry.theme as EditorThemeDocument, { name: entry.label, source: entry.source, uiTheme: entry.uiTheme })
    const base = 'vscode:' + themeSlug(record.name)
    // Taken: by a record of this import, or by a stored record of another name.
    const taken = (id: string) => added.some((r) => r.id === id) || stored.some((r) => r.id === id && r.name !== record.name)
    let id = base
    for (let n = 2; taken(id); n++) id = `${base}-${n}`
    added.push({ ...record, id })
  }
  const newIds = new Set(added.map((r) => r.id))
  const replaced = new Set(added.map((r) => r.name))
  const kept = (Array.isArray(settings.customThemes) ? settings.customThemes : []).filter(
    (r) => !(isThemeRecord(r) && (newIds.has(r.id) || (replaced.has(r.name) && r.id.startsWith('vscode:')))),
  )
  return { theme: added[0]?.id ?? settings.theme, customThemes: [...kept, ...added], added }
}

/** The settings after removing one imported record; the theme in use falls back to "system". */
export function removeFromSettings(settings: { theme: string; customThemes: readonly unknown[] }, id: string) {
  const customThemes = (Array.isArray(settings.customThemes) ? settings.customThemes : []).filter((r) => !(isThemeRecord(r) && r.id === id))
  return settings.theme === id ? { customThemes, theme: 'system' } : { customThemes }
}

/** An entry's muted scheme word in the import list. */
export const schemeWord = (uiTheme: string) => (uiTheme === 'vs' || uiTheme === 'hc-light' ? 'light' : 'dark')

/** The import list grouped by source, groups in order of first appearance; positions kept. */
export function groupBySource(entries: readonly ThemeEntry[]): { source: string; items: { entry: ThemeEntry; index: number }[] }[] {
  const groups = new Map<string, { entry: ThemeEntry; index: number }[]>()
  entries.forEach((entry, index) => {
    const list = groups.get(entry.source) ?? []
    list.push({ entry, index })
    groups.set(entry.source, list)
  })
  return [...groups].map(([source, items]) => ({ source, items }))
}
