// Writing a theme record onto a window's root element.
import { cssColorOf } from './color'
import { themeVariables, type Theme } from './record'

/** The part of an element `applyTheme` writes: its inline style. */
export interface StyledElement {
  style: Pick<CSSStyleDeclaration, 'setProperty' | 'removeProperty'>
}

const known = new Set<string>(themeVariables)
// The custom properties set last time, per root element's style, so the next call removes them.
const appliedTo = new WeakMap<object, string[]>()

/**
 * Writes a record's variables and its `color-scheme` onto the root element's inline style, after
 * removing every custom property the previous call set there; with no record, also removes
 * `color-scheme`. Only the stylesheet variables a record may set, and only colour values, are
 * written: a record read from stored settings or a theme file cannot put anything else (a URL,
 * a second declaration) into the page's style.
 */
export function applyTheme(theme: Theme | undefined, root: StyledElement = document.documentElement): void {
  const style = root.style
  for (const name of appliedTo.get(style) ?? []) style.removeProperty(name)
  appliedTo.delete(style)
  if (!theme) {
    style.removeProperty('color-scheme')
    return
  }
  const set: string[] = []
  const vars: unknown = theme.vars
  if (typeof vars === 'object' && vars !== null)
    for (const [name, value] of Object.entries(vars)) {
      const colour = cssColorOf(value)
      if (!known.has(name) || colour === undefined) continue
      style.setProperty('--' + name, colour)
      set.push('--' + name)
    }
  appliedTo.set(style, set)
  style.setProperty('color-scheme', theme.type === 'light' ? 'light' : 'dark')
}
