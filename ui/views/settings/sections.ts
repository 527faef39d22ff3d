// The Settings dialog's sections, shortcuts list and option lists.
import { modKeyLabel, isMac } from '../../model/platform'
import { zoomSteps } from '../../model/zoom'

export const settingsSections = [
  { id: 'general', label: 'General' },
  { id: 'appearance', label: 'Appearance' },
  { id: 'requests', label: 'Requests' },
  { id: 'headers', label: 'Default Headers' },
  { id: 'proxy', label: 'Proxy' },
  { id: 'response', label: 'Response' },
  { id: 'editor', label: 'Editor' },
  { id: 'history', label: 'History & Code' },
  { id: 'console', label: 'Console' },
  { id: 'data', label: 'Data' },
  { id: 'shortcuts', label: 'Shortcuts' },
] as const

export type SettingsSection = (typeof settingsSections)[number]['id']

/** The section to show first: the asked one when it is known, else "general". */
export function firstSection(section: unknown): SettingsSection {
  return settingsSections.some((s) => s.id === section) ? (section as SettingsSection) : 'general'
}

/** The keyboard shortcuts as shown, with this system's modifier names. */
export function shortcutList(mac = isMac): { label: string; keys: string }[] {
  const mod = modKeyLabel(mac)
  const shift = mac ? '⇧' : 'Shift+'
  const alt = mac ? '⌥' : 'Alt+'
  return [
    { label: 'Send request', keys: `${mod}Enter` },
    { label: 'Save request', keys: `${mod}S` },
    { label: 'New request', keys: `${mod}N` },
    { label: 'New tab', keys: `${mod}T` },
    { label: 'Close tab', keys: `${mod}W` },
    { label: 'Next / previous tab', keys: 'Ctrl+Tab / Ctrl+Shift+Tab' },
    { label: 'New collection', keys: `${mod}${shift}N` },
    { label: 'Import', keys: `${mod}O` },
    { label: 'Find MCP servers', keys: `${mod}${shift}M` },
    { label: 'Generate code', keys: `${mod}${shift}C` },
    { label: 'Environments', keys: `${mod}E` },
    { label: 'Settings', keys: `${mod},` },
    { label: 'Find in response', keys: `${mod}F` },
    { label: 'Toggle sidebar', keys: `${mod}\\` },
    { label: 'Toggle console', keys: `${mod}${alt}C` },
    { label: 'Autocomplete variables', keys: 'Type {{ in the URL or body' },
    { label: 'Leave a code editor (Tab indents there)', keys: 'Esc, then Tab' },
  ]
}

/** The zoom choices: the steps, plus the current factor when it is not one of them, ascending. */
export function zoomOptions(current: number): { value: number; label: string }[] {
  const values: number[] = [...zoomSteps]
  if (!values.includes(current) && Number.isFinite(current)) values.push(current)
  values.sort((a, b) => a - b)
  return values.map((value) => ({ value, label: `${Math.round(value * 100)}%` }))
}
