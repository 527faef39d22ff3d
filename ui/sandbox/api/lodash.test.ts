import { createRequire } from 'node:module'
import { describe, expect, it } from 'vitest'
import { lodash as standIn } from './lodash'
import { requireModule } from './modules'

const real = createRequire(import.meta.url)('lodash') as typeof standIn

describe('the utility library evaluated on first use', () => {
  it('behaves as the library: called, chained, read, listed, extended; require gives the same value', () => {
    expect(typeof standIn).toBe('function')
    expect(requireModule('lodash')).toBe(standIn)
    expect(standIn.VERSION).toBe(real.VERSION)
    expect(standIn([1, 2, 3]).map((x) => x * 2).value()).toEqual([2, 4, 6])
    expect(standIn.chain([3, 1, 2]).sortBy().head().value()).toBe(1)
    expect(standIn.isEqual({ a: [1] }, { a: [1] })).toBe(true)
    expect(standIn.get({ a: [{ b: 2 }] }, 'a[0].b')).toBe(2)
    expect('chunk' in standIn).toBe(true)
    expect(Object.keys(standIn).sort()).toEqual(Object.keys(real).sort())
    standIn.mixin({ twice: (n: number) => n * 2 } as never)
    expect((standIn as unknown as { twice: (n: number) => number }).twice(4)).toBe(8)
    expect((standIn as unknown as (v: number) => { twice: () => { value: () => number } })(5).twice().value()).toBe(10)
  })
})
