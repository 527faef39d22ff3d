import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import { prettyBodyText, type BodyKind } from './body'
import { firstPrettyLines, formatSession } from './format-session'

const theme = readFileSync(new URL('./fixtures/min-light.json', import.meta.url), 'utf8')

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
  ])('gives the texts of prettyBodyText for %s with filter %j', (kind, raw, filter) => {
    const session = formatSession(kind, raw)
    for (const indent of [2, 4]) expect(session.format(filter, indent)).toBe(prettyBodyText(kind, raw, filter, indent))
  })
  it('gives the same texts with the tree read beforehand in slices', () => {
    const raw = `{"t":${theme},"more":[${Array(8).fill(theme).join(",")}],"a b":1.50,"e":"\\"q\\"","n":{"x":[]}}`
    const session = formatSession('json', raw)
    expect(session.format('', 2)).toBe(prettyBodyText('json', raw, '', 2))
    let slices = 0
    while (!session.prepare(0)) slices++
    expect(slices).toBeGreaterThan(0)
    for (const filter of ['$..foreground', '$.a b', '$.e', '$.n', '$..*', '$.t.tokenColors[1:3]'])
      expect(session.format(filter, 2), filter).toBe(prettyBodyText('json', raw, filter, 2))
  })
  it('prints the whole document afresh for another indent, whether asked by "$" or no filter', () => {
    const session = formatSession('json', theme)
    for (const [filter, indent] of [['', 2], ['$', 4], ['$.name', 2], ['$', 2], ['', 4]] as const)
      expect(session.format(filter, indent), `${filter} ${indent}`).toBe(prettyBodyText('json', theme, filter, indent))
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
