import { describe, expect, it } from 'vitest'
import { newCollection, newEnvironment } from './factories'
import type { Variable, Workspace } from './records'
import { clashingKeys, scopeLabel, scopeVariables, transferNotice, transferVariables, variableScopes, withScopeVariables } from './scopes'

const v = (id: string, key: string, value = `${key}-value`, extra: Partial<Variable> = {}): Variable => ({
  id,
  key,
  value,
  enabled: true,
  ...extra,
})

// Globals: a, b, c. Global environment "Dev". Collection "Shop" with variables and the
// environment "Staging".
function workspace(): Workspace {
  const dev = { ...newEnvironment('Dev'), id: 'dev', variables: [v('d1', 'token', 'dev-token', { description: 'kept here' })] }
  const staging = { ...newEnvironment('Staging', 1), id: 'stg', variables: [] }
  const shop = { ...newCollection('Shop'), id: 'shop', variables: [v('s1', 'base')], environments: [staging] }
  return {
    version: 1,
    collections: [shop],
    environments: [dev],
    globals: [v('a', 'token', 'global-token', { secret: true }), v('b', 'user'), v('c', 'host'), v('blank', '  ', 'nothing')],
    activeEnvironmentId: null,
  }
}

const keys = (list: Variable[] | undefined) => list?.map((x) => x.key)

describe('variable scopes', () => {
  it('lists every scope in order with its label and group', () => {
    expect(variableScopes(workspace()).map((s) => [s.id, s.label, s.group])).toEqual([
      ['globals', 'Globals', 'Workspace'],
      ['env:dev', 'Dev', 'Global environments'],
      ['coll:shop', 'Shop · variables', 'Shop'],
      ['cenv:shop:stg', 'Shop · Staging', 'Shop'],
    ])
  })

  it.each([
    ['globals', 'Globals', ['token', 'user', 'host', '  ']],
    ['env:dev', 'Dev', ['token']],
    ['coll:shop', 'Shop · variables', ['base']],
    ['cenv:shop:stg', 'Shop · Staging', []],
    ['env:gone', 'env:gone', undefined],
    ['cenv:shop:gone', 'cenv:shop:gone', undefined],
    ['coll:gone', 'coll:gone', undefined],
    ['nonsense', 'nonsense', undefined],
  ])('%s reads as %j with %j', (scope, label, list) => {
    const ws = workspace()
    expect(scopeLabel(ws, scope)).toBe(label)
    expect(keys(scopeVariables(ws, scope))).toEqual(list)
  })

  it('replaces one scope\'s list and keeps every other object', () => {
    const ws = workspace()
    const next = withScopeVariables(ws, 'cenv:shop:stg', [v('n', 'new')])
    expect(keys(scopeVariables(next, 'cenv:shop:stg'))).toEqual(['new'])
    expect(next.environments).toBe(ws.environments)
    expect(next.globals).toBe(ws.globals)
    expect(next.collections[0].variables).toBe(ws.collections[0].variables)
    expect(withScopeVariables(ws, 'env:gone', [])).toBe(ws)
  })
})

