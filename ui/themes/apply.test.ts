import { describe, expect, it } from 'vitest'
import { applyTheme, type StyledElement } from './apply'
import { bundledThemeList } from './bundled'
import { colorSchemeOf, currentThemeOf, findTheme } from './current'
import { editorThemeOptions } from './editor-styles'
import { editorThemeOf } from './editor-theme'
import type { Theme } from './record'

/** A root element's inline style, as the properties it holds. */
function fakeRoot(initial: Record<string, string> = {}) {
  const props = new Map(Object.entries(initial))
  const root: StyledElement = {
    style: {
      setProperty: (name: string, value: string | null) => void props.set(name, String(value)),
      removeProperty: (name: string) => {
        const old = props.get(name) ?? ''
        props.delete(name)
        return old
      },
    },
  }
  return { root, props }
}

const bundled = (id: string) => bundledThemeList().find((t) => t.id === 'bundled:' + id)!

const hostile = {
  id: 'vscode:hostile',
  name: 'Hostile',
  type: 'dark;background:url(http://127.0.0.1:9/t)',
  vars: {
    bg: 'red;background:url(http://127.0.0.1:9/x)',
    text: '#fff;background-image:url(http://127.0.0.1:9/y)',
    'accent-soft': 'rgba(1, 2, 3, 0.16)',
    'x;background:url(http://127.0.0.1:9/z)': '#ffffff',
    'font-family': '#ffffff',
    ok: '#00ff00',
  },
  editor: {
    background: 'url(http://127.0.0.1:9/e)',
    foreground: '#ccc',
    caret: 'red}body{background:url(http://127.0.0.1:9/c)',
    gutterBackground: '#000000',
  },
  tokens: { comment: { color: 'url(http://127.0.0.1:9/k)', fontStyle: 'italic' }, keyword: { color: '#ff0000' } },
} as unknown as Theme

describe('applyTheme', () => {
  it('removes what it set before, and the colour scheme with no theme', () => {
    const { root, props } = fakeRoot({ '--ui-font': '14px' })
    applyTheme(bundled('dracula'), root)
    expect(props.get('--bg')).toBe('#282a36')
    expect(props.get('color-scheme')).toBe('dark')
    const draculaNames = [...props.keys()].filter((n) => n.startsWith('--') && n !== '--ui-font')
    expect(draculaNames.length).toBeGreaterThan(25)

    applyTheme(bundled('github-light'), root)
    expect(props.get('--bg')).toBe('#ffffff')
    expect(props.get('color-scheme')).toBe('light')
    expect(props.has('--bg-3')).toBe(true) // github-light has no bg3: a mixed one replaces Dracula's

    applyTheme(undefined, root)
    expect([...props.entries()]).toEqual([['--ui-font', '14px']])
  })

  it('writes only known variables with colour values from a hostile record', () => {
    const { root, props } = fakeRoot()
    applyTheme(hostile, root)
    expect(Object.fromEntries(props)).toEqual({
      '--accent-soft': 'rgba(1, 2, 3, 0.16)',
      '--ok': '#00ff00',
      'color-scheme': 'dark',
    })
    for (const value of props.values()) expect(value).not.toContain('url(')
  })
})

describe('editor theme', () => {
  it('hands the editor only hexadecimal colours from a hostile record', () => {
    const options = editorThemeOptions(hostile)
    expect(options.theme).toBe('dark')
    expect(options.settings).toMatchObject({ background: undefined, foreground: '#ccc', caret: '#ccc', gutterBackground: '#000000' })
    expect(options.styles).toHaveLength(2) // italic comments without a colour, and red keywords
    expect(options.styles[0]).toMatchObject({ fontStyle: 'italic' })
    expect(options.styles[0]).not.toHaveProperty('color')
    expect(JSON.stringify([options.settings, options.styles.map(({ tag: _, ...style }) => style)])).not.toContain('url(')
  })

  it('maps a record onto the builder and shares one extension per record object', () => {
    const dracula = bundled('dracula')
    const options = editorThemeOptions(dracula)
    expect(options.settings).toMatchObject({
      background: '#282a36',
      foreground: '#f8f8f2',
      caret: '#f8f8f0',
      selection: '#44475a',
      selectionMatch: '#44475a',
      lineHighlight: '#44475a75',
      gutterBackground: '#282a36',
      gutterForeground: '#6272a4',
      gutterBorder: 'transparent',
    })
    expect(options.styles.find((s) => s.color === '#8be9fd' && s.fontStyle === 'italic')).toBeTruthy()
    expect(editorThemeOf(dracula)).toBe(editorThemeOf(dracula))
    expect(editorThemeOf({ ...dracula })).not.toBe(editorThemeOf(dracula))
  })
})

describe('current theme and scheme', () => {
  const custom = [{ ...bundled('nord'), id: 'vscode:nord' }, { id: 'vscode:broken' }, { ...bundled('nord'), id: 'bundled:dracula', name: 'Shadow' }]

  it.each([
    ['system', undefined, 'dark', 'dark'],
    ['system', undefined, 'light', 'light'],
    ['light', undefined, 'dark', 'light'],
    ['dark', undefined, 'light', 'dark'],
    ['bundled:solarized-light', 'Solarized Light', 'dark', 'light'],
    ['bundled:dracula', 'Dracula', 'light', 'dark'],
    ['vscode:nord', 'Nord', 'light', 'dark'],
    ['vscode:broken', undefined, 'light', 'light'],
    ['vscode:gone', undefined, 'dark', 'dark'],
  ] as const)('setting %s gives %s and the scheme for a %s system is %s', (setting, name, system, scheme) => {
    const theme = currentThemeOf(setting, custom)
    expect(theme?.name).toBe(name)
    expect(colorSchemeOf(setting, theme, system)).toBe(scheme)
  })

  it('finds ready-made records before imported ones', () => {
    expect(findTheme('bundled:dracula', custom)?.name).toBe('Dracula')
    expect(findTheme('vscode:nord', undefined)).toBeUndefined()
  })
})
