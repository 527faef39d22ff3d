import { describe, expect, it } from 'vitest'
import { newCollection, newEnvironment, newFolder, newRequest, newRow } from '../model/factories'
import type { Collection, Variable, Workspace } from '../model/records'
import { collectScripts, noChanges, noScopeChanges, scriptVariables, toScriptRequest } from './context'
import type { ScopeChanges, VariableChanges } from './records'
import { applyChangesToRows, environmentChangesDropped, fromScriptRequest, writeBackChanges } from './write-back'

const change = (c: Partial<VariableChanges>): VariableChanges => ({ ...noChanges(), ...c })
const rows = (...pairs: Array<[string, string, boolean?]>): Variable[] => pairs.map(([k, v, on]) => newRow(k, v, on ?? true))
const view = (list: readonly Variable[]) => list.map((r) => `${r.key}=${r.value}${r.enabled ? '' : ' (off)'}`)

describe('collecting the scripts of a phase', () => {
  it('takes the collection, the folders from the outermost in, then the request, skipping blank scripts', () => {
    const c = { ...newCollection('C'), scripts: { pre: 'c()' } }
    const outer = { ...newFolder('Outer'), scripts: { pre: 'o()', post: 'later()' } }
    const blank = { ...newFolder('Blank'), scripts: { pre: ' \n\t ' } }
    const inner = { ...newFolder('Inner'), scripts: { pre: '  i()\n' } }
    const req = newRequest({ scripts: { pre: 'r()' } })
    expect(collectScripts([c, outer, blank, inner, newFolder('None')], req, 'pre')).toEqual([
      { source: 'Collection “C”', code: 'c()' },
      { source: 'Folder “Outer”', code: 'o()' },
      { source: 'Folder “Inner”', code: '  i()\n' },
      { source: 'Request', code: 'r()' },
    ])
    expect(collectScripts([c, outer], newRequest(), 'post')).toEqual([{ source: 'Folder “Outer”', code: 'later()' }])
  })
})

describe('the variables a phase sees', () => {
  it('overlays the collection environment on the global one and takes its name', () => {
    const globalEnv = { ...newEnvironment('G'), variables: rows(['a', 'global'], ['b', 'global']) }
    const ownEnv = { ...newEnvironment('Own'), variables: rows([' a ', 'own'], ['off', 'x', false]) }
    const c: Collection = { ...newCollection(), environments: [ownEnv], activeEnvironmentId: ownEnv.id, variables: rows(['v', '1'], ['v', '2']) }
    const ws: Workspace = { version: 1, collections: [c], environments: [globalEnv], globals: rows(['g', '1']), activeEnvironmentId: globalEnv.id }
    expect(scriptVariables(ws, c)).toEqual({ globals: { g: '1' }, collection: { v: '2' }, environment: { a: 'own', b: 'global' }, environmentName: 'Own' })
    expect(scriptVariables({ ...ws, activeEnvironmentId: null }, null)).toEqual({ globals: { g: '1' }, collection: {}, environment: null, environmentName: '' })
  })
})

describe('applying one scope’s changes to its rows', () => {
  it.each<[string, Variable[], Partial<VariableChanges>, string[]]>([
    ['unset then set keeps the row and its place', rows(['a', '1'], ['b', '2'], ['c', '3']), { set: { b: 'new' } }, ['a=1', 'b=new', 'c=3']],
    ['set then unset removes the row', rows(['a', '1'], ['b', '2']), { unset: ['b'] }, ['a=1']],
    ['a set enables a disabled row', rows(['a', '1', false]), { set: { a: '2' } }, ['a=2']],
    ['a new name is appended', rows(['a', '1']), { set: { z: '9' } }, ['a=1', 'z=9']],
    ['a clear then a set leaves only the new row', rows(['a', '1'], ['b', '2']), { cleared: true, set: { b: 'x' } }, ['b=x']],
    ['unset matches the trimmed key, enabled or not', rows([' a ', '1', false], ['b', '2']), { unset: ['a'] }, ['b=2']],
  ])('%s', (_what, before, c, want) => expect(view(applyChangesToRows(before, change(c)))).toEqual(want))

  it('keeps the id and the secret flag of a row it changes', () => {
    const row = { ...newRow('token', 'old'), secret: true }
    expect(applyChangesToRows([row], change({ set: { token: 'new' } }))).toEqual([{ ...row, value: 'new' }])
  })
})

