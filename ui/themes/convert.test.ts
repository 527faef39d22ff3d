import { readdirSync, readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname } from 'node:path'
import { describe, expect, it } from 'vitest'
import { bundledTheme, bundledThemeList, bundledThemes } from './bundled'
import { cssColorOf, withAlpha } from './color'
import { bestRuleFor, convertEditorTheme, paletteToTheme, themeSlug, tokenRulesOf, type EditorThemeDocument } from './convert'
import { themeVariables } from './record'

// Real VS Code theme documents from the npm package tm-themes 1.12.12 (MIT; each theme under its
// own licence, listed in the package's NOTICE), as editors ship them.
const require = createRequire(import.meta.url)
const themesDir = dirname(require.resolve('tm-themes/themes/dracula.json'))
const realTheme = (name: string): EditorThemeDocument => JSON.parse(readFileSync(`${themesDir}/${name}.json`, 'utf8'))

describe('convertEditorTheme on real themes', () => {
  it('converts Dracula: dark, colours and token styles from its own rules', () => {
    const theme = convertEditorTheme(realTheme('dracula'), { name: 'Dracula', source: 'tm-themes', uiTheme: 'vs-dark' })
    expect(theme).toMatchObject({ id: 'vscode:dracula', name: 'Dracula', type: 'dark', source: 'tm-themes' })
    expect(theme.vars).toMatchObject({
      bg: '#282a36',
      'bg-2': '#21222c',
      text: '#f8f8f2',
      accent: '#44475a',
      'accent-soft': 'rgba(68, 71, 90, 0.16)',
    })
    expect(theme.editor).toMatchObject({ background: '#282a36', foreground: '#f8f8f2' })
    expect(theme.tokens.comment).toEqual({ color: '#6272a4' })
    expect(theme.tokens.keyword?.color).toBe('#ff79c6')
    // Dracula's later rule "meta.scope.for-loop.shell string" counts as "string" and wins the tie
    // with its plain "string" rule (#f1fa8c).
    expect(theme.tokens.string?.color).toBe('#f8f8f2')
  })

  it('converts Solarized Light with its italic comments, and GitHub Light written with #fff', () => {
    const solarized = convertEditorTheme(realTheme('solarized-light'))
    expect(solarized).toMatchObject({ id: 'vscode:solarized-light', type: 'light' })
    expect(solarized.vars.bg).toBe('#fdf6e3')
    expect(solarized.tokens.comment).toEqual({ color: '#93a1a1', fontStyle: 'italic' })
    const github = convertEditorTheme(realTheme('github-light'), { uiTheme: 'vs' })
    expect(github.type).toBe('light')
    expect(github.vars.bg).toBe('#ffffff')
    expect(github.tokens.keyword?.color).toBe('#d73a49')
  })

  it('gives Nord, whose side bar is its editor background, a mixed bg-2, and flattens its translucent accent', () => {
    const nord = convertEditorTheme(realTheme('nord'))
    expect(nord.vars['bg-2']).toBe('#343a46') // mix(#2e3440, #d8dee9, 0.035)
    expect(nord.vars.accent).toBe('#82b7c6') // #88c0d0ee over #2e3440
  })

  it.each([
    ['min-light', 'light'],
    ['one-light', 'light'],
    ['nord', 'dark'],
    ['tokyo-night', 'dark'],
  ])('decides the type of %s by its colours once its declared type is removed', (name, want) => {
    const doc = realTheme(name)
    delete doc.type
    expect(convertEditorTheme(doc).type).toBe(want)
  })

  it('converts every theme of the package into CSS-safe variables', () => {
    const files = readdirSync(themesDir).filter((f) => f.endsWith('.json'))
    expect(files.length).toBeGreaterThan(50)
    for (const file of files) {
      const theme = convertEditorTheme(JSON.parse(readFileSync(`${themesDir}/${file}`, 'utf8')))
      for (const [name, value] of Object.entries(theme.vars)) {
        expect(themeVariables, file).toContain(name)
        expect(cssColorOf(value), `${file} ${name}=${value}`).toBe(value)
      }
    }
  })
})

