import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import { prettyBody, prettyBodyText, type BodyKind, type PrettyBody } from './body'
import { arrivingStartText, firstPrettyLines, formatSession } from './format-session'

const theme = readFileSync(new URL('./fixtures/min-light.json', import.meta.url), 'utf8')
// 30,000 levels, each an object with a member before the next level.
const deepJson = Array.from({ length: 30000 }, (_, i) => `{"level":${i},"next":`).join('') + 'null' + '}'.repeat(30000)

/** The text and note of an answer (markup's comes in pieces too, joined for its text). */
const shown = ({ text, note }: PrettyBody): PrettyBody => (note === undefined ? { text } : { text, note })

describe('formatSession', () => {
  it.each<[BodyKind, string, string]>([
    ['json', theme, ''],
    ['json', theme, '$'],
    ['json', theme, ' $ '],
    ['json', theme, '$..foreground'],
    ['json', theme, '$.tokenColors[-1]'],
    ['json', theme, '$.tokenColors[?(@.x)]'],
    ['json', '{"a": 1.50, "a": 2', '$.a'],
    ['json', '{"a": 1.50, "a": 2', ''],
    ['xml', '<r><a/><b>t</b></r>', ''],
    ['text', '{"a":1}', ''],
  ])('gives the texts and notes of prettyBody for %s with filter %j', (kind, raw, filter) => {
    const session = formatSession(kind, raw)
    for (const indent of [2, 4]) expect(shown(session.format(filter, indent))).toEqual(prettyBody(kind, raw, filter, indent))
  })
  // Nested too deeply to lay out: the text as received, a filter's values as written.
  it.each<[string, BodyKind, string, string]>([
    ['JSON 30,000 deep', 'json', deepJson, ''],
    ['the same by "$"', 'json', deepJson, '$'],
    ['a value nested as deep', 'json', deepJson, '$.next'],
    ['a number inside it', 'json', deepJson, '$.next.next.level'],
    ['a number from every level', 'json', deepJson, '$..level'],
    ['two values nested as deep', 'json', `[${deepJson},${deepJson}]`, '$[*].next'],
    ['HTML never closing its elements', 'html', '<!doctype html>' + '<div><span>x</span>'.repeat(30000), ''],
    ['XML never closing its elements', 'xml', '<r>' + '<a>'.repeat(30000), ''],
  ])('gives the texts and notes of prettyBody for %s, filter %j', (_, kind, raw, filter) => {
    const session = formatSession(kind, raw)
    for (const indent of [2, 4]) expect(shown(session.format(filter, indent))).toEqual(prettyBody(kind, raw, filter, indent))
  })
  it('gives the same texts with the tree read beforehand in slices', () => {
    const raw = `{"t":${theme},"more":[${Array(8).fill(theme).join(",")}],"a b":1.50,"e":"\\"q\\"","n":{"x":[]}}`
    const session = formatSession('json', raw)
    expect(session.format('', 2)).toEqual(prettyBody('json', raw, '', 2))
    let slices = 0
    while (!session.prepare(0)) slices++
    expect(slices).toBeGreaterThan(0)
    for (const filter of ['$..foreground', '$.a b', '$.e', '$.n', '$..*', '$.t.tokenColors[1:3]'])
      expect(session.format(filter, 2), filter).toEqual(prettyBody('json', raw, filter, 2))
  })
  it('reads no tree ahead for a body past its bound, and gives the same texts once a filter reads it', () => {
    const raw = `{"t":${theme},"more":[${Array(8).fill(theme).join(',')}],"a b":1.50,"e":"\\"q\\"","n":{"x":[]},"n":{"y":1}}`
    const lazy = formatSession('json', raw, raw.length - 1)
    const ahead = formatSession('json', raw, raw.length)
    expect(lazy.prepare(1000)).toBe(true)
    while (!ahead.prepare(0));
    for (const filter of ['', '$..foreground', '$.a b', '$.e', '$.n', '$..*', '$.t.tokenColors[1:3]', '$', '$[', '$.nothing'])
      for (const indent of [2, 4]) {
        const want = prettyBody('json', raw, filter, indent)
        expect(lazy.format(filter, indent), filter).toEqual(want)
        expect(ahead.format(filter, indent), filter).toEqual(want)
      }
  })
  it('prints the whole document afresh for another indent, whether asked by "$" or no filter', () => {
    const session = formatSession('json', theme)
    for (const [filter, indent] of [['', 2], ['$', 4], ['$.name', 2], ['$', 2], ['', 4]] as const)
      expect(session.format(filter, indent), `${filter} ${indent}`).toEqual(prettyBody('json', theme, filter, indent))
  })
})