describe('writing a phase’s changes into the workspace', () => {
  const globalEnv = { ...newEnvironment('G'), variables: rows(['e', 'g']) }
  const ownEnv = { ...newEnvironment('Own'), variables: rows(['e', 'own']) }
  const c: Collection = { ...newCollection(), environments: [ownEnv], activeEnvironmentId: ownEnv.id }
  const other = newCollection('Other')
  const ws: Workspace = { version: 1, collections: [c, other], environments: [globalEnv], globals: [], activeEnvironmentId: globalEnv.id }
  const envChange: ScopeChanges = { ...noScopeChanges(), environment: change({ set: { e: 'new' } }) }

  it('gives environment changes to the collection’s active environment only, when both are active', () => {
    const out = writeBackChanges(ws, c.id, envChange)
    expect(view(out.collections[0].environments![0].variables)).toEqual(['e=new'])
    expect(out.environments).toBe(ws.environments)
    expect(out.collections[1]).toBe(other)
  })

  it('gives them to the global environment for a collection without one', () => {
    const out = writeBackChanges(ws, other.id, envChange)
    expect(view(out.environments[0].variables)).toEqual(['e=new'])
    expect(out.collections).toBe(ws.collections)
  })

  it('drops them when no environment is active, and says so', () => {
    const none = { ...ws, activeEnvironmentId: null }
    expect(writeBackChanges(none, other.id, envChange)).toBe(none)
    expect(environmentChangesDropped(none, other.id, envChange)).toBe(true)
    expect(environmentChangesDropped(ws, other.id, envChange)).toBe(false)
  })

  it('writes globals, and collection changes only to a collection that exists', () => {
    const changes: ScopeChanges = { ...noScopeChanges(), globals: change({ set: { g: '1' } }), collection: change({ set: { v: '2' } }) }
    expect(view(writeBackChanges(ws, c.id, changes).collections[0].variables)).toEqual(['v=2'])
    const gone = writeBackChanges(ws, 'no-such-collection', changes)
    expect(view(gone.globals)).toEqual(['g=1'])
    expect(gone.collections).toBe(ws.collections)
  })
})

describe('mapping a changed request back', () => {
  const req = newRequest({
    method: 'POST',
    url: 'http://h/p?a=1',
    params: [newRow('a', '1'), newRow('off', 'x', false)],
    headers: [newRow('H', '1')],
    body: { ...newRequest().body, mode: 'json', raw: '{}' },
  })
  const given = toScriptRequest(req)

  it('rebuilds the query rows from a new URL, decoded, followed by the disabled rows', () => {
    const out = fromScriptRequest(req, given, { ...given, url: 'http://h/p?b=a%20b&c=x+y&&e=' })
    expect(out.params.map((r) => [r.key, r.value, r.enabled])).toEqual([['b', 'a b', true], ['c', 'x y', true], ['e', '', true], ['off', 'x', false]])
    expect(out.headers).toBe(req.headers)
    expect(out.body).toBe(req.body)
  })

  it('replaces the headers and keeps a raw mode when only the text changed', () => {
    const out = fromScriptRequest(req, given, {
      ...given,
      headers: [{ key: 'H', value: '2' }, { key: 'Off', value: '', disabled: true }],
      body: { ...given.body, mode: 'text', raw: 'plain' },
    })
    expect(out.headers.map((r) => [r.key, r.value, r.enabled])).toEqual([['H', '2', true], ['Off', '', false]])
    expect(out.body.mode).toBe('json')
    expect(out.body.raw).toBe('plain')
    expect(out.params).toBe(req.params)
  })
})
