import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { newAuth } from '../model/factories'
import type { Item, Workspace } from '../model/records'
import { findRequest } from '../model/tree'
import { fakeApi } from '../testing/fake-api'
import { allIds, emptyWorkspace, ownExport, ownWorkspace, postmanCollection, req, result } from '../testing/import-fixtures'
import { createAppStore } from './store'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

async function started(ws: Workspace = emptyWorkspace()) {
  const f = fakeApi({ stores: { workspace: JSON.stringify(ws) } })
  const store = createAppStore(f.api)
  await store.getState().init()
  const get = store.getState
  const byName = (name: string) => {
    let found: Item | undefined
    const walk = (items: Item[]) => items.forEach((i) => (i.name === name ? (found ??= i) : i.kind === 'folder' && walk(i.items)))
    get().workspace.collections.forEach((c) => walk(c.items))
    return found
  }
  return { store, get, byName }
}

describe('re-importing the same origin', () => {
  it('updates the collection once: ids kept by name, a renamed request is new, dropped ones go, tokens stay', async () => {
    const { get, byName } = await started()
    const first = get().applyImport(result({ collections: [postmanCollection(['Get user', 'Delete user', 'List'])] }), 'upsert')
    expect(first).toMatchObject({ collectionsAdded: 1, collectionsUpdated: 0 })
    const [c] = get().workspace.collections
    const ids = { getUser: byName('Get user')!.id, list: byName('List')!.id, admin: byName('Admin')!.id, ban: byName('Ban')!.id }
    get().updateContainer(c.id, { auth: { ...newAuth('oauth2'), oauth2: { clientId: 'app', accessToken: 'at', refreshToken: 'rt' } } })
    get().openRequest(ids.getUser)
    get().openRequest(ids.list)
    const getUserTab = get().tabs.find((t) => t.requestId === ids.getUser)!

    const again = postmanCollection(['Fetch user', 'List'], {
      auth: { ...newAuth('oauth2'), oauth2: { clientId: 'app2' } },
      description: 'changed at the source',
    })
    again.items[1] = { ...(again.items[1] as ReturnType<typeof req>), url: '/list-v2' }
    const stats = get().applyImport(result({ collections: [again] }), 'upsert')

    expect(stats).toEqual({ collectionsAdded: 0, collectionsUpdated: 1, environmentsAdded: 0, environmentsUpdated: 0, globals: 0 })
    const merged = get().workspace.collections
    expect(merged).toHaveLength(1)
    expect(merged[0]).toMatchObject({ id: c.id, description: 'changed at the source' })
    expect(merged[0].auth.oauth2).toMatchObject({ clientId: 'app2', accessToken: 'at', refreshToken: 'rt' })
    expect([byName('List')!.id, byName('Admin')!.id, byName('Ban')!.id]).toEqual([ids.list, ids.admin, ids.ban])
    expect(byName('Fetch user')!.id).not.toBe(ids.getUser)
    expect(byName('Get user')).toBeUndefined()
    expect(byName('Delete user')).toBeUndefined()
    expect(get().expanded[c.id]).toBe(true)

    // The clean tab of a kept request shows the update; the renamed one's tab keeps its draft,
    // and saving it asks where to.
    expect(get().tabs.find((t) => t.requestId === ids.list)!.draft.url).toBe('/list-v2')
    const orphan = get().tabs.find((t) => t.id === getUserTab.id)!
    expect(orphan).toBe(getUserTab)
    expect(get().saveTab(orphan.id)).toBe(false)
    expect(get().modal).toEqual({ kind: 'save', tabId: orphan.id })
  })

  it('leaves dirty tabs alone', async () => {
    const { get, byName } = await started()
    get().updateSettings({ autoSave: false })
    get().applyImport(result({ collections: [postmanCollection(['List'])] }), 'upsert')
    const id = byName('List')!.id
    get().openRequest(id)
    const tab = get().tabs.find((t) => t.requestId === id)!
    get().updateDraft(tab.id, (d) => ({ ...d, url: '/mine' }))
    get().applyImport(result({ collections: [postmanCollection(['List'])] }), 'upsert')
    expect(get().tabs.find((t) => t.id === tab.id)!.draft.url).toBe('/mine')
  })
})

describe('unique ids', () => {
  it('an own export pasted twice leaves no id used twice, and the originals keep theirs', async () => {
    const ws = ownWorkspace()
    const { get } = await started(ws)
    get().openRequest('b')
    const tabs = get().tabs
    get().applyImport(ownExport(ws))
    const stats = get().applyImport(ownExport(ws))
    expect(stats).toMatchObject({ collectionsAdded: 1, environmentsAdded: 1, globals: 0 })

    const after = get().workspace
    const ids = allIds(after)
    expect(ids.length).toBe(3 * allIds(ws).length)
    expect(new Set(ids).size).toBe(ids.length)
    expect(allIds({ ...after, collections: after.collections.slice(0, 1), environments: after.environments.slice(0, 1) })).toEqual(allIds(ws))
    expect(after.globals).toHaveLength(1)
    expect(after.activeEnvironmentId).toBe('g')
    // Each copy's active environment is its own "Dev", and the tabs still show the originals.
    for (const c of after.collections) expect(c.activeEnvironmentId).toBe(c.environments![0].id)
    expect(get().tabs.map((t) => [t.requestId, t.collectionId])).toEqual(tabs.map((t) => [t.requestId, t.collectionId]))
    expect(findRequest(after.collections, 'b')!.collection.id).toBe('c')
    expect(get().expanded[after.collections[2].id]).toBe(true)
  })
})

describe('applyImport', () => {
  it('opens a pasted cURL request in one dirty tab and adds nothing to the tree', async () => {
    const { get } = await started(emptyWorkspace())
    const before = get().workspace
    const tabs = get().tabs.length
    const stats = get().applyImport(result({ format: 'cURL', request: req('curl', { url: 'https://x.test' }) }))
    expect(stats).toEqual({ collectionsAdded: 0, collectionsUpdated: 0, environmentsAdded: 0, environmentsUpdated: 0, globals: 0 })
    expect(get().workspace).toBe(before)
    expect(get().tabs).toHaveLength(tabs + 1)
    expect(get().tabs.at(-1)).toMatchObject({ requestId: null, dirty: true, draft: { url: 'https://x.test' } })
  })
})

describe('storing an import', () => {
  it('starts the workspace and session writes at once, not after the quiet time, and writes them once', async () => {
    const f = fakeApi({ stores: { workspace: JSON.stringify(emptyWorkspace()) } })
    const store = createAppStore(f.api)
    await store.getState().init()
    f.writes.length = 0
    store.getState().applyImport(result({ collections: [postmanCollection(['Get user', 'List'])] }), 'upsert')
    await vi.advanceTimersByTimeAsync(0)
    expect(f.writes.map(([n]) => n).sort()).toEqual(['session', 'workspace'])
    expect(f.lastWrite('workspace')).toEqual(store.getState().workspace)
    await vi.advanceTimersByTimeAsync(1000)
    expect(f.writes).toHaveLength(2)
  })
})
