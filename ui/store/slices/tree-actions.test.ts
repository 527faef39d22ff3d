import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { newCollection, newEnvironment, newFolder, newRequest } from '../../model/factories'
import type { Folder, Item, Request, Workspace } from '../../model/records'
import { findNode } from '../../model/tree'
import { fakeApi } from '../../testing/fake-api'
import { createAppStore } from '../store'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

// c: [a, b, f: [x, sub: [y]]]   d: [g: []]
function workspace(): Workspace {
  const req = (id: string): Request => newRequest({ id, name: id })
  const folder = (id: string, items: Item[]): Folder => ({ ...newFolder(id), id, items })
  const c = { ...newCollection('c'), id: 'c', items: [req('a'), req('b'), folder('f', [req('x'), folder('sub', [req('y')])])] }
  const d = { ...newCollection('d'), id: 'd', items: [folder('g', [])] }
  return { version: 1, collections: [c, d], environments: [], globals: [], activeEnvironmentId: null }
}

async function setup() {
  const f = fakeApi({ stores: { workspace: JSON.stringify(workspace()), settings: '{"defaultMethod":"POST"}' } })
  const store = createAppStore(f.api)
  await store.getState().init()
  const get = store.getState
  const node = (id: string) => findNode(get().workspace.collections, id)?.node
  /** The ids of a container's items. */
  const ids = (id: string) => {
    const n = node(id)
    return n && n.kind !== 'request' ? n.items.map((i) => i.id) : undefined
  }
  const tabOf = (requestId: string) => get().tabs.find((t) => t.requestId === requestId)
  return { store, get, node, ids, tabOf }
}

describe('adding nodes', () => {
  it('addCollection puts an unnamed collection into rename mode and a named one not', async () => {
    const { get } = await setup()
    const unnamed = get().addCollection()
    expect(get().workspace.collections.at(-1)).toMatchObject({ id: unnamed, name: 'New Collection' })
    expect(get().renamingId).toBe(unnamed)
    expect(get().expanded[unnamed]).toBe(true)
    const named = get().addCollection('MCP Servers')
    expect(get().workspace.collections.map((c) => c.name)).toEqual(['c', 'd', 'New Collection', 'MCP Servers'])
    expect(get().renamingId).toBeNull()
    expect(get().expanded[named]).toBe(true)
  })

  it('addFolder and addRequest append, expand the parent and start a rename; a request opens', async () => {
    const { get, node, ids } = await setup()
    get().addFolder('sub')
    const folder = get().renamingId!
    expect(node(folder)).toMatchObject({ kind: 'folder', name: 'New Folder' })
    expect(ids('sub')).toEqual(['y', folder])
    expect([get().expanded.sub, get().expanded[folder]]).toEqual([true, true])

    get().addRequest('g')
    const request = get().renamingId!
    expect(node(request)).toMatchObject({ kind: 'request', name: 'New Request', method: 'POST' })
    expect(get().tabs.find((t) => t.id === get().activeTabId)).toMatchObject({ requestId: request, collectionId: 'd', dirty: false })
    expect(get().expanded.g).toBe(true)

    get().addMcpRequest('c')
    expect(node(get().renamingId!)).toMatchObject({ protocol: 'mcp', name: 'New MCP Server', method: 'POST' })
  })

  it('adding into a request or an unknown id does nothing', async () => {
    const { get } = await setup()
    const before = get().workspace
    for (const parent of ['a', 'nope']) {
      get().addFolder(parent)
      get().addRequest(parent)
    }
    expect(get().workspace).toBe(before)
    expect(get().tabs).toHaveLength(1)
  })
})

describe('renaming and duplicating', () => {
  it('renames a request and its tab\'s draft without marking the tab; a blank name changes nothing', async () => {
    const { get, node, tabOf } = await setup()
    get().renameNode('a', '  List users ')
    expect(node('a')!.name).toBe('List users')
    expect(tabOf('a')).toMatchObject({ dirty: false, draft: { name: 'List users' } })
    expect(tabOf('a')!.edited).toBeFalsy()
    const before = get().workspace
    get().renameNode('a', '   ')
    get().renameNode('nope', 'x')
    expect(get().workspace).toBe(before)
  })

  it('duplicating a collection appends "{name} Copy" with new ids and opens nothing', async () => {
    const { get, ids } = await setup()
    const env = { ...newEnvironment('Dev'), id: 'dev' }
    get().updateContainer('c', { environments: [env], activeEnvironmentId: 'dev' })
    get().duplicateNode('c')
    const copy = get().workspace.collections[2]
    expect(copy.name).toBe('c Copy')
    expect(copy.id).not.toBe('c')
    expect(ids(copy.id)!.some((id) => ['a', 'b', 'f'].includes(id))).toBe(false)
    // Its environments get ids of their own too, so that one can be found by id alone, and the
    // copy's active environment is its own "Dev".
    expect(copy.environments![0]).toMatchObject({ name: 'Dev', color: env.color })
    expect(copy.environments![0].id).not.toBe('dev')
    expect(copy.activeEnvironmentId).toBe(copy.environments![0].id)
    expect(get().tabs).toHaveLength(1)
  })

  it('duplicating a request or folder puts the copy right after it; a copied request opens', async () => {
    const { get, ids, node, tabOf } = await setup()
    get().duplicateNode('a')
    const [, copyId, ...rest] = ids('c')!
    expect(rest).toEqual(['b', 'f'])
    expect(node(copyId)!.name).toBe('a Copy')
    expect(tabOf(copyId)).toBeDefined()
    get().duplicateNode('sub')
    const f = ids('f')!
    expect(f).toHaveLength(3)
    expect(node(f[2])).toMatchObject({ name: 'sub Copy' })
    expect((node(f[2]) as Folder).items[0].id).not.toBe('y')
  })
})

