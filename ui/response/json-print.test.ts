import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import { jsonTokens, printJsonTokens } from './beautify'
import { isJsonText, printedJsonLength, printJson, printJsonWithin } from './json-print'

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

describe('printJson on texts longer than its buffer', () => {
  // The text is made in chunks of 64 Ki codes: ASCII chunks and others are turned into strings
  // each their own way, and a pair of surrogates may fall across two chunks.
  const records = (n: number, note: (i: number) => string) =>
    JSON.stringify(Array.from({ length: n }, (_, i) => ({ id: i, name: `item ${i}`, note: note(i), v: i * 1.5, t: [true, null] })))
  it.each<[string, string, number[]]>([
    ['all ASCII', records(3000, () => 'lorem ipsum "dolor" \\ sit'), [0, 2]],
    ['ASCII with a chunk of others now and then', records(3000, (i) => (i % 700 === 0 ? 'é 日本 😀' : 'lorem')), [0, 2]],
    ['no ASCII chunk at all', records(3000, () => '😀😀😀 ключ'), [0, 2]],
    ['nested far deeper than the buffer is long', '['.repeat(40000) + '"😀"' + ']'.repeat(40000), [0]],
    // The blanks of one line break longer than the buffer.
    ['one line break with more blanks than the buffer holds', '['.repeat(70) + '1' + ']'.repeat(70), [1000]],
  ])('%s: the same text as the token printer', (_, text, indents) => {
    for (const indent of indents) {
      const printed = printJson(text, indent)
      expect(printed === printJsonTokens(jsonTokens(text), indent)).toBe(true)
      expect(printedJsonLength(text, indent)).toBe(printed.length)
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

describe('isJsonText', () => {
  const parses = (text: string) => {
    try {
      JSON.parse(text)
      return true
    } catch {
      return false
    }
  }
  it.each([
    '', ' ', '1', '-0', '-0.5e+10', '1E-2', '01', '1.', '.5', '-', '+1', '1e', '1e+', '0x1', 'NaN', 'Infinity',
    'true', 'false', 'null', 'tru', 'nul', 'truex', 'True', ' null ', 'null null',
    '""', '"a\\"b"', '"\\u00e9\\n\\/"', '"\\u00g0"', '"\\u12"', '"\\x41"', '"\\\'"', '"tab\there"', '"a', '"\\"', '"\ud800"',
    '[]', '[ ]', '[1,]', '[,1]', '[1 2]', '[1,2', '[[]]]', '{}', '{ }', '{"a":1}', '{"a" : [1, {"b": null}] }', '{"a"}', '{"a":}',
    '{"a":1,}', '{a:1}', "{'a':1}", '{"a":1 "b":2}', '{"a":1}}', '[1]x', '\ufeff[1]', '[1]\u00a0', '\t\r\n[1]\n', '\f[1]',
    '{"__proto__":1,"a":{"a":{}}}', '['.repeat(10) + ']'.repeat(10), '['.repeat(10) + ']'.repeat(9),
  ])('%j: what JSON.parse says', (text) => {
    expect(isJsonText(text)).toBe(parses(text))
  })
  it('agrees with JSON.parse on a real document and thousands of changes to it', () => {
    expect(isJsonText(theme)).toBe(true)
    const marks = ['"', '\\', ',', ':', '{', '}', '[', ']', ' ', '\n', '0', '-', 'e', '.', 'u', 't', 'x', '\u0001']
    let seed = 7
    const random = (n: number) => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0), (seed >>> 8) % n)
    let both = 0
    for (let round = 0; round < 4000; round++) {
      const at = random(theme.length)
      // A character dropped, put in, or put in place of another.
      const changed = random(3) === 0 ? theme.slice(0, at) + theme.slice(at + 1) : theme.slice(0, at) + marks[random(marks.length)] + theme.slice(at + random(2))
      const want = parses(changed)
      if (isJsonText(changed) !== want) throw new Error(`differs on a change at ${at}: ${JSON.stringify(changed.slice(Math.max(0, at - 20), at + 20))}`)
      if (want) both++
    }
    // Some changes leave it JSON (a blank, a digit), most do not.
    expect(both).toBeGreaterThan(0)
    expect(both).toBeLessThan(4000)
  })
})
