import { describe, expect, it } from 'vitest'
import { firstSection, shortcutList, zoomOptions } from './sections'

describe('Settings sections', () => {
  it('opens at a known section, else General', () => {
    expect(firstSection('proxy')).toBe('proxy')
    expect(firstSection('nope')).toBe('general')
    expect(firstSection(undefined)).toBe('general')
  })

  it('lists a zoom set elsewhere between its neighbours', () => {
    const labels = zoomOptions(1.33).map((o) => o.label)
    expect(labels.slice(7, 10)).toEqual(['125%', '133%', '150%'])
    expect(zoomOptions(1.25).map((o) => o.label)).toHaveLength(13)
    expect(zoomOptions(0.67)[1]).toEqual({ value: 0.67, label: '67%' })
  })

  it('names the keys of this system', () => {
    expect(shortcutList(false).find((s) => s.label === 'Toggle console')?.keys).toBe('Ctrl+Alt+C')
    expect(shortcutList(true).find((s) => s.label === 'New collection')?.keys).toBe('⌘⇧N')
    expect(shortcutList(false)).toHaveLength(17)
  })
})
