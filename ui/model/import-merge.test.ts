import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { allIds, emptyWorkspace, ownExport, ownWorkspace, postman, postmanCollection, req, result } from '../testing/import-fixtures'
import { deepCopy, newAuth, newCollection, newEnvironment, newFolder, newRow } from './factories'
import { keepOAuthTokens, mergeChildren, mergeImport, sameImportOrigin } from './import-merge'
import type { Auth, Collection, Environment, ImportedFrom, Item, Variable, Workspace } from './records'
import { findNode } from './tree'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('sameImportOrigin and keepOAuthTokens', () => {
  it.each([
    [postman('a'), postman('a', 9), true],
    [postman('a'), postman('b'), false],
    [postman('a'), { source: 'insomnia', id: 'a', at: 1 } as ImportedFrom, false],
    [postman('a'), undefined, false],
    [undefined, undefined, false],
  ])('%j and %j: %s', (a, b, want) => expect(sameImportOrigin(a, b)).toBe(want))

  const oauth = (oauth2: Auth['oauth2']): Auth => ({ ...newAuth('oauth2'), oauth2 })
  const signedIn = oauth({ clientId: 'old', accessToken: 'at', refreshToken: 'rt', tokenType: 'Bearer', expiresAt: 5, obtainedAt: 4 })

  it.each([
    ['an imported auth without a token keeps the tokens, taking its other settings', signedIn, oauth({ clientId: 'new' }), oauth({
      clientId: 'new', accessToken: 'at', refreshToken: 'rt', tokenType: 'Bearer', expiresAt: 5, obtainedAt: 4,
    })],
    ['an imported token wins', signedIn, oauth({ accessToken: 'fresh' }), oauth({ accessToken: 'fresh' })],
    ['no token to keep', oauth({ clientId: 'old' }), oauth({ clientId: 'new' }), oauth({ clientId: 'new' })],
    ['an imported auth of another type', signedIn, newAuth('bearer'), newAuth('bearer')],
    ['an existing auth of another type', newAuth('basic'), oauth({}), oauth({})],
  ])('%s', (_, existing, imported, want) => expect(keepOAuthTokens(existing, imported)).toEqual(want))
})

describe('mergeChildren', () => {
  it('matches by kind, name and rank among namesakes, keeps ids, drops what the import lacks', () => {
    const existing: Item[] = [
      req('List', { id: 'l0' }),
      req('List', { id: 'l1' }),
      { ...newFolder('List'), id: 'folder', items: [req('Deep', { id: 'deep' }), req('Old', { id: 'old' })] },
      req('Gone', { id: 'gone' }),
    ]
    const newOne = req('New')
    const imported: Item[] = [
      { ...newFolder('List'), items: [req('Deep', { url: '/deep' })] },
      req('List', { url: '/first' }),
      newOne,
      req('List', { url: '/second' }),
    ]
    const merged = mergeChildren(existing, imported)
    expect(merged.map((i) => [i.id, i.name])).toEqual([
      ['folder', 'List'],
      ['l0', 'List'],
      [newOne.id, 'New'],
      ['l1', 'List'],
    ])
    expect(merged[0].kind === 'folder' && merged[0].items).toMatchObject([{ id: 'deep', url: '/deep' }])
    expect(merged[1]).toMatchObject({ url: '/first' })
    expect(merged[2]).toBe(newOne)
  })
})




