import { readFileSync } from 'node:fs'
import { JSONPath } from 'jsonpath-plus'
import { describe, expect, it } from 'vitest'
import { beautifyJson } from './beautify'
import { evalJsonPath, parseJsonPath } from './json-path'
import { printValues, readJsonSource, sourceOf, type JsonSource } from './json-source'

const doc = JSON.stringify({
  items: [
    { id: 1, name: 'one', tags: ['a', 'b'] },
    { id: 2, name: 'two', nested: { id: 20 } },
    { id: 3, name: 'three' },
  ],
  'a b': 'spaced',
  'x.y': 'dotted',
  meta: { count: 3, empty: {}, list: [] },
})

const read = (text: string): JsonSource => {
  const source = readJsonSource(text)
  if (!source) throw new Error(`not JSON: ${text}`)
  return source
}

/** The selected values, each read back from its own source text. */
function select(text: string, filter: string): unknown[] {
  const source = read(text)
  const result = evalJsonPath(source.root, filter)
  if ('error' in result) throw new Error(result.error)
  return result.values.map((v) => JSON.parse(sourceOf(source, v)))
}

describe('evalJsonPath', () => {
  // Our filter, and the same selection written for jsonpath-plus where its syntax differs
  // (it reads a negative index only as a slice).
  it.each([
    ['$', '$'],
    ['$.items', '$.items'],
    ['$.items[0].name', '$.items[0].name'],
    ['items[0]', '$.items[0]'],
    ['$..id', '$..id'],
    ['$..name', '$..name'],
    ['$.items[*].name', '$.items[*].name'],
    ['$.items.*.id', '$.items.*.id'],
    ['$.meta.*', '$.meta.*'],
    ['$.items[1:3]', '$.items[1:3]'],
    ['$.items[:2]', '$.items[:2]'],
    ['$.items[1:]', '$.items[1:]'],
    ['$.items[-2:]', '$.items[-2:]'],
    ['$.items[-1]', '$.items[-1:]'],
    ['$.items[ 2 ]', '$.items[2]'],
    ["$['a b']", "$['a b']"],
    ['$["x.y"]', "$['x.y']"],
    ['$.items[7]', '$.items[7]'],
    ['$.missing', '$.missing'],
    ['$.constructor', '$.constructor'],
    ['$.items[0].tags[*]', '$.items[0].tags[*]'],
  ])('%s selects what jsonpath-plus selects for %s', (ours, theirs) => {
    const expected = JSONPath({ path: theirs, json: JSON.parse(doc), wrap: true }) as unknown[]
    expect(select(doc, ours)).toEqual(expected)
  })

  it('lists every descendant depth first for ..*, the same set jsonpath-plus finds', () => {
    const ours = select(doc, '$..*')
    const theirs = JSONPath({ path: '$..*', json: JSON.parse(doc), wrap: true }) as unknown[]
    const key = (v: unknown) => JSON.stringify(v)
    expect(ours.map(key).sort()).toEqual(theirs.map(key).sort())
    // Depth first, each value before what it holds.
    expect(ours.slice(0, 3)).toEqual([JSON.parse(doc).items, JSON.parse(doc).items[0], 1])
  })

  it('agrees with jsonpath-plus on a real document', () => {
    const text = readFileSync(new URL('./fixtures/min-light.json', import.meta.url), 'utf8')
    const json = JSON.parse(text)
    for (const path of ['$..foreground', '$.tokenColors[*].scope', '$.tokenColors[2:5]', '$..settings.fontStyle', '$.colors.*'])
      expect(select(text, path), path).toEqual(JSONPath({ path, json, wrap: true }))
  })

  it('reaches only own members', () => {
    for (const filter of ['$.constructor', '$.__proto__', '$.toString', '$.items.length', '$..constructor', '$.meta.hasOwnProperty'])
      expect(select(doc, filter), filter).toEqual([])
    expect(select('{"constructor": 1, "__proto__": {"x": 2}}', '$.__proto__.x')).toEqual([2])
    expect(select('{"constructor": 1}', '$.constructor')).toEqual([1])
  })

  it('takes a member name with blanks after a dot', () => {
    expect(select(doc, '$.a b')).toEqual(['spaced'])
  })

  it('sees the last of repeated names, as JSON.parse does', () => {
    expect(select('{"a": 1, "b": 2, "a": 3}', '$.a')).toEqual([3])
    expect(select('{"a": 1, "b": 2, "a": 3}', '$.*')).toEqual([3, 2])
  })

  it.each([
    ['a few members', '{"a": 1, "b": {"a": 5}, "a": 3, "c": 4}'],
    ['many members, repeated after the eighth', `{${Array.from({ length: 12 }, (_, i) => `"m${i}": ${i}`).join(', ')}, "m2": "again", "m11": "last"}`],
    ['many members, the first repeated at once', `{"m0": 0, "m0": 1, ${Array.from({ length: 12 }, (_, i) => `"n${i}": ${i}`).join(', ')}}`],
    ['an escaped name the same as a plain one', '{"\\u0061": 1, "b": 2, "a": 3}'],
    ['names repeated only across objects', `[${Array.from({ length: 10 }, (_, i) => `{"id": ${i}, "v": {"id": ${-i}}}`).join(', ')}]`],
  ])('reads %s as JSON.parse does, by name, wildcard and descent', (_, text) => {
    const parsed = JSON.parse(text)
    const values = (v: unknown): unknown[] => (v !== null && typeof v === 'object' ? Object.values(v) : [])
    expect(select(text, '$.*')).toEqual(values(parsed))
    for (const name of Object.keys(Array.isArray(parsed) ? parsed[0] : parsed)) expect(select(text, `$['${name}']`)).toEqual(Array.isArray(parsed) ? [] : [parsed[name]])
    const descent: unknown[] = []
    const walk = (v: unknown) => values(v).forEach((child) => (descent.push(child), walk(child)))
    walk(parsed)
    expect(select(text, '$..*')).toEqual(descent)
  })

  it('finds a member by descent through the list of objects, or the members by name, exactly the values the walk finds', () => {
    const theme = readFileSync(new URL('./fixtures/min-light.json', import.meta.url), 'utf8')
    const nested = `{"id":0,"a":[{"id":1,"b":{"id":2,"c":[[{"id":3}],{"x":{"id":{"id":4}}}]}},[],{}],"id2":{"id":5}}`
    // Members read after the objects nested beside them: read out of the order of their objects.
    const after = `{"a":{"b":{"id":3,"c":{"id":4}},"id":2},"d":[{"e":{"id":6},"id":5}],"id":1}`
    for (const [text, filters] of [
      [theme, ['$..foreground', '$..settings', '$.tokenColors..fontStyle', '$.tokenColors[3:9]..scope', '$..name', '$.colors..x', '$..nothing']],
      [nested, ['$..id', '$.a..id', '$.a[0].b..id', '$..id..id', '$.a[*]..id', '$..c..id', '$.id..id', '$.a[1]..id']],
      [after, ['$..id', '$.a..id', '$.a.b..id', '$.d..id', '$.d[0].e..id', '$..c..id', '$..id..id']],
    ] as const) {
      const source = read(text)
      expect(source.objects?.length, text.slice(0, 20)).toBeGreaterThan(0)
      for (const filter of filters) {
        const walked = evalJsonPath(source.root, filter)
        if (!('values' in walked)) throw new Error(walked.error)
        for (const [how, found] of [
          ['listed', evalJsonPath(source.root, filter, source.objects)],
          ['named', evalJsonPath(source.root, filter, source.objects, source.named)],
        ] as const) {
          // The same nodes, in the same order.
          expect('values' in found && found.values.length, `${how} ${filter}`).toBe(walked.values.length)
          expect('values' in found && found.values.every((v, i) => v === walked.values[i]), `${how} ${filter}`).toBe(true)
        }
      }
    }
    expect(select(after, '$..id')).toEqual([1, 2, 3, 4, 5, 6])
    // A repeated name hides values from the walk: no list then, and the walk decides.
    expect(read('{"a": {"id": 1}, "a": {"id": 2}}').objects).toBeNull()
    expect(select('{"a": {"id": 1}, "a": {"id": 2}}', '$..id')).toEqual([2])
  })
})

