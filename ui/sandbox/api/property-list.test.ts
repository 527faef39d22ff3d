import { describe, expect, it } from 'vitest'
import { PropertyList, normaliseItem } from './property-list'

const headers = () =>
  new PropertyList(
    [
      { key: 'Accept', value: 'text/plain' },
      { key: 'X-Dup', value: 'one' },
      { key: 'x-dup', value: 'two' },
      { key: 'X-Off', value: 'hidden', disabled: true },
    ],
    true,
  )

describe('PropertyList', () => {
  it.each([
    ['a text with a value', ['X-A', 5], { key: 'X-A', value: '5' }],
    ['a text with a colon', [' X-A : b: c '], { key: 'X-A', value: 'b: c' }],
    ['a text whose only colon comes first', [':path'], { key: ':path', value: '' }],
    ['a text without a colon', ['X-A'], { key: 'X-A', value: '' }],
    ['an object', [{ key: 'k', value: 1, disabled: 1 }], { key: 'k', value: '1', disabled: true }],
    ['an object named by name', [{ name: 'n', value: null }], { key: 'n', value: '' }],
    ['an object without a name', [{}], { key: '', value: '' }],
  ])('normalises %s', (_what, args, want) => expect(normaliseItem(...(args as [unknown, unknown]))).toEqual(want))

  it('get takes the last enabled item of a name, one the first, ignoring letter case for headers', () => {
    const list = headers()
    expect(list.get('X-DUP')).toBe('two')
    expect(list.one('x-dup')).toEqual({ key: 'X-Dup', value: 'one' })
    expect(list.get('X-Off')).toBeUndefined()
    expect(list.one('nope')).toBeUndefined()
  })

  it('compares names exactly unless it is a header list', () => {
    const query = new PropertyList([{ key: 'Page', value: '1' }])
    expect(query.get('page')).toBeUndefined()
    expect(query.has('Page')).toBe(true)
    expect(query.has('page')).toBe(false)
  })

  it.each([
    [['accept'], true],
    [['accept', 'text/plain'], true],
    [['accept', 'text/html'], false],
    [[{ key: 'X-DUP', value: 'one' }], true],
    [[{ key: 'X-DUP' }], true],
    [['X-Off'], false],
  ])('has %j gives %s', (args, want) => expect(headers().has(...(args as [unknown]))).toBe(want))

  it('upsert gives the first row of a name, disabled or not, the new value and enables it', () => {
    const list = headers()
    list.upsert({ key: 'x-off', value: 'shown' })
    expect(list.all().filter((i) => i.key === 'X-Off')).toEqual([{ key: 'X-Off', value: 'shown' }])
    list.upsert('X-DUP', 'three')
    expect(list.all().map((i) => i.value)).toEqual(['text/plain', 'three', 'two', 'shown'])
    list.upsert('X-New: 1')
    expect(list.count()).toBe(5)
    expect(list.get('x-new')).toBe('1')
  })

  it('remove takes a name, an object or a test, disabled items included', () => {
    const list = headers()
    list.remove('x-dup')
    expect(list.count()).toBe(2)
    list.remove({ key: 'x-off' })
    expect(list.all()).toEqual([{ key: 'Accept', value: 'text/plain' }])
    list.add('A', 'x')
    list.remove((i: { value: string }) => i.value === 'x')
    expect(list.count()).toBe(1)
  })

  it('add, append, populate and repopulate normalise what they store', () => {
    const list = new PropertyList()
    list.add('a: 1')
    list.append({ key: 'b', value: 2 })
    list.populate(['c', { name: 'd', value: 'x', disabled: true }])
    expect(list.all()).toEqual([
      { key: 'a', value: '1' },
      { key: 'b', value: '2' },
      { key: 'c', value: '' },
      { key: 'd', value: 'x', disabled: true },
    ])
    list.repopulate(['e=1'])
    expect(list.all()).toEqual([{ key: 'e=1', value: '' }])
    list.clear()
    expect(list.count()).toBe(0)
  })

  it('toObject keeps enabled items unless told, later items winning', () => {
    expect(headers().toObject()).toEqual({ Accept: 'text/plain', 'X-Dup': 'one', 'x-dup': 'two' })
    expect(headers().toObject(false)).toHaveProperty('X-Off', 'hidden')
  })

  it('reads like an array and writes as text lines of the enabled items', () => {
    const list = headers()
    expect(list.idx(1)).toEqual({ key: 'X-Dup', value: 'one' })
    expect(list.map((i) => i.key)).toEqual(['Accept', 'X-Dup', 'x-dup', 'X-Off'])
    expect(list.filter((i) => i.disabled).length).toBe(1)
    expect(list.find((i) => i.value === 'two')?.key).toBe('x-dup')
    expect(list.reduce((n, i) => n + i.value.length, 0)).toBe(22)
    const seen: string[] = []
    list.each((i) => seen.push(i.key))
    expect(seen).toHaveLength(4)
    expect(String(list)).toBe('Accept: text/plain\nX-Dup: one\nx-dup: two')
    expect(JSON.parse(JSON.stringify(list))).toEqual(list.all())
  })

  it('hands out copies, so changing an item from all() changes nothing', () => {
    const list = headers()
    list.all()[0].value = 'changed'
    expect(list.get('accept')).toBe('text/plain')
  })
})
