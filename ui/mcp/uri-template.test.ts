// Resource template expansion, compared on a table with the two RFC 6570 implementations at
// hand: the MCP SDK's UriTemplate and the url-template package.
import { UriTemplate } from '@modelcontextprotocol/sdk/shared/uriTemplate.js'
import { parseTemplate } from 'url-template'
import { describe, expect, it } from 'vitest'
import { expandUriTemplate, templateMatches, templateVariables } from './uri-template'

type Row = [template: string, values: Record<string, string>, expected: string]

// Both implementations agree on these.
const agreed: Row[] = [
  ['file:///logs/{day}{?level}', { day: '2024 01', level: 'warn' }, 'file:///logs/2024%2001?level=warn'],
  ['demo://resource/dynamic/text/{resourceId}', { resourceId: '3' }, 'demo://resource/dynamic/text/3'],
  ['{+path}/x', { path: '/a b/c' }, '/a%20b/c/x'],
  ['{#frag}', { frag: 'a,b' }, '#a,b'],
  ['x{.ext}', { ext: 'json' }, 'x.json'],
  ['{/seg}', { seg: 'a/b' }, '/a%2Fb'],
  ['{?a,b}', { a: '1' }, '?a=1'],
  ['a{&c}', { c: 'z é' }, 'a&c=z%20%C3%A9'],
  ['s://{x}{?q}', {}, 's://'],
  ['s://h{/p*}{?list*}', { p: 'one', list: 'v' }, 's://h/one?list=v'],
]

// Where the SDK leaves the RFC (";" with an empty value, a ":n" prefix, reserved characters
// in a list of values), url-template decides.
const rfcOnly: Row[] = [
  ['s://{x,y}', { x: 'a', y: 'b&c' }, 's://a,b%26c'],
  ['{;p,q}', { p: '1', q: '' }, ';p=1;q'],
  ['{var:3}', { var: 'abcdef' }, 'abc'],
  ['{?e}', { e: '' }, '?e='],
]

describe('expandUriTemplate', () => {
  it.each(agreed)('%s with %j gives %s, as both references do', (template, values, expected) => {
    expect(new UriTemplate(template).expand(values)).toBe(expected)
    expect(parseTemplate(template).expand(values)).toBe(expected)
    expect(expandUriTemplate(template, values)).toBe(expected)
  })

  it.each(rfcOnly)('%s with %j gives %s, as url-template does', (template, values, expected) => {
    expect(parseTemplate(template).expand(values)).toBe(expected)
    expect(expandUriTemplate(template, values)).toBe(expected)
  })

  it('names each variable once, without operators, explode marks or prefixes', () => {
    expect(templateVariables('file:///{day}/{+path}{?level, day*}{&x:3}')).toEqual(['day', 'path', 'level', 'x'])
  })
})

describe('templateMatches', () => {
  it('takes every expansion of the table for one of its template', () => {
    for (const [template, , expected] of [...agreed, ...rfcOnly]) expect(templateMatches(template, expected), `${template} ${expected}`).toBe(true)
  })

  it.each([
    ['demo://resource/dynamic/text/{resourceId}', 'demo://resource/dynamic/text/', true],
    ['demo://resource/dynamic/text/{resourceId}', 'demo://resource/dynamic/blob/3', false],
    ['demo://resource/dynamic/text/{resourceId}', 'xdemo://resource/dynamic/text/3', false],
    ['file:///logs/{day}.txt', 'file:///logs/1.txt.bak', false],
    // Characters that mean something in a pattern are the template's own text.
    ['a.b/(x)+{id}', 'a.b/(x)+7', true],
    ['a.b/(x)+{id}', 'aXb/(x)+7', false],
  ])('%s and %s: %s', (template, uri, want) => expect(templateMatches(template, uri)).toBe(want))
})