describe('parseJsonPath', () => {
  it.each([
    ['$.items[?(@.x)]', 'Unsupported selector [?(@.x)]'],
    ['$.items[1:2:3]', 'Unsupported selector [1:2:3]'],
    ['$.items[abc]', 'Unsupported selector [abc]'],
    ['$.items[0', 'Missing ]'],
    ['$.', 'Expected a name at position 1'],
    ['$..', 'Expected a name at position 2'],
    ['$.a.[0]', 'Expected a name at position 3'],
    ['$]', 'Unexpected "]" at position 0'],
    ['$.items[0]x', 'Unexpected "x" at position 9'],
  ])('%s fails with %s', (filter, message) => {
    expect(parseJsonPath(filter)).toEqual({ error: message })
  })

  it('reads each kind of step', () => {
    expect(parseJsonPath(' $..*.a[*]["b"][-1][1:][:-2]..c ')).toEqual({
      steps: [
        { kind: 'descendants' },
        { kind: 'member', name: 'a' },
        { kind: 'children' },
        { kind: 'member', name: 'b' },
        { kind: 'index', index: -1 },
        { kind: 'slice', from: 1, to: null },
        { kind: 'slice', from: null, to: -2 },
        { kind: 'descendantMember', name: 'c' },
      ],
    })
    expect(parseJsonPath('')).toEqual({ steps: [] })
  })
})

