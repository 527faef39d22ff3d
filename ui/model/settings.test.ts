import { describe, expect, it } from 'vitest'
import { stepZoom } from './zoom'
import {
  codegenIndentText, consoleLimitOf, defaultSettings, maxBodyBytes, mcpTimeoutMs, mergeStoredSettings,
  noProxyFor, proxyFor, resetSettings, userAgentFor,
} from './settings'

describe('settings record', () => {
  it('has 50 keys and hands out a new record each time', () => {
    const a = defaultSettings()
    expect(Object.keys(a)).toHaveLength(50)
    expect(a.github).not.toBe(defaultSettings().github)
    expect(a.defaultHeaders).not.toBe(defaultSettings().defaultHeaders)
  })

  it('merges a partial document over the defaults in their order, unknown keys last', () => {
    const merged = mergeStoredSettings({ extra: 1, zoom: 1.3, github: { repo: 'a/b' } })
    const keys = Object.keys(merged)
    expect(keys.slice(0, 50)).toEqual(Object.keys(defaultSettings()))
    expect(keys[50]).toBe('extra')
    expect(merged.zoom).toBe(1.3)
    expect(merged.github).toEqual({ repo: 'a/b' }) // replaced whole, not merged
    expect(merged.timeoutMs).toBe(30000)
  })

  it.each([null, 'text', 3, [1, 2], true])('a stored %j that is not an object gives the defaults', (stored) => {
    expect(mergeStoredSettings(stored)).toEqual(defaultSettings())
  })

  it('keeps a stored "__proto__" key as a plain key, leaving the record\'s prototype alone', () => {
    const merged = mergeStoredSettings(JSON.parse('{"__proto__":{"polluted":true},"zoom":2}'))
    expect(Object.getPrototypeOf(merged)).toBe(Object.prototype)
    expect(merged.polluted).toBeUndefined()
    expect(JSON.parse(JSON.stringify(merged))).toMatchObject({ zoom: 2, ['__proto__']: { polluted: true } })
  })

  it('reset keeps the sidebar switch, imported themes and GitHub choices, and drops unknown keys', () => {
    const current = {
      ...mergeStoredSettings({ extra: true }),
      theme: 'vscode:night',
      showSidebar: false,
      customThemes: [{ id: 'vscode:night' }],
      github: { repo: 'o/r', branch: 'main', dir: 'x', includeEnvironments: true, includeSecrets: false },
      zoom: 2,
    }
    const reset = resetSettings(current)
    expect(reset.theme).toBe('system')
    expect(reset.zoom).toBe(1)
    expect(reset.showSidebar).toBe(false)
    expect(reset.customThemes).toBe(current.customThemes)
    expect(reset.github).toBe(current.github)
    expect('extra' in reset).toBe(false)
  })

  it.each([
    [50, 52428800],
    [0.5, 524288],
    [0, 0],
    [-3, 0],
  ])('maxBodyMb %s gives %s bytes', (maxBodyMb, bytes) => expect(maxBodyBytes({ maxBodyMb })).toBe(bytes))

  it.each([
    [true, ' http://proxy.test:3128 ', 'http://proxy.test:3128'],
    [true, '   ', null],
    [false, 'http://proxy.test:3128', null],
  ])('proxy enabled=%s url=%j gives %j', (proxyEnabled, proxyUrl, want) =>
    expect(proxyFor({ proxyEnabled, proxyUrl })).toBe(want))

  it('derives the other values its readers use', () => {
    expect(noProxyFor({ noProxy: '' })).toBeNull()
    expect(noProxyFor({ noProxy: 'localhost' })).toBe('localhost')
    expect(userAgentFor({ userAgent: 'Z/{version} ({version}) {{v}}' }, '0.1.16')).toBe('Z/0.1.16 ({version}) {{v}}')
    expect(userAgentFor({ userAgent: 'Z/{version}' }, '$&')).toBe('Z/$&')
    expect(mcpTimeoutMs({ timeoutMs: 0 })).toBe(60000)
    expect(mcpTimeoutMs({ timeoutMs: 5 })).toBe(5)
    expect(codegenIndentText({ codegenIndent: 'tab' })).toBe('\t')
    expect(codegenIndentText({ codegenIndent: '4' })).toBe('    ')
    expect(codegenIndentText({ codegenIndent: '0' })).toBe('  ')
    expect(consoleLimitOf({ consoleLimit: 0 })).toBe(1)
  })
})

describe('zoom steps', () => {
  it.each([
    [1, 1.1, 0.9],
    [1.1, 1.25, 1],
    [1.05, 1.1, 1],
    [0.669, 0.75, 0.5],
    [3, 3, 2.5],
    [0.5, 0.67, 0.5],
    [5, 3, 3],
    [0.3, 0.5, 0.5],
  ])('from %s in gives %s and out gives %s', (from, up, down) => {
    expect(stepZoom(from, 1)).toBe(up)
    expect(stepZoom(from, -1)).toBe(down)
  })
})
