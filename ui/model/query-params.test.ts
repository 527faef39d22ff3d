import { describe, expect, it } from 'vitest'
import { newRow } from './factories'
import { buildQuery, decodeQueryPart, encodeQueryPart, paramsFromUrl, parseQuery, splitUrl, urlWithParams } from './query-params'

describe('URL and query text', () => {
  it.each([
    ['a?b=1#c?d', { base: 'a', query: 'b=1', hash: '#c?d' }],
    ['{{base}}/p', { base: '{{base}}/p', query: '', hash: '' }],
    ['/p?', { base: '/p', query: '', hash: '' }],
    ['/p#x', { base: '/p', query: '', hash: '#x' }],
  ])('splitUrl(%j)', (url, want) => expect(splitUrl(url)).toEqual(want))

  it.each([
    ['a+b%20c', 'a b c'],
    ['%E0%A4%A', '%E0%A4%A'],
    ['100%+sure', '100%+sure'],
  ])('decodeQueryPart(%j) is %j', (text, want) => expect(decodeQueryPart(text)).toBe(want))

  it('parseQuery drops empty pieces and splits at the first "="', () => {
    expect(parseQuery('a=1&&b&c=x=y&=v')).toEqual([
      { key: 'a', value: '1' },
      { key: 'b', value: '' },
      { key: 'c', value: 'x=y' },
      { key: '', value: 'v' },
    ])
  })

  it.each([
    ['a b/{{x y}}', 'a%20b/{{x y}}'],
    ['u@h:8,1&=?#', 'u@h:8,1%26%3D%3F%23'],
    ['{{a}}{{b}}é', '{{a}}{{b}}%C3%A9'],
    ['{{}}', '{{}}'],
    ['lone \uD800', 'lone%20%EF%BF%BD'],
  ])('encodeQueryPart(%j) is %j', (text, want) => expect(encodeQueryPart(text)).toBe(want))

  it('buildQuery writes enabled rows with a key, a key alone for an empty value', () => {
    const rows = [newRow('q', ''), newRow('x', '1', false), newRow('', 'lost'), newRow(' ', 's'), newRow('a b', 'c&d')]
    expect(buildQuery(rows)).toBe('q&%20=s&a%20b=c%26d')
  })
})

describe('params and URL in step', () => {
  it('paramsFromUrl updates enabled rows in order, drops the rest, keeps disabled rows last', () => {
    const first = { ...newRow('a', '1'), description: 'kept' }
    const off = newRow('off', '0', false)
    const second = newRow('b', '2')
    const rows = paramsFromUrl('/p?z=9#frag', [first, off, second])
    expect(rows).toEqual([{ ...first, key: 'z', value: '9' }, off])
  })

  it('paramsFromUrl adds new enabled rows for extra pairs', () => {
    const rows = paramsFromUrl('/p?a=1&b=two%20words', [])
    expect(rows.map((r) => [r.key, r.value, r.enabled])).toEqual([
      ['a', '1', true],
      ['b', 'two words', true],
    ])
    expect(rows[0].id).not.toBe(rows[1].id)
  })

  it('urlWithParams rebuilds the query and keeps base and fragment', () => {
    expect(urlWithParams('/p?x=1#top', [newRow('x', '1', false)])).toBe('/p#top')
    expect(urlWithParams('{{base}}/p?old#top', [newRow('q', '{{term}}'), newRow('n', 'a/b')])).toBe('{{base}}/p?q={{term}}&n=a/b#top')
  })
})
