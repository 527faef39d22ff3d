import { describe, expect, it } from 'vitest'
import { EnvironmentScope, IterationData, MergedVariables, VariableScope, replaceVariables, scopeText } from './scopes'

const warnings: string[] = []
const warn = (t: string) => warnings.push(t)

function merged(local: Record<string, string> = { l: 'L' }) {
  const globals = new VariableScope({ g: 'G', shared: 'global', hidden: 'global' }, 'globals', true, warn)
  const collection = new VariableScope({ c: 'C', shared: 'collection' }, 'collection', true, warn)
  const environment = new EnvironmentScope({ e: 'E', shared: 'env', hidden: '' }, 'Local', warn)
  const data = { num: 3, flag: false, obj: { a: 1 }, nil: null, str: 'S' }
  return { globals, collection, environment, view: new MergedVariables(local, data, environment, collection, globals) }
}

describe('VariableScope', () => {
  it.each([
    ['text', 'x', 'x'],
    ['undefined', undefined, ''],
    ['null', null, 'null'],
    ['number', 5, '5'],
    ['boolean', true, 'true'],
    ['object', { a: [1] }, '{"a":[1]}'],
  ])('stores a %s as %j', (_what, value, want) => expect(scopeText(value)).toBe(want))

  it('records sets and unsets, a later one undoing an earlier one of the same name', () => {
    const s = new VariableScope({ a: '1', b: '2' }, 'globals', true, warn)
    s.unset('a')
    s.set('a', 'again')
    s.set('t', 1)
    s.unset('t')
    s.unset('t')
    expect(s.changes).toEqual({ set: { a: 'again' }, unset: ['t'], cleared: false })
    expect(s.toObject()).toEqual({ a: 'again', b: '2' })
  })

  it('clear discards what was recorded before it', () => {
    const s = new VariableScope({ a: '1' }, 'globals', true, warn)
    s.set('x', '1')
    s.clear()
    s.set('only', '1')
    expect(s.changes).toEqual({ set: { only: '1' }, unset: [], cleared: true })
    expect(s.toObject()).toEqual({ only: '1' })
  })

  it('without an active environment keeps changes for the phase, records nothing and warns each time', () => {
    warnings.length = 0
    const env = new EnvironmentScope(null, '', warn)
    env.set('a', '1')
    expect(env.get('a')).toBe('1')
    env.unset('a')
    env.clear()
    expect(env.changes).toEqual({ set: {}, unset: [], cleared: false })
    expect(warnings).toEqual(Array(3).fill('No environment is active, so the change was not saved.'))
  })

  it('has looks at own names only', () => {
    const s = new VariableScope({}, 'globals', true, warn)
    expect([s.has('toString'), s.get('constructor')]).toEqual([false, undefined])
  })
})

describe('the merged view', () => {
  it.each([
    ['l', 'L'],
    ['num', '3'],
    ['flag', 'false'],
    ['obj', '{"a":1}'],
    ['nil', 'null'],
    ['shared', 'env'],
    ['c', 'C'],
    ['g', 'G'],
    ['hidden', ''],
    ['missing', undefined],
  ])('get(%j) is %j', (name, want) => {
    const { view } = merged()
    expect(view.get(name)).toBe(want)
    expect(view.has(name)).toBe(want !== undefined)
  })

  it('sets and unsets local variables only, "undefined" for no value', () => {
    const { view, globals } = merged()
    view.set('g', undefined)
    view.set('o', { b: 2 })
    expect([view.get('g'), globals.get('g'), view.get('o')]).toEqual(['undefined', 'G', '{"b":2}'])
    view.unset('g')
    view.unset('e')
    expect([view.get('g'), view.get('e')]).toEqual(['G', 'E'])
  })

  it('toObject lays globals, collection, environment, data and locals over each other', () => {
    expect(merged().view.toObject()).toEqual({
      g: 'G', c: 'C', e: 'E', shared: 'env', hidden: '', num: '3', flag: 'false', obj: '{"a":1}', nil: 'null', str: 'S', l: 'L',
    })
  })

  it('iterationData gives the row values unchanged and cannot be changed', () => {
    const row = { num: 3, list: [1] }
    const data = new IterationData(row)
    data.unset()
    expect([data.get('num'), data.has('list'), data.get('nope')]).toEqual([3, true, undefined])
    const copy = data.toObject()
    ;(copy.list as number[]).push(2)
    expect(data.toJSON()).toEqual({ num: 3, list: [1] })
  })
})

describe('reference replacement', () => {
  const { view, globals } = merged()
  it.each([
    ['{{g}}-{{ c }}-{{e}}', 'G-C-E'],
    ['{{ missing }} and {{}}', '{{ missing }} and {{}}'],
    ['{{num}}', '3'],
    [null, ''],
    [undefined, ''],
    [42, '42'],
  ])('replaceIn(%j) gives %j', (text, want) => expect(view.replaceIn(text)).toBe(want))

  it('expands values that hold references, five levels deep', () => {
    const lookup = (n: string) => ({ a: '{{b}}', b: '{{c}}', c: '{{d}}', d: '{{e}}', e: '{{f}}', f: '{{g}}', g: 'end' })[n]
    expect(replaceVariables('{{a}}', lookup)).toBe('{{f}}')
    expect(replaceVariables('{{c}}', lookup)).toBe('end')
  })

  it('a scope replaces with its own values only', () => expect(globals.replaceIn('{{g}}{{c}}')).toBe('G{{c}}'))

  it('gives every dynamic reference a fresh value of its kind', () => {
    const out = view.replaceIn(Array(20).fill('{{$randomInt}}').join(' ')).split(' ')
    expect(out.every((n) => /^\d+$/.test(n) && Number(n) <= 1000)).toBe(true)
    expect(new Set(out).size).toBeGreaterThan(1)
    const shapes: Array<[string, RegExp]> = [
      ['$guid', /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/],
      ['$uuid', /^[0-9a-f-]{36}$/],
      ['$randomUUID', /^[0-9a-f-]{36}$/],
      ['$timestamp', /^\d{10}$/],
      ['$timestampMs', /^\d{13}$/],
      ['$isoTimestamp', /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/],
      ['$randomId', /^[0-9a-f]{16}$/],
      ['$randomBoolean', /^(true|false)$/],
      ['$randomAlphaNumeric', /^[a-z0-9]$/],
    ]
    for (const [name, shape] of shapes) expect(view.replaceIn(`{{${name}}}`), name).toMatch(shape)
    const [a, b] = view.replaceIn('{{$randomUUID}} {{$randomUUID}}').split(' ')
    expect(a).not.toBe(b)
  })

  it('a variable of a dynamic name wins over the dynamic value', () => {
    const { view: v } = merged({ $randomUUID: 'mine', $guid: 'also mine' })
    expect(v.replaceIn('{{$randomUUID}} {{$guid}}')).toBe('mine also mine')
  })
})