describe('convertEditorTheme rules', () => {
  const convert = (colors: Record<string, string>, extra: Partial<EditorThemeDocument> = {}, uiTheme?: string) =>
    convertEditorTheme({ colors, ...extra }, { uiTheme })

  it.each([
    [{ 'editor.background': '#ffffff' }, {}, undefined, 'light'],
    [{ 'editor.background': '#1e1e1e' }, {}, undefined, 'dark'],
    [{ 'editor.background': '#ffffff80' }, {}, undefined, 'light'],
    [{}, {}, undefined, 'dark'],
    [{ 'editor.background': '#ffffff' }, { type: 'dark' }, undefined, 'dark'],
    [{ 'editor.background': '#000000' }, { type: 'dark' }, 'vs', 'light'],
    [{ 'editor.background': '#000000' }, { type: 'HCLight' }, undefined, 'light'],
    [{ 'editor.background': '#ffffff' }, {}, 'hc-black', 'dark'],
  ])('colours %j with %j and uiTheme %s give a %s theme', (colors, extra, uiTheme, want) => {
    expect(convert(colors, extra, uiTheme).type).toBe(want)
  })

  it('composites a half-transparent white background over white', () => {
    expect(convert({ 'editor.background': '#ffffff80' }).vars.bg).toBe('#ffffff')
  })

  it('treats a side bar equal to the background (any case) as absent', () => {
    const theme = convert({ 'editor.background': '#1E1E1E', 'editor.foreground': '#d4d4d4', 'sideBar.background': '#1e1e1e' })
    expect(theme.vars['bg-2']).toBe('#242424')
  })

  it.each([
    [{ 'focusBorder': '#007fd4' }, '#007fd4'],
    [{ 'button.background': '#0078d4', 'focusBorder': '#ff0000' }, '#0078d4'],
    [{ 'button.background': '#abcde', 'focusBorder': '#007fd4' }, '#007fd4'],
  ])('takes the accent from %j', (colors, accent) => {
    expect(convert({ 'editor.background': '#1e1e1e', ...colors }).vars.accent).toBe(accent)
  })

  it('sets no accent variables without an accent key, and picks readable text on an accent', () => {
    const none = convert({ 'editor.background': '#1e1e1e' }).vars
    for (const name of ['accent', 'accent-hover', 'accent-soft', 'accent-fg']) expect(none).not.toHaveProperty(name)
    expect(convert({ 'button.background': '#0078d4' }).vars['accent-fg']).toBe('#ffffff')
    expect(convert({ 'button.background': '#f5e0dc' }).vars['accent-fg']).toBe('#111111')
    expect(convert({ 'button.background': '#0078d4' }).vars['accent-soft']).toBe(withAlpha('#0078d4', 0.16))
  })

  it('refuses a document that is not an object and token colours that are not a list', () => {
    expect(() => convertEditorTheme(null as unknown as EditorThemeDocument)).toThrow('A theme must be a JSON object')
    expect(() => convertEditorTheme({ tokenColors: { 'editor.background': '#000000' } })).toThrow('not a list')
  })

  it('names the record from the options, the document or a default', () => {
    expect(convertEditorTheme({ name: 'One Dark' }).id).toBe('vscode:one-dark')
    expect(convertEditorTheme({ name: 'Doc name' }, { name: 'Label' }).name).toBe('Label')
    expect(convertEditorTheme({}).name).toBe('Imported theme')
    expect(convertEditorTheme({}, { id: 'x:y' }).id).toBe('x:y')
  })

  it('drops a colour value that is not a hexadecimal colour', () => {
    const theme = convert({
      'editor.background': 'red;background:url(http://127.0.0.1:9/x)',
      'button.background': 'url(http://127.0.0.1:9/x)',
      'terminal.ansiRed': '#f00;x',
    })
    expect(theme.vars.bg).toBe('#1e1e1e')
    expect(theme.vars).not.toHaveProperty('accent')
    expect(theme.vars).not.toHaveProperty('err')
    for (const value of Object.values(theme.vars)) expect(cssColorOf(value)).toBe(value)
  })
})

