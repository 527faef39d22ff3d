import { describe, expect, it } from 'vitest'
import type { ThemeEntry } from '../api/wire'
import { findTheme } from './current'
import { groupBySource, importIntoSettings, removeFromSettings, schemeWord, swatchOf } from './import-themes'

const entry = (label: string, source = 'VS Code', bg = '#101010'): ThemeEntry => ({
  label,
  source,
  uiTheme: 'vs-dark',
  theme: {
    type: 'dark',
    colors: { 'editor.background': bg, 'editor.foreground': '#eeeeee', 'button.background': '#ff0088' },
    tokenColors: [
      { scope: 'keyword', settings: { foreground: '#ff0000' } },
      { scope: 'string', settings: { foreground: '#00ff00' } },
    ],
  },
})

const ids = (list: unknown[]) => list.map((r) => (r as { id: string }).id)

describe('importIntoSettings', () => {
  it('names that give one slug get ids of their own, each found and removed alone', () => {
    const first = importIntoSettings({ theme: 'system', customThemes: [] }, [entry('One Dark', 'VS Code', '#111111'), entry('One-Dark', 'Cursor', '#222222')])
    expect(ids(first.customThemes)).toEqual(['vscode:one-dark', 'vscode:one-dark-2'])
    expect(first.theme).toBe('vscode:one-dark')
    expect(findTheme('vscode:one-dark-2', first.customThemes)?.editor.background).toBe('#222222')

    // A later import of a third name with that slug, and a re-import of the second, keep them apart.
    const later = importIntoSettings({ theme: first.theme, customThemes: first.customThemes }, [entry('one dark!'), entry('One-Dark', 'Cursor', '#333333')])
    expect(ids(later.customThemes)).toEqual(['vscode:one-dark', 'vscode:one-dark-3', 'vscode:one-dark-2'])
    expect(findTheme('vscode:one-dark-2', later.customThemes)?.editor.background).toBe('#333333')

    const removed = removeFromSettings({ theme: 'vscode:one-dark-3', customThemes: later.customThemes }, 'vscode:one-dark')
    expect(ids(removed.customThemes)).toEqual(['vscode:one-dark-3', 'vscode:one-dark-2'])
    expect(removed).not.toHaveProperty('theme')
  })

  it('re-importing replaces the stored record, moves it to the end and selects it', () => {
    const a = importIntoSettings({ theme: 'system', customThemes: [] }, [entry('Night Owl'), entry('Dracula')])
    const again = importIntoSettings({ theme: 'light', customThemes: a.customThemes }, [entry('Night Owl', 'VS Code', '#000000')])
    expect(ids(again.customThemes)).toEqual(['vscode:dracula', 'vscode:night-owl'])
    expect(again.theme).toBe('vscode:night-owl')
    expect(findTheme('vscode:night-owl', again.customThemes)?.editor.background).toBe('#000000')
  })

  it('an empty import changes nothing, and a bad document throws before anything changes', () => {
    expect(importIntoSettings({ theme: 'dark', customThemes: [] }, [])).toEqual({ theme: 'dark', customThemes: [], added: [] })
    const bad = { ...entry('Broken'), theme: 'not a theme' as never }
    expect(() => importIntoSettings({ theme: 'dark', customThemes: [] }, [entry('Fine'), bad])).toThrow()
  })

  it('removing the theme in use falls back to Match system', () => {
    const a = importIntoSettings({ theme: 'system', customThemes: [] }, [entry('Night Owl')])
    expect(removeFromSettings({ theme: 'vscode:night-owl', customThemes: a.customThemes }, 'vscode:night-owl')).toEqual({ customThemes: [], theme: 'system' })
  })
})

describe('the picker list', () => {
  it('groups by source in order of first appearance, keeping list positions', () => {
    const list = [entry('A', 'Cursor'), entry('B', 'VS Code'), entry('C', 'Cursor')]
    expect(groupBySource(list).map((g) => [g.source, g.items.map((i) => i.index)])).toEqual([
      ['Cursor', [0, 2]],
      ['VS Code', [1]],
    ])
    expect(['vs', 'hc-light', 'vs-dark', 'hc-black', 'other'].map(schemeWord)).toEqual(['light', 'light', 'dark', 'dark', 'dark'])
  })

  it('a card shows the editor colours, the accent and the token colours it has', () => {
    const [theme] = importIntoSettings({ theme: 'system', customThemes: [] }, [entry('Night Owl')]).added
    const s = swatchOf(theme)
    expect(s.bg).toBe('#101010')
    expect(s.fg).toBe('#eeeeee')
    expect(s.dots.slice(0, 2)).toEqual(['#ff0000', '#00ff00'])
  })
})