describe('collection environments', () => {
  const withEnvs = (envs: Environment[], active: string | null, more: Partial<Collection> = {}) =>
    postmanCollection([], { environments: envs, activeEnvironmentId: active, ...more })

  it('a coloured "Dev" keeps its id and colour; the active one follows the import\'s position when it must', () => {
    const dev = { ...newEnvironment('Dev'), id: 'dev', color: '#ff0000' }
    const stage = { ...newEnvironment('Stage'), id: 'stage' }
    const ws = { ...emptyWorkspace(), collections: [{ ...withEnvs([dev, stage], 'stage'), id: 'c' }] }
    const importedDev = { ...newEnvironment('Dev'), variables: [newRow('host', 'dev.test')] }
    const importedProd = newEnvironment('Prod', 1)
    const { workspace, stats } = mergeImport(ws, result({ collections: [withEnvs([importedProd, importedDev], importedDev.id)] }))
    const c = workspace.collections[0]
    expect(c.environments!.map((e) => [e.name, e.id, e.color])).toEqual([
      ['Prod', importedProd.id, importedProd.color],
      ['Dev', 'dev', '#ff0000'],
    ])
    expect(c.environments![1].variables).toMatchObject([{ key: 'host', value: 'dev.test' }])
    // "Stage" was active and is gone: the imported active one, under its merged id, takes over.
    expect(c.activeEnvironmentId).toBe('dev')
    expect(stats.collectionsUpdated).toBe(1)
  })

  it('an update without environments keeps the collection\'s own and its active one', () => {
    const dev = { ...newEnvironment('Dev'), id: 'dev' }
    const ws = { ...emptyWorkspace(), collections: [{ ...withEnvs([dev], 'dev'), id: 'c' }] }
    const c = mergeImport(ws, result({ collections: [postmanCollection(['List'])] })).workspace.collections[0]
    expect(c.environments).toBe(ws.collections[0].environments)
    expect(c.activeEnvironmentId).toBe('dev')
  })
})

describe('global environments and variables', () => {
  it('updates a global environment of the same origin, or the one moved into a collection, else appends', () => {
    const kept = { ...newEnvironment('Dev'), id: 'g', color: '#123456', importedFrom: postman('pm-dev') }
    const moved = { ...newEnvironment('Stage'), id: 'moved', importedFrom: postman('pm-stage') }
    const ws: Workspace = {
      ...emptyWorkspace(),
      environments: [kept],
      activeEnvironmentId: 'g',
      collections: [{ ...newCollection('c'), id: 'c', environments: [moved], activeEnvironmentId: 'moved' }],
    }
    const imported = [
      { ...newEnvironment('Dev 2'), importedFrom: postman('pm-dev', 2) },
      { ...newEnvironment('Stage 2'), importedFrom: postman('pm-stage', 2) },
      { ...newEnvironment('Other'), importedFrom: postman('pm-other', 2) },
    ]
    const { workspace, stats } = mergeImport(ws, result({ environments: imported }), 'upsert')
    expect(workspace.environments.map((e) => [e.id, e.name, e.color])).toEqual([
      ['g', 'Dev 2', '#123456'],
      [imported[2].id, 'Other', imported[2].color],
    ])
    expect(workspace.collections[0].environments!.map((e) => [e.id, e.name])).toEqual([['moved', 'Stage 2']])
    expect(workspace.activeEnvironmentId).toBe('g')
    expect(stats).toMatchObject({ environmentsUpdated: 2, environmentsAdded: 1 })
  })

  const row = (key: string, value: string, more: Partial<Variable> = {}): Variable => ({ ...newRow(key, value), ...more })

  it.each([
    ['add-missing', [['token', 'local', true, undefined], ['Token', 'new', true, undefined]], 1],
    ['upsert', [['token', 'remote', false, true], ['Token', 'new', true, undefined]], 2],
  ] as const)('in %s mode', (mode, want, counted) => {
    const local = row('token', 'local', { id: 'tok', description: 'mine' })
    const ws = { ...emptyWorkspace(), globals: [local] }
    const { workspace, stats } = mergeImport(
      ws,
      result({ globals: [row('token', 'remote', { enabled: false, secret: true }), row('Token', 'new')] }),
      mode,
    )
    expect(workspace.globals.map((g) => [g.key, g.value, g.enabled, g.secret])).toEqual(want)
    expect(workspace.globals[0]).toMatchObject({ id: 'tok', description: 'mine' })
    expect(stats.globals).toBe(counted)
  })
})