describe('printing selected values', () => {
  const body = '{"id": 12345678901234567891, "price": 1.50, "hundred": 1e2, "neg": -0.0, "s": "caf\\u00e9 \\"q\\"", "order": {"z": 1, "a": 2}}'

  it.each([
    ['$.id', '12345678901234567891'],
    ['$.price', '1.50'],
    ['$.hundred', '1e2'],
    ['$.neg', '-0.0'],
    ['$.s', '"caf\\u00e9 \\"q\\""'],
    ['$.order', '{\n  "z": 1,\n  "a": 2\n}'],
    ['$.*', '[\n  12345678901234567891,\n  1.50,\n  1e2,\n  -0.0,\n  "caf\\u00e9 \\"q\\"",\n  {\n    "z": 1,\n    "a": 2\n  }\n]'],
    ['$.missing', '[]'],
  ])('%s prints as sent', (filter, printed) => {
    const source = read(body)
    const result = evalJsonPath(source.root, filter)
    if ('error' in result) throw new Error(result.error)
    expect(printValues(source, result.values, 2)).toBe(printed)
  })

  it('prints each selection exactly as re-indenting the values joined into one array would', () => {
    // The real theme fixture, with repeated names, empty containers and numbers as written.
    const theme = readFileSync(new URL('./fixtures/min-light.json', import.meta.url), 'utf8')
    // Runs of plain values are printed apart when all ASCII: with other characters, a lone
    // surrogate among them, and without.
    const text = `{"t":${theme},"rep":{"a":1,"a":[2,{"b":[]}]},"nums":[1.50,1e2,-0.0,{}],"deep":[[[{"x":"y\\n"}]]],"words":["café","\u{1F600}","\ud800",true,"plain",null]}`
    const source = read(text)
    const filters = ['$', '$.t', '$.t.*', '$..*', '$..foreground', '$..rep', '$..a', '$.nums[*]', '$.deep..*', '$.nums[1:3]', '$..b', '$..nothing',
      '$.words[*]', '$.words[1:3]', '$.words[3:]']
    for (const filter of filters) {
      const result = evalJsonPath(source.root, filter)
      if ('error' in result) throw new Error(result.error)
      const values = result.values
      const joined = values.length === 1 ? sourceOf(source, values[0]) : `[${values.map((v) => sourceOf(source, v)).join(',')}]`
      for (const indent of [0, 2, 4]) expect(printValues(source, values, indent), `${filter} ${indent}`).toBe(beautifyJson(joined, indent))
    }
  })

  it('reads a deeply nested body without exhausting the stack', () => {
    const depth = 50000
    const text = '['.repeat(depth) + '1' + ']'.repeat(depth)
    const source = readJsonSource(text)
    if (!source) return // this engine's JSON.parse refuses such depth; nothing more to show
    const result = evalJsonPath(source.root, '$..*')
    expect('values' in result && result.values.length).toBe(depth)
  })
})