describe('deleting', () => {
  it('turns the open tabs of every request inside a deleted folder into dirty scratch tabs', async () => {
    const { get, node, tabOf } = await setup()
    get().openRequest('x')
    get().openRequest('y')
    const [a, x, y] = get().tabs
    get().deleteNode('f')
    expect(node('f')).toBeUndefined()
    expect(get().tabs.map((t) => [t.id, t.requestId, t.collectionId, t.dirty])).toEqual([
      [a.id, 'a', 'c', false],
      [x.id, null, null, true],
      [y.id, null, null, true],
    ])
    // The drafts are kept, so nothing typed in them is lost.
    expect(get().tabs[2].draft).toEqual(y.draft)
    expect(tabOf('a')).toBe(a)
  })

  it('deletes a whole collection, and an unknown id changes nothing', async () => {
    const { get } = await setup()
    const before = get().workspace
    get().deleteNode('nope')
    expect(get().workspace).toBe(before)
    get().deleteNode('c')
    expect(get().workspace.collections.map((c) => c.id)).toEqual(['d'])
    expect(get().tabs[0]).toMatchObject({ requestId: null, dirty: true })
  })
})

describe('moving', () => {
  it.each([
    ['from 0 to index 2 lands at 1', 'a', 'c', 2, { c: ['b', 'a', 'f'] }],
    ['from 0 to the end', 'a', 'c', undefined, { c: ['b', 'f', 'a'] }],
    ['from 2 to index 0', 'f', 'c', 0, { c: ['f', 'a', 'b'] }],
    ['from 1 to index 1 stays', 'b', 'c', 1, { c: ['a', 'b', 'f'] }],
    ['into a folder at an index', 'a', 'f', 1, { c: ['b', 'f'], f: ['x', 'a', 'sub'] }],
    ['a folder out of its parent', 'sub', 'c', 0, { c: ['sub', 'a', 'b', 'f'], f: ['x'] }],
    ['an index past the end appends', 'b', 'sub', 9, { c: ['a', 'f'], sub: ['y', 'b'] }],
  ])('%s', async (_, id, target, index, want) => {
    const { get, ids } = await setup()
    get().moveNode(id, target, index)
    for (const [container, items] of Object.entries(want)) expect(ids(container)).toEqual(items)
    expect(get().expanded[target]).toBe(true)
  })

  it.each([
    ['a folder into its own subfolder', 'f', 'sub'],
    ['a folder into itself', 'f', 'f'],
    ['a collection', 'd', 'c'],
    ['anything into a request', 'b', 'a'],
    ['an unknown node', 'nope', 'c'],
    ['into an unknown target', 'a', 'nope'],
  ])('refuses to move %s', async (_, id, target) => {
    const { get } = await setup()
    const before = get().workspace
    get().moveNode(id, target, 0)
    expect(get().workspace).toBe(before)
  })

  it('moves the tabs of the moved requests into the target\'s collection', async () => {
    const { get, tabOf } = await setup()
    get().openRequest('y')
    get().moveNode('f', 'g')
    expect(tabOf('y')!.collectionId).toBe('d')
    expect(tabOf('a')!.collectionId).toBe('c')
  })
})

describe('updateContainer', () => {
  it('sets the patch on a collection or folder, keeping its id and kind, and leaves requests alone', async () => {
    const { get, node } = await setup()
    get().updateContainer('f', { name: 'Folder', description: 'd', id: 'other' } as never)
    expect(node('f')).toMatchObject({ id: 'f', kind: 'folder', name: 'Folder', description: 'd' })
    const before = get().workspace
    get().updateContainer('a', { name: 'x' })
    expect(get().workspace).toBe(before)
  })
})
