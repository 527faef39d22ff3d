import { describe, expect, it } from 'vitest'
import type { Example } from '../../model/records'
import { deleteExample, exampleAfterClick, exampleBodySize, exampleStatusLabel, renameExample } from './rules'

const example = (id: string, name: string, extra: Partial<Example> = {}): Example => ({
  id, name, status: 200, statusText: 'OK', headers: [], body: '', contentType: '', savedAt: 0, ...extra,
})
const list = [example('a', 'First'), example('b', 'Second'), example('c', 'Third')]

describe('the examples panel', () => {
  it.each([
    [200, '200'],
    [404, '404'],
    [0, '—'],
    [undefined, '—'],
    [null, '—'],
  ])('shows status %j as %j', (status, want) => expect(exampleStatusLabel(status)).toBe(want))

  it.each([
    ['', '0 B'],
    ['€€', '6 B'],
    ['ab', '2 B'],
    ['😀', '4 B'],
    ['x'.repeat(2048), '2.00 KB'],
  ])('sizes the body %j as %j (UTF-8 bytes)', (body, want) => expect(exampleBodySize(body)).toBe(want))

  it('chooses a row, and goes back to the live response from the chosen one', () => {
    expect(exampleAfterClick('a', null)).toBe('a')
    expect(exampleAfterClick('a', 'b')).toBe('a')
    expect(exampleAfterClick('a', 'a')).toBeNull()
  })

  it.each([
    ['  Renamed  ', 'Renamed'],
    ['Tab\tinside ', 'Tab\tinside'],
    ['   ', null],
    ['', null],
    [' Second ', null],
  ])('renaming the second to %j gives %j', (text, want) => {
    const next = renameExample(list, 'b', text)
    if (want === null) return expect(next).toBeNull()
    expect(next!.map((e) => e.name)).toEqual(['First', want, 'Third'])
    // The others keep their identity, and the list itself is new.
    expect(next![0]).toBe(list[0])
    expect(list[1].name).toBe('Second')
  })

  it('does not rename an example that is no longer there', () => expect(renameExample(list, 'gone', 'X')).toBeNull())

  it('goes back to the live response before removing the chosen example', () => {
    const calls: unknown[] = []
    const record = { onSelect: (id: string | null) => calls.push(['select', id]), onChange: (l: Example[]) => calls.push(['change', l.map((e) => e.id)]) }
    deleteExample(list, 'b', 'b', record)
    expect(calls).toEqual([['select', null], ['change', ['a', 'c']]])

    calls.length = 0
    deleteExample(list, 'c', 'a', record)
    deleteExample(list, 'a', null, record)
    expect(calls).toEqual([['change', ['a', 'b']], ['change', ['b', 'c']]])
  })
})
