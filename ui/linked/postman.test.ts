import { describe, expect, it } from 'vitest'
import type { JsonValue } from '../api/wire'
import { readPostmanCollection, readPostmanEnvironment } from '../interchange/postman'
import { mergeImport } from '../model/import-merge'
import { countRequests } from '../model/tree'
import { emptyWorkspace } from '../testing/import-fixtures'
import { importFromPostman, importedIds, type PostmanGet } from './postman'

const collectionDoc = (name: string, requests: string[]) => ({
  info: { name, schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
  item: requests.map((r) => ({ name: r, request: { url: `http://127.0.0.1/${r}` } })),
})

describe('importing from a Postman account', () => {
  const readers = { readPostmanCollection, readPostmanEnvironment }
  const replies: Record<string, JsonValue | Error> = {
    '/collections/u-1': { collection: collectionDoc('Orders', ['list', 'get']) },
    '/collections/u-2': new Error('Postman couldn’t find that item. It may have been deleted or moved.'),
    '/collections/i-2': { collection: collectionDoc('Users', ['me']) },
    '/collections/u-3': new Error('Postman answered HTTP 400'),
    '/environments/e-1': { environment: { name: 'Prod', values: [{ key: 'host', value: 'p' }] } },
    '/workspaces/w%201/global-variables': { values: [{ key: 'g', value: '1' }] },
  }
  const get: PostmanGet = async (path) => {
    const r = replies[path]
    if (r === undefined) throw new Error(`unexpected ${path}`)
    if (r instanceof Error) throw r
    return r
  }
  const selection = {
    workspaceId: 'w 1',
    collections: [
      { uid: 'u-1', id: 'i-1', name: 'Orders' },
      { uid: 'u-2', id: 'i-2', name: 'Users' },
      { uid: 'u-3', id: 'u-3', name: 'Broken' },
    ],
    environments: [{ uid: 'e-1', name: 'Prod' }],
    globals: true,
  }

  it('fetches one item at a time, falls back to the id, lists failures and marks the origin', async () => {
    const busy: string[] = []
    const { result, failures } = await importFromPostman(get, selection, readers, 42, (b) => busy.push(b))
    expect(busy).toEqual([
      'Importing 1 of 5: Orders',
      'Importing 2 of 5: Users',
      'Importing 3 of 5: Broken',
      'Importing 4 of 5: Prod',
      'Importing 5 of 5: workspace globals',
    ])
    expect(failures).toEqual(['Broken: Postman answered HTTP 400'])
    expect(result.collections.map((c) => [c.name, c.importedFrom])).toEqual([
      ['Orders', { source: 'postman', id: 'u-1', at: 42 }],
      ['Users', { source: 'postman', id: 'u-2', at: 42 }],
    ])
    expect(result.environments.map((e) => [e.name, e.importedFrom?.id])).toEqual([['Prod', 'e-1']])
    expect(result.globals.map((g) => [g.key, g.value])).toEqual([['g', '1']])
    expect(result.collections.reduce((n, c) => n + countRequests(c.items), 0)).toBe(3)
  })

  it("hands each collection's import warnings on under the collection's name", async () => {
    const digest = { ...collectionDoc('Payments', ['refund']), auth: { type: 'digest' } }
    const fetched: Record<string, JsonValue> = { '/collections/u-9': { collection: digest }, '/collections/u-1': { collection: collectionDoc('Orders', ['list']) } }
    const two = { workspaceId: 'w', collections: [{ uid: 'u-9', name: 'Payments' }, { uid: 'u-1', name: 'Orders' }], environments: [], globals: false }
    const { result } = await importFromPostman(async (path) => fetched[path], two, readers, 1, () => {})
    expect(result.warnings).toEqual(['Payments: Authentication not imported (digest): the collection'])
    const { result: clean } = await importFromPostman(async (path) => fetched[path], { ...two, collections: two.collections.slice(1) }, readers, 1, () => {})
    expect(clean.warnings).toBeUndefined()
  })

  it('updates the same collection on a second import, and marks it as existing', async () => {
    const one = { ...selection, collections: selection.collections.slice(0, 1), environments: [], globals: false }
    const first = mergeImport(emptyWorkspace(), (await importFromPostman(get, one, readers, 1, () => {})).result, 'upsert')
    expect(importedIds(first.workspace, 'postman')).toEqual(new Set(['u-1']))
    const second = mergeImport(first.workspace, (await importFromPostman(get, one, readers, 2, () => {})).result, 'upsert')
    expect(second.stats.collectionsUpdated).toBe(1)
    expect(second.workspace.collections).toHaveLength(1)
    expect(second.workspace.collections[0].id).toBe(first.workspace.collections[0].id)
  })
})
