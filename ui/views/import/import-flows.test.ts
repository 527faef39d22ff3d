import { describe, expect, it } from 'vitest'
import { detectImport } from '../../interchange/own-format'
import { readInsomniaExport } from '../../interchange/insomnia'
import { gatherWorkspace, insomniaWorkspaces } from '../../interchange/insomnia-local'
import { readPostmanCollection, readPostmanEnvironment } from '../../interchange/postman'
import { mergeImport } from '../../model/import-merge'
import { createAppStore } from '../../store/store'
import { fakeApi } from '../../testing/fake-api'
import { emptyWorkspace } from '../../testing/import-fixtures'
import type { InsomniaResource, JsonValue } from '../../api/wire'
import { exportWorkspace } from './export-workspace'
import { importedNotice, mergeSummary, requestsNote, resultLines } from './import-texts'
import { importFromInsomnia, updatesExisting } from './insomnia-flow'
import { importFromPostman, importedIds, type PostmanGet } from './postman-flow'

describe('what the paste and file tabs show and report', () => {
  it.each([
    ['curl -X POST https://api.example.com/users -d "{}"', 'cURL', ['POST https://api.example.com/users (opens in a new tab)'], 'Imported 1 request from cURL'],
    [
      JSON.stringify({ name: 'g', _postman_variable_scope: 'globals', values: [{ key: 'a', value: '1' }, { key: 'b', value: '2' }] }),
      'Postman globals',
      ['2 global variables'],
      'Imported 2 globals from Postman globals',
    ],
    [
      JSON.stringify({
        info: { name: 'Orders', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
        item: [{ name: 'F', item: [{ name: 'a', request: { url: 'http://x/a' } }, { name: 'b', request: { url: 'http://x/b' } }] }, { name: 'c', request: { url: 'http://x/c' } }],
      }),
      'Postman collection',
      ['Collection “Orders” — 3 requests'],
      'Imported 1 collection from Postman collection',
    ],
    [
      "curl --unix-socket /run/app.sock http://localhost/status",
      'cURL',
      ['GET http://localhost/status (opens in a new tab)', 'Warning: --unix-socket /run/app.sock: the request is sent over TCP'],
      'Imported 1 request from cURL',
    ],
  ])('%s', (text, format, lines, notice) => {
    const result = detectImport(text)
    expect(result.format).toBe(format)
    expect(resultLines(result)).toEqual(lines)
    expect(importedNotice(result)).toBe(notice)
  })

  it('counts merges with plurals only above one, and says nothing new for none', () => {
    const none = { collectionsAdded: 0, collectionsUpdated: 0, environmentsAdded: 0, environmentsUpdated: 0, globals: 0 }
    expect(mergeSummary(none)).toBe('nothing new')
    expect(mergeSummary({ ...none, collectionsAdded: 2, collectionsUpdated: 1, environmentsUpdated: 3, globals: 1 })).toBe(
      '2 collections added, 1 collection updated, 3 environments updated, 1 global',
    )
    expect(mergeSummary({ ...none, globals: 4 }, false)).toBe('nothing new')
  })
})

describe('the workspace export', () => {
  it('writes an empty workspace as a document with empty lists, and says so', async () => {
    const writes: Array<[string, string]> = []
    const f = fakeApi({
      methods: {
        writeFile: async (path, c) => {
          writes.push([path, c.text ?? ''])
          return null
        },
      },
    })
    const asked: Array<string | undefined> = []
    const store = createAppStore(f.api, { confirm: async () => false, chooseSavePath: async (o) => (asked.push(o.defaultPath), '/tmp/ws.json') })
    store.setState({ workspace: emptyWorkspace() })
    await exportWorkspace(store.getState)
    expect(asked).toEqual(['zembra-workspace.json'])
    expect(writes.map(([p]) => p)).toEqual(['/tmp/ws.json'])
    expect(JSON.parse(writes[0][1])).toMatchObject({ zembra: 1, collections: [], environments: [], globals: [] })
    expect(store.getState().toasts.map((t) => t.text)).toEqual(['Workspace exported'])
  })

  it('writes nothing when cancelled, and shows a failed write as an error', async () => {
    let answer: string | null = null
    const f = fakeApi({ fileError: 'Could not write /ro/ws.json: Permission denied (13)' })
    const store = createAppStore(f.api, { confirm: async () => false, chooseSavePath: async () => answer })
    await exportWorkspace(store.getState)
    expect(f.files).toEqual([])
    answer = '/ro/ws.json'
    await exportWorkspace(store.getState)
    expect(store.getState().toasts.map((t) => [t.kind, t.text])).toEqual([['error', 'Could not write /ro/ws.json: Permission denied (13)']])
  })
})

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
    expect(requestsNote(result)).toBe(' (3 requests)')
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

describe('importing from the Insomnia app', () => {
  const resources: InsomniaResource[] = [
    { _id: 'wrk_a', _type: 'workspace', name: 'Shop', parentId: 'proj_1', projectName: 'Team APIs' },
    { _id: 'wrk_env', _type: 'workspace', name: 'Shared', scope: 'environment' },
    { _id: 'fld_1', _type: 'request_group', parentId: 'wrk_a', name: 'Orders' },
    { _id: 'req_1', _type: 'request', parentId: 'fld_1', name: 'List', method: 'GET', url: 'http://127.0.0.1/orders' },
    { _id: 'env_base', _type: 'environment', parentId: 'wrk_env', name: 'Base', data: {} },
    { _id: 'env_prod', _type: 'environment', parentId: 'env_base', name: 'Prod', data: { host: 'p' } },
  ]
  const readers = { readInsomniaExport, gatherWorkspace }

  it('imports twice into one collection and marks environment-only workspaces by their environments', () => {
    const entries = insomniaWorkspaces(resources)
    const first = mergeImport(emptyWorkspace(), importFromInsomnia(resources, entries, readers, 1), 'upsert')
    expect(first.stats.collectionsAdded).toBeGreaterThanOrEqual(1)
    const shop = first.workspace.collections.find((c) => c.name === 'Shop')!
    expect(shop.importedFrom).toEqual({ source: 'insomnia', id: 'wrk_a', at: 1 })
    const existing = importedIds(first.workspace, 'insomnia')
    for (const e of entries) expect([e.name, updatesExisting(e, resources, existing)]).toEqual([e.name, true])
    expect(updatesExisting(entries[0], resources, new Set())).toBe(false)

    const second = mergeImport(first.workspace, importFromInsomnia(resources, entries, readers, 2), 'upsert')
    expect(second.workspace.collections.filter((c) => c.name === 'Shop')).toHaveLength(1)
    expect(second.stats.collectionsAdded).toBe(0)
    expect(second.workspace.environments).toHaveLength(first.workspace.environments.length)
  })
})