describe('transferVariables', () => {
  it('moving three where one key exists with "skip" moves two; the third stays and the notice names it', () => {
    const ws = workspace()
    const r = transferVariables(ws, 'globals', ['a', 'b', 'c'], 'env:dev', 'move', 'skip')
    expect([r.added, r.replaced, r.skipped]).toEqual([2, 0, ['token']])
    expect(keys(scopeVariables(r.workspace, 'env:dev'))).toEqual(['token', 'user', 'host'])
    expect(scopeVariables(r.workspace, 'env:dev')![0].value).toBe('dev-token')
    expect(keys(scopeVariables(r.workspace, 'globals'))).toEqual(['token', '  '])
    expect(transferNotice(r, 'move', 'Dev')).toBe('Moved 2 variables to Dev; kept existing token')
  })

  it('"replace" keeps the target\'s id, key and (when the source has none) description', () => {
    const r = transferVariables(workspace(), 'globals', ['a'], 'env:dev', 'copy', 'replace')
    expect([r.added, r.replaced, r.skipped]).toEqual([0, 1, []])
    expect(scopeVariables(r.workspace, 'env:dev')).toEqual([
      { id: 'd1', key: 'token', value: 'global-token', enabled: true, secret: true, description: 'kept here' },
    ])
    // A copy leaves the source as it was.
    expect(keys(scopeVariables(r.workspace, 'globals'))).toEqual(['token', 'user', 'host', '  '])
    expect(transferNotice(r, 'copy', 'Dev')).toBe('Copied 1 variable to Dev (1 replaced)')
  })

  it('"replace" takes the source\'s description, enabled and secret marks when it has them', () => {
    const ws = withScopeVariables(workspace(), 'globals', [v('a', ' token ', 'x', { enabled: false, description: 'from globals' })])
    const r = transferVariables(ws, 'globals', ['a'], 'env:dev', 'move', 'replace')
    expect(scopeVariables(r.workspace, 'env:dev')).toEqual([
      { id: 'd1', key: 'token', value: 'x', enabled: false, description: 'from globals' },
    ])
    expect(scopeVariables(r.workspace, 'globals')).toEqual([])
  })

  it('an added variable is a copy with a new id', () => {
    const ws = workspace()
    const r = transferVariables(ws, 'globals', ['b'], 'coll:shop', 'copy', 'replace')
    const added = scopeVariables(r.workspace, 'coll:shop')![1]
    expect(added).toMatchObject({ key: 'user', value: 'user-value', enabled: true })
    expect(added.id).not.toBe('b')
    expect(transferNotice(r, 'copy', 'Shop · variables')).toBe('Copied 1 variable to Shop · variables')
  })

  it('blank keys are never moved, whatever is ticked', () => {
    const r = transferVariables(workspace(), 'globals', ['blank'], 'cenv:shop:stg', 'move', 'replace')
    expect([r.added, r.replaced]).toEqual([0, 0])
    expect(scopeVariables(r.workspace, 'cenv:shop:stg')).toEqual([])
    expect(keys(scopeVariables(r.workspace, 'globals'))).toContain('  ')
  })

  it.each([
    ['replace', 1, 1, [], ['k']],
    ['skip', 1, 0, ['k'], ['k']],
  ] as const)('two ticked with one key into a scope without it, %s: first added, then %j replaced', (clash, added, replaced, skipped, target) => {
    const ws = withScopeVariables(workspace(), 'globals', [v('x1', 'k', 'first'), v('x2', 'k ', 'second')])
    const r = transferVariables(ws, 'globals', ['x1', 'x2'], 'cenv:shop:stg', 'move', clash)
    expect([r.added, r.replaced, r.skipped]).toEqual([added, replaced, skipped])
    expect(keys(scopeVariables(r.workspace, 'cenv:shop:stg'))).toEqual(target)
    expect(scopeVariables(r.workspace, 'cenv:shop:stg')![0].value).toBe(clash === 'replace' ? 'second' : 'first')
    // Skipped ones stay in the source on a move.
    expect(keys(scopeVariables(r.workspace, 'globals'))).toEqual(clash === 'replace' ? [] : ['k '])
  })

  it.each([
    ['a missing source', 'env:gone', 'globals'],
    ['a missing target', 'globals', 'cenv:shop:gone'],
    ['the same scope', 'globals', 'globals'],
  ])('%s changes nothing', (_name, from, to) => {
    const ws = workspace()
    expect(transferVariables(ws, from, ['a', 'b'], to, 'move', 'replace')).toEqual({ workspace: ws, added: 0, replaced: 0, skipped: [] })
  })

  it('names the clashing keys once each', () => {
    const ws = workspace()
    expect(clashingKeys([v('1', 'token'), v('2', ' token'), v('3', 'user')], scopeVariables(ws, 'env:dev'))).toEqual(['token'])
  })

  it('a notice of several skipped keys lists them all', () => {
    const r = { workspace: workspace(), added: 0, replaced: 0, skipped: ['a', 'b'] }
    expect(transferNotice(r, 'move', 'Globals')).toBe('Moved 0 variables to Globals; kept existing a, b')
  })
})
