import { HighlightStyle } from '@codemirror/language'
import { tags as t, type Tag } from '@lezer/highlight'
import { githubDarkStyle, githubLightStyle } from '@uiw/codemirror-theme-github'
import { describe, expect, it } from 'vitest'
import { bundledThemeList } from '../themes'
import { editorThemeOptions } from '../themes/editor-styles'
import { defaultJsonColours, jsonLineTokens, jsonTokenColours, jsonTokenKinds, jsonTokenTags, type TagStyle } from './json-line-tokens'

/** The line's tokens as `kind text`. */
const read = (line: string) => jsonLineTokens(line).map((k) => `${k.kind} ${line.slice(k.from, k.to)}`)

describe('jsonLineTokens', () => {
  it.each<[string, string[]]>([
    ['{', ['brace {']],
    ['  "id": 0,', ['propertyName "id"', 'separator :', 'number 0', 'separator ,']],
    ['    "name": "item \\"0\\" \\\\",', ['propertyName "name"', 'separator :', 'string "item \\"0\\" \\\\"', 'separator ,']],
    ['  "a:b",', ['string "a:b"', 'separator ,']],
    ['  "k" : [],', ['propertyName "k"', 'separator :', 'squareBracket [', 'squareBracket ]', 'separator ,']],
    ['    -1.5e+3,', ['number -1.5e+3', 'separator ,']],
    ['  12345678901234567891', ['number 12345678901234567891']],
    ['  1.50, 3e0', ['number 1.50', 'separator ,', 'number 3e0']],
    ['  true, false, null', ['bool true', 'separator ,', 'bool false', 'separator ,', 'null null']],
    ['  "tags": ["alpha", "beta"] },', ['propertyName "tags"', 'separator :', 'squareBracket [', 'string "alpha"', 'separator ,', 'string "beta"', 'squareBracket ]', 'brace }', 'separator ,']],
    ['  "ü😀\\u00e9"', ['string "ü😀\\u00e9"']],
    // Not JSON: the odd words are left plain, an unclosed string runs to the line's end.
    ['  nope - -x nullable true "open', ['bool true', 'string "open']],
    ['// No value at $.items[9]: "x"', []],
    ['', []],
  ])('%s', (line, want) => {
    expect(read(line)).toEqual(want)
  })

  it('covers a pretty text with its tokens: what is left between them is spaces', () => {
    const text = JSON.stringify({ a: [1, -2.5, true, null, { 'b:c': 'd\n"e"' }], f: {}, g: [] }, null, 2)
    for (const line of text.split('\n')) {
      let at = 0
      for (const k of jsonLineTokens(line)) {
        expect(line.slice(at, k.from).trim(), line).toBe('')
        at = k.to
      }
      expect(line.slice(at).trim(), line).toBe('')
    }
  })
})

/** The colour the code editor's own highlighter gives a category under these styles. */
function editorColour(styles: readonly TagStyle[], tag: Tag): string | undefined {
  const highlight = HighlightStyle.define(styles as Parameters<typeof HighlightStyle.define>[0])
  const cls = highlight.style([tag])
  if (!cls) return undefined
  const rule = highlight.module!.getRules().split('\n').find((r) => r.startsWith(`.${cls} `))
  return /(?:^|[{;\s])color:\s*([^;}]+)/.exec(rule ?? '')?.[1].trim()
}

describe('jsonTokenColours', () => {
  const themes: Array<[string, readonly TagStyle[]]> = [
    ['GitHub light', githubLightStyle ?? []],
    ['GitHub dark', githubDarkStyle ?? []],
    ...bundledThemeList().map((r): [string, readonly TagStyle[]] => [r.name, editorThemeOptions(r).styles]),
    // A later style for the same category wins; a style without a colour leaves it uncoloured.
    ['overridden', [{ tag: [t.string, t.bracket], color: '#111111' }, { tag: t.string, color: '#222222' }, { tag: t.punctuation, textDecoration: 'underline' } as TagStyle]],
    ['none', []],
  ]
  it.each(themes)('%s: each kind the colour the editor gives it', (_, styles) => {
    const colours = jsonTokenColours(styles)
    for (const kind of jsonTokenKinds) expect(colours[kind], kind).toBe(editorColour(styles, jsonTokenTags[kind]))
  })

  it('finds the colours of GitHub light through the more general categories, and leaves the separators alone', () => {
    expect(jsonTokenColours(githubLightStyle ?? [])).toEqual({
      propertyName: '#6f42c1',
      string: '#032f62',
      number: '#005cc5',
      bool: '#e36209',
      // A keyword's colour, and a bracket's.
      null: '#d73a49',
      squareBracket: '#6a737d',
      brace: '#6a737d',
    })
  })

  it("the default themes' colours written out are those of the theme package's styles", () => {
    expect(defaultJsonColours).toEqual({ light: jsonTokenColours(githubLightStyle ?? []), dark: jsonTokenColours(githubDarkStyle ?? []) })
  })
})