describe('matchById', () => {
  it('updates a collection and a global environment without origin by id only when asked', () => {
    const local: Collection = { ...newCollection('Saved'), id: 'c', items: [req('List', { id: 'r' })] }
    const ws: Workspace = { ...emptyWorkspace(), collections: [local], environments: [{ ...newEnvironment('E'), id: 'e' }] }
    const load = () => result({
      collections: [{ ...deepCopy(local), name: 'Saved v2', items: [req('List', { id: 'r', url: '/v2' })] }],
      environments: [{ ...newEnvironment('E2'), id: 'e' }],
    })

    const byId = mergeImport(ws, load(), 'upsert', true)
    expect(byId.stats).toMatchObject({ collectionsUpdated: 1, collectionsAdded: 0, environmentsUpdated: 1, environmentsAdded: 0 })
    expect(byId.workspace.collections.map((c) => [c.id, c.name])).toEqual([['c', 'Saved v2']])
    expect(byId.collectionIds).toEqual(['c'])

    // Without it the load is added, and under new ids, since its own are taken.
    const added = mergeImport(ws, load(), 'upsert', false)
    expect(added.stats).toMatchObject({ collectionsAdded: 1, environmentsAdded: 1 })
    expect(new Set(allIds(added.workspace)).size).toBe(allIds(added.workspace).length)
    expect(added.collectionIds).toEqual([added.workspace.collections[1].id])
  })

  it('a request renamed at the source keeps the id it brings when no other node has it', () => {
    const local: Collection = { ...newCollection('Saved'), id: 'c', items: [req('Old name', { id: 'r' })] }
    const load = result({ collections: [{ ...deepCopy(local), items: [req('New name', { id: 'r' })] }] })
    const { workspace } = mergeImport({ ...emptyWorkspace(), collections: [local] }, load, 'upsert', true)
    expect(workspace.collections[0].items.map((i) => [i.id, i.name])).toEqual([['r', 'New name']])
  })
})

describe('unique ids', () => {
  it('ids that collide with nothing stay, and a taken one is renewed with everything inside it', () => {
    const ws = ownWorkspace()
    const fresh = ownExport(emptyWorkspace())
    fresh.collections = [
      { ...newCollection('Other'), id: 'free', items: [req('Clash', { id: 'a' }), { ...newFolder('F'), id: 'f', items: [req('In', { id: 'in' })] }] },
    ]
    const { workspace } = mergeImport(ws, fresh)
    const other = workspace.collections[1]
    expect(other.id).toBe('free')
    const [clash, folder] = other.items
    expect(clash.id).not.toBe('a')
    expect(folder.id).not.toBe('f')
    expect(folder.kind === 'folder' && folder.items[0].id).not.toBe('in')
    expect(findNode(workspace.collections, 'a')!.collection.id).toBe('c')
    expect(new Set(allIds(workspace)).size).toBe(allIds(workspace).length)
    // The import itself is never changed.
    expect(fresh.collections[0].items[0].id).toBe('a')
  })

  it('two imported environments of one name do not both take the existing one\'s id', () => {
    const dev = { ...newEnvironment('Dev'), id: 'dev', color: '#ff0000' }
    const ws = { ...emptyWorkspace(), collections: [{ ...postmanCollection([]), id: 'c', environments: [dev], activeEnvironmentId: 'dev' }] }
    const twins = [newEnvironment('Dev'), newEnvironment('Dev')]
    const c = mergeImport(ws, result({ collections: [postmanCollection([], { environments: twins })] })).workspace.collections[0]
    const [first, second] = c.environments!
    expect([first.id, first.color, second.color]).toEqual(['dev', '#ff0000', '#ff0000'])
    expect(second.id).not.toBe('dev')
    expect(c.activeEnvironmentId).toBe('dev')
  })

  it('an own export into an empty workspace keeps every id', () => {
    const ws = ownWorkspace()
    expect(allIds(mergeImport(emptyWorkspace(), ownExport(ws)).workspace)).toEqual(allIds(ws))
  })
})