describe('token rules', () => {
  const rules = (...elements: unknown[]) => tokenRulesOf(elements)

  it.each([
    ['the more specific selector beats a later general one', rules({ scope: 'keyword.control', settings: { foreground: '#000001' } }, { scope: 'keyword', settings: { foreground: '#000002' } }), 'keyword.control', '#000001'],
    ['the later rule wins a tie', rules({ scope: 'string', settings: { foreground: '#000001' } }, { scope: 'string', settings: { foreground: '#000002' } }), 'string', '#000002'],
    ['a descendant selector counts as its last part', rules({ scope: 'source string', settings: { foreground: '#000003' } }), 'string.quoted', '#000003'],
    ['a longer selector does not match a shorter scope', rules({ scope: 'keyword.control.flow', settings: { foreground: '#000001' } }), 'keyword.control', undefined],
    ['a prefix must end at a dot', rules({ scope: 'key', settings: { foreground: '#000001' } }), 'keyword', undefined],
    ['comma-separated selectors', rules({ scope: 'comment, string', settings: { foreground: '#000004' } }), 'string', '#000004'],
    ['an empty colour does not count', rules({ scope: 'string', settings: { foreground: '#000001' } }, { scope: 'string', settings: { foreground: '' } }), 'string', '#000001'],
  ])('%s', (_what, list, scope, want) => {
    expect(bestRuleFor(list, scope).foreground).toBe(want)
  })

  it('takes colour and font style from different rules, and lets an empty style clear one', () => {
    const elements = [
      { scope: 'keyword.control', settings: { fontStyle: 'italic' } },
      { scope: 'keyword', settings: { foreground: '#ff0000' } },
    ]
    const list = rules(...elements)
    expect(bestRuleFor(list, 'keyword.control')).toEqual({ foreground: '#ff0000', fontStyle: 'italic' })
    const cleared = rules({ scope: 'comment', settings: { fontStyle: 'italic' } }, { scope: 'comment', settings: { fontStyle: '' } })
    expect(bestRuleFor(cleared, 'comment')).toEqual({ fontStyle: '' })
    const theme = convertEditorTheme({ tokenColors: elements })
    expect(theme.tokens.keyword).toEqual({ color: '#ff0000', fontStyle: 'italic' })
  })

  it('styles the keyword kind from storage when only keyword.control.flow and storage exist', () => {
    const theme = convertEditorTheme({
      tokenColors: [
        { scope: 'keyword.control.flow', settings: { foreground: '#111111' } },
        { scope: 'storage', settings: { foreground: '#222222' } },
      ],
    })
    expect(theme.tokens.keyword).toEqual({ color: '#222222' })
  })

  it('skips elements without settings or selectors', () => {
    expect(tokenRulesOf([null, 'x', { scope: 'a' }, { settings: {} }, { scope: ' , ', settings: {} }, { scope: ['a', 3, 'b c'], settings: {} }]))
      .toEqual([{ selectors: ['a', 'c'], foreground: undefined, fontStyle: undefined, order: 5 }])
    expect(tokenRulesOf(undefined)).toEqual([])
  })
})

describe('names and ready-made themes', () => {
  it.each([
    ['One Dark', 'one-dark'],
    ['One-Dark', 'one-dark'],
    ['one dark!', 'one-dark'],
    ['  --Night  Owl--  ', 'night-owl'],
    ['!!!', 'theme'],
    ['', 'theme'],
  ])('themeSlug(%j) = %j', (name, slug) => expect(themeSlug(name)).toBe(slug))

  it('converts the 13 palettes into records with their ids, names and types', () => {
    expect(bundledThemeList().map((t) => t.id)).toEqual(bundledThemes.map((p) => 'bundled:' + p.id))
    expect(bundledThemeList()).toHaveLength(13)
    for (const [i, theme] of bundledThemeList().entries()) {
      expect(theme).toMatchObject({ name: bundledThemes[i].name, type: bundledThemes[i].type, source: 'Bundled' })
      expect(theme.vars.bg).toBe(bundledThemes[i].bg)
    }
    const dracula = bundledThemeList().find((t) => t.id === 'bundled:dracula')!
    expect(dracula.vars['accent-fg']).toBe('#282a36')
    expect(dracula.tokens.typeName).toEqual({ color: '#8be9fd', fontStyle: 'italic' })
    expect(dracula.vars['m-options']).toBe('#ff92df')
    const modern = bundledThemeList().find((t) => t.id === 'bundled:dark-modern')!
    expect(modern.vars['accent-fg']).toBe('#ffffff')
    expect(modern.vars['m-options']).toBe('#d670d6') // no bright magenta: the magenta
    expect(modern.tokens.keyword?.color).toBe('#c586c0') // keyword.control is the first scope
  })

  it('converts a ready-made theme when first asked for, into the record the whole list holds', () => {
    // Looked up one by one first (as at start-up), then as the picker's list: the same objects,
    // equal to converting each palette directly.
    const one = bundledThemes.map((p) => bundledTheme('bundled:' + p.id))
    expect(bundledThemeList()).toEqual(bundledThemes.map((p) => convertEditorTheme(paletteToTheme(p), { id: 'bundled:' + p.id, name: p.name, source: 'Bundled' })))
    for (const [i, theme] of bundledThemeList().entries()) expect(theme).toBe(one[i])
    expect(bundledThemeList()[0]).toBe(bundledThemeList()[0])
    for (const id of ['dracula', 'bundled:', 'bundled:constructor', 'bundled:__proto__', 'system']) expect(bundledTheme(id)).toBeUndefined()
  })

  it('writes a palette as a document with its control and bool fallbacks', () => {
    const doc = paletteToTheme({ id: 'p', name: 'P', type: 'light', bg: '#ffffff', t: { keyword: '#0000ff', constant: '#00ff00' } })
    expect(doc.colors).toEqual({ 'editor.background': '#ffffff' })
    expect(doc.tokenColors).toHaveLength(16)
    expect(doc.tokenColors[2]).toEqual({ scope: 'keyword.control', settings: { foreground: '#0000ff' } })
    expect(doc.tokenColors[7]).toEqual({ scope: 'constant.language.boolean', settings: { foreground: '#00ff00' } })
  })
})
