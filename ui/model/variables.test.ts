import { describe, expect, it } from 'vitest'
import { newCollection, newEnvironment, newRow } from './factories'
import type { Collection, Variable, Workspace } from './records'
import {
  buildVariableMap,
  isKnownVariable,
  missingVariables,
  referencedVariables,
  resolveVariables,
  secretVariableNames,
  type VariableMap,
} from './variables'

const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/
const map = (entries: Record<string, string>): VariableMap => new Map(Object.entries(entries))
// v1 → {{v2}} → … → {{v6}} → "end"
const chain = (links: number) =>
  map(Object.fromEntries(Array.from({ length: links }, (_, i) => [`v${i + 1}`, i + 1 === links ? 'end' : `{{v${i + 2}}}`])))

describe('resolveVariables', () => {
  it.each([
    ['{{token}}', map({ token: 't' }), 't'],
    ['{{ token }}', map({ token: 't' }), 't'],
    ['a {{x}} b {{x}}', map({ x: '1' }), 'a 1 b 1'],
    ['{{}}', map({ '': 'empty' }), '{{}}'],
    ['{{ }}', map({}), '{{ }}'],
    ['{{nope}} and {{  nope  }}', map({}), '{{nope}} and {{  nope  }}'],
    ['{{a}}', map({ a: '{{b}}', b: 'x' }), 'x'],
    ['{{a}}', map({ a: '{{a}}' }), '{{a}}'],
    ['{{v1}}', chain(5), 'end'],
    ['{{v1}}', chain(6), '{{v6}}'],
    ['{{open}}{{close}}', map({ open: '{{', close: 'x}}', x: 'joined' }), 'joined'],
    ['{{price}}', map({ price: "$& $1 $' $$" }), "$& $1 $' $$"],
    ['{{a}}', map({ a: '' }), ''],
    ['{{$uuid}}', map({ $uuid: 'mine' }), 'mine'],
    ['no references', map({}), 'no references'],
    ['', map({}), ''],
  ])('%j resolves to %j', (text, vars, want) => expect(resolveVariables(text, vars)).toBe(want))

  it('gives every dynamic reference its own fresh value', () => {
    const [a, b] = resolveVariables('{{$uuid}} {{$guid}}', map({})).split(' ')
    expect(a).toMatch(uuid)
    expect(b).toMatch(uuid)
    expect(a).not.toBe(b)
    const before = Date.now()
    const [s, ms, iso, int, id] = resolveVariables('{{$timestamp}} {{$timestampMs}} {{$isoTimestamp}} {{$randomInt}} {{$randomId}}', map({})).split(' ')
    expect(Number(s)).toBeGreaterThanOrEqual(Math.floor(before / 1000))
    expect(Number(ms)).toBeGreaterThanOrEqual(before)
    expect(iso).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/)
    expect(Number(int)).toBeGreaterThanOrEqual(0)
    expect(Number(int)).toBeLessThanOrEqual(1000)
    expect(id).toMatch(/^[0-9a-f]{16}$/)
  })

  it('resolves a dynamic variable reached through a value, and again in every pass', () => {
    const out = resolveVariables('{{id}}/{{id}}', map({ id: '{{$uuid}}' })).split('/')
    expect(out[0]).toMatch(uuid)
    expect(out[0]).not.toBe(out[1])
  })
})

describe('references', () => {
  it('lists trimmed names once in order, and the ones nothing defines', () => {
    const text = '{{b}} {{ a }} {{b}} {{ }} {{$uuid}} {{}}'
    expect(referencedVariables(text)).toEqual(['b', 'a', '', '$uuid'])
    expect(missingVariables(text, map({ a: '1' }))).toEqual(['b', ''])
    expect(isKnownVariable('$randomInt', map({}))).toBe(true)
    expect(isKnownVariable('constructor', map({}))).toBe(false)
  })
})

describe('scopes', () => {
  const v = (key: string, value: string, more: Partial<Variable> = {}): Variable => ({ ...newRow(key, value), ...more })
  function workspace(): { ws: Workspace; col: Collection } {
    const globalEnv = { ...newEnvironment('G'), variables: [v('level', 'global env'), v('genv', 'g', { secret: true })] }
    const colEnv = { ...newEnvironment('C'), variables: [v('level', 'collection env'), v('cenv', 'c', { secret: true, enabled: false })] }
    const col: Collection = {
      ...newCollection('c'),
      variables: [v('level', 'collection'), v('colvar', '1', { secret: true })],
      environments: [colEnv],
      activeEnvironmentId: colEnv.id,
    }
    const ws: Workspace = {
      version: 1,
      collections: [col],
      environments: [globalEnv, { ...newEnvironment('inactive'), variables: [v('level', 'inactive'), v('x', 'no', { secret: true })] }],
      globals: [
        v('level', 'global'),
        v('off', '1', { enabled: false }),
        v('  ', 'blank'),
        v(' host ', ' h '),
        v('g', 'secret', { secret: true }),
      ],
      activeEnvironmentId: globalEnv.id,
    }
    return { ws, col }
  }

  it('lets each scope override the one before', () => {
    const { ws, col } = workspace()
    const level = (w: Workspace, c: Collection | null) => buildVariableMap(w, c).get('level')
    expect(level(ws, col)).toBe('collection env')
    expect(level(ws, { ...col, activeEnvironmentId: null })).toBe('global env')
    expect(level({ ...ws, activeEnvironmentId: null }, { ...col, activeEnvironmentId: null })).toBe('collection')
    expect(level(ws, null)).toBe('global env')
    expect(level({ ...ws, activeEnvironmentId: null }, null)).toBe('global')
  })

  it('takes enabled rows with a key, trimming keys but not values', () => {
    const m = buildVariableMap(workspace().ws, null)
    expect(m.has('off')).toBe(false)
    expect(m.has('')).toBe(false)
    expect(m.get('host')).toBe(' h ')
  })

  it('counts secret rows of globals and active environments, enabled or not, but not collection variables', () => {
    const { ws, col } = workspace()
    expect([...secretVariableNames(ws, col)].sort()).toEqual(['cenv', 'g', 'genv'])
    expect([...secretVariableNames(ws, null)].sort()).toEqual(['g', 'genv'])
  })
})
