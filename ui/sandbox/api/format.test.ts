import { describe, expect, it } from 'vitest'
import { thrownText, formatLogValue } from './format'

class CustomError extends Error {
  override name = 'CustomError'
}

describe('thrownText', () => {
  it.each([
    [new Error('plain'), 'plain'],
    [Object.assign(new Error('failed'), { name: 'AssertionError' }), 'failed'],
    [new TypeError('x is not a function'), 'TypeError: x is not a function'],
    [new CustomError('mine'), 'CustomError: mine'],
    [{ name: 'Thing', message: 'from an object' }, 'Thing: from an object'],
    ['a text', 'a text'],
    [42, '42'],
    [undefined, 'undefined'],
  ])('%s reads %j', (thrown, want) => expect(thrownText(thrown)).toBe(want))
})

describe('formatLogValue', () => {
  const inner = { a: 1 }
  const cyclic: Record<string, unknown> = { name: 'loop' }
  cyclic.self = cyclic
  it.each([
    ['text', 'as is', 'as is'],
    ['undefined', undefined, 'undefined'],
    ['null', null, 'null'],
    ['number', 1.5, '1.5'],
    ['named function', function named() {}, '[Function named]'],
    ['anonymous function', (() => () => {})(), '[Function anonymous]'],
    ['big integer', 12n, '12n'],
    ['object', { a: [1, 'x'] }, '{\n  "a": [\n    1,\n    "x"\n  ]\n}'],
    ['repeated object', { x: inner, y: inner }, '{\n  "x": {\n    "a": 1\n  },\n  "y": "[Circular]"\n}'],
    ['cycle', cyclic, '{\n  "name": "loop",\n  "self": "[Circular]"\n}'],
    ['map and set', { m: new Map([['k', 1]]), s: new Set([2]) }, '{\n  "m": {\n    "k": 1\n  },\n  "s": [\n    2\n  ]\n}'],
    ['big integer inside', { n: 3n }, '{\n  "n": "3n"\n}'],
    ['symbol', Symbol('s'), 'Symbol(s)'],
  ])('a %s', (_what, value, want) => expect(formatLogValue(value)).toBe(want))

  it('an error by its stack, else by name and message', () => {
    const e = new RangeError('out')
    expect(formatLogValue(e)).toBe(e.stack)
    e.stack = ''
    expect(formatLogValue(e)).toBe('RangeError: out')
  })
})
