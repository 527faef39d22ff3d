import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import { jsonTokens, printJsonTokens } from './beautify'
import { printedJsonLength, printJson, printJsonWithin } from './json-print'

const theme = readFileSync(new URL('./fixtures/min-light.json', import.meta.url), 'utf8')

describe('printJson', () => {
  it.each<[string, string]>([
    ['a real document, as sent (blanks, nesting)', theme],
    ['numbers as written', '{"id": 12345678901234567891, "p": 1.50, "e": -1E+2, "z": -0.0}'],
    ['strings with escapes, quotes and brackets inside', '["a\\\\", "b\\"]", "c\\\\\\"{", "\\u00e9,:", "", "😀"]'],
    ['empty containers, also with blanks inside', '{"a": { }, "b": [\n], "c": [[], {}], "d": [ [ ] ]}'],
    ['a scalar by itself', '  "just a string"  '],
    ['literals', '[true,false,null]'],
    ['blanks of every kind between tokens', '{\r\n\t"a"\t:\r\n [ 1 ,\t2 ] }'],
  ])('%s: the same text as the token printer, of the length counted', (_, text) => {
    for (const indent of [0, 2, 4]) {
      expect(printJson(text, indent)).toBe(printJsonTokens(jsonTokens(text), indent))
      expect(printedJsonLength(text, indent)).toBe(printJson(text, indent).length)
    }
  })
})

describe('printJsonWithin', () => {
  it('is printJson up to its longest length, and null past it', () => {
    for (const text of [theme, '{"a": [1, {"b": []}], "c": "x,y"}', '"s"', '[[[[[[1]]]]]]']) {
      const whole = printJson(text, 2)
      expect(printJsonWithin(text, 2, whole.length)).toBe(whole)
      expect(printJsonWithin(text, 2, whole.length - 1)).toBeNull()
    }
  })
  it('stops early on a text nested far deeper than its length can lay out', () => {
    const deep = '['.repeat(100000) + ']'.repeat(100000)
    // Whole, its lines would hold ten billion spaces.
    expect(printJsonWithin(deep, 2, 4 * deep.length)).toBeNull()
  })
})