describe('firstPrettyLines', () => {
  it('is the start of the finished pretty text, ending at a whole line', () => {
    const whole = prettyBodyText('json', theme, '', 2)
    for (const max of [1, 100, 1000, 5000]) {
      const first = firstPrettyLines(theme, 2, max)
      expect(whole.startsWith(first), `max ${max}`).toBe(true)
      expect(first === '' || whole[first.length] === '\n').toBe(true)
    }
  })
  it('cut anywhere, after an empty pair or inside a string, is the start of the whole', () => {
    const text = '{"a":{},"b":[],"c":[{}, []],"d":"x,y"}'
    const whole = prettyBodyText('json', text, '', 2)
    for (let max = 1; max <= text.length; max++) {
      const first = firstPrettyLines(text, 2, max)
      expect(whole.startsWith(first), `max ${max}: ${first}`).toBe(true)
      expect(first === '' || whole[first.length] === '\n', `max ${max}: ${first}`).toBe(true)
    }
  })
  it('keeps numbers as written and leaves out the line it cannot know is whole', () => {
    expect(firstPrettyLines('{"id":12345678901234567891,"p":1.50,"q":[1,2]}', 2)).toBe('{\n  "id": 12345678901234567891,\n  "p": 1.50,\n  "q": [\n    1,\n    2')
  })
})

describe('arrivingStartText', () => {
  // Bodies whose start may end anywhere: inside numbers, literals, keys, strings with escapes
  // (a backslash cut from what it escapes, a \u cut inside its digits), surrogate pairs, empty
  // pairs, deep nesting.
  const deep = '['.repeat(40) + '{"k":[1,{}]}' + ']'.repeat(40)
  const odd = `{"n":-12.5e+3,"t":true,"f":false,"z":null,"s":"a\\"b\\\\c\\u00e9\\ud83d\\ude00\\/\\n","e":{},"a":[],` +
    `"ü ключ":"日本 😀","list":[1,[2,[3,{"x":"}]"}]],"{[,:]"],"deep":${deep}}`
  const lines = (text: string) => text.split('\n')

  it.each([
    ['odd tokens', odd],
    ['deep nesting', deep],
    ['an array of records', JSON.stringify(Array.from({ length: 30 }, (_, i) => ({ id: i, name: `item "${i}"`, v: i * 1.5 })))],
  ])('shows first lines of %s that the whole pretty text begins with, wherever the start ends', (_name, body) => {
    for (const indent of [2, 4]) {
      const whole = lines(prettyBodyText('json', body, '', indent))
      for (let cut = 0; cut <= body.length; cut++) {
        const shown = arrivingStartText('json', body.slice(0, cut), '', indent, true)
        if (shown === '') continue
        expect(whole.slice(0, lines(shown).length), `cut at ${cut}`).toEqual(lines(shown))
      }
      // The whole body as its own start: the first lines today's viewer shows.
      expect(arrivingStartText('json', body, '', indent, true)).toBe(firstPrettyLines(body, indent))
    }
  })

  it('shows the same first lines as the whole body does first, and more lines as more has come', () => {
    const body = JSON.stringify(Array.from({ length: 5000 }, (_, i) => ({ id: i, note: 'lorem\\ipsum "dolor"' })))
    const start = body.slice(0, 65536)
    expect(arrivingStartText('json', start, '', 2, true)).toBe(firstPrettyLines(body, 2))
    expect(lines(arrivingStartText('json', body.slice(0, 4000), '', 2, true)).length).toBeGreaterThan(
      lines(arrivingStartText('json', body.slice(0, 1000), '', 2, true)).length,
    )
  })

  it('shows invalid JSON as its first pretty lines, as the whole body shows until it is found invalid', () => {
    const body = '[{"a":1},{"b":2},{"c":3}, oops'
    expect(arrivingStartText('json', body.slice(0, 20), '', 2, true)).toBe(firstPrettyLines(body.slice(0, 20), 2))
    expect(arrivingStartText('json', body.slice(0, 20), '', 2, true)).toBe('[\n  {\n    "a": 1\n  },\n  {\n    "b": 2\n  },\n  {')
    // Once whole it is shown raw.
    expect(prettyBodyText('json', body, '', 2)).toBe(body)
  })

  it('shows text and raw bodies to the last line break of the start, and nothing for a filter or markup', () => {
    const text = 'one\ntwo\nthr'
    expect(arrivingStartText('text', text, '', 2, true)).toBe('one\ntwo')
    expect(arrivingStartText('json', '{"a":\n1,', '', 2, false)).toBe('{"a":')
    expect(arrivingStartText('json', '[1,2', '', 2, false)).toBe('[1,2')
    expect(arrivingStartText('json', '[1,2,3', '$[0]', 2, true)).toBe('')
    expect(arrivingStartText('xml', '<a>\n<b>', '', 2, true)).toBe('')
    expect(arrivingStartText('html', '<p>\n<b>', '', 2, true)).toBe('')
  })
})
