import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { beautifyJson, compactJson, jsonTokens, printJsonTokens } from './json-indent'

describe('beautifyJson', () => {
  // Real JSON documents: the theme files of the npm package tm-themes 1.12.12 (MIT; each theme
  // under its own licence, listed in the package's NOTICE) and this project's package.json.
  const require = createRequire(import.meta.url)
  const themes = join(require.resolve('tm-themes/themes/dracula.json'), '..')
  const documents = [
    ...['dracula', 'nord', 'github-light', 'min-light'].map((n) => join(themes, `${n}.json`)),
    new URL('../../package.json', import.meta.url).pathname,
  ]

  it.each(documents)('lays out %s as JSON.stringify does, compact and for 2 and 4 spaces', (path) => {
    const text = readFileSync(path, 'utf8')
    expect(compactJson(text)).toBe(JSON.stringify(JSON.parse(text)))
    for (const indent of [2, 4]) {
      const pretty = beautifyJson(text, indent)!
      expect(pretty).toBe(JSON.stringify(JSON.parse(text), null, indent))
      expect(beautifyJson(JSON.stringify(JSON.parse(text)), indent)).toBe(pretty)
    }
  })

  it('keeps numbers, strings and repeated keys as written', () => {
    const text = '{"id":12345678901234567890,"n":1.50e3,"s":"caf\\u00e9 \\/ \\"q\\"","k":1,"k":2,"e":{},"a":[ ],"x":[{}]}'
    expect(beautifyJson(text)).toBe(
      '{\n  "id": 12345678901234567890,\n  "n": 1.50e3,\n  "s": "caf\\u00e9 \\/ \\"q\\"",\n  "k": 1,\n  "k": 2,\n  "e": {},\n  "a": [],\n  "x": [\n    {}\n  ]\n}',
    )
    expect(JSON.stringify(JSON.parse(text))).toContain('12345678901234567000') // what printing again would show
  })

  it.each(['', '{', '{"a":1,}', "{'a':1}", '{{x}}', 'NaN'])('gives null for %j', (text) => {
    expect(beautifyJson(text)).toBeNull()
  })

  it('gives null when the layout would be longer than the length allowed', () => {
    const text = '[[{"a":[1,2]}],{}]'
    const pretty = JSON.stringify(JSON.parse(text), null, 2)
    expect(beautifyJson(text, 2, pretty.length)).toBe(pretty)
    expect(beautifyJson(text, 2, pretty.length - 1)).toBeNull()
    expect(beautifyJson(text, 4, pretty.length)).toBeNull()
    // Printing stops at the limit: deep nesting is not laid out whole first.
    const deep = `${'['.repeat(20000)}${']'.repeat(20000)}`
    expect(beautifyJson(deep, 2, 1000)).toBeNull()
    expect(printJsonTokens(jsonTokens(deep), 2, undefined, 1000).length).toBeLessThan(1000 + 20000 * 2)
  })

  it('prints a lone value unchanged', () => {
    expect(beautifyJson(' "text" ')).toBe('"text"')
    expect(beautifyJson('-0.0')).toBe('-0.0')
  })
})
