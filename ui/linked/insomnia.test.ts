import { describe, expect, it } from 'vitest'
import type { InsomniaResource } from '../api/wire'
import { readInsomniaExport } from '../interchange/insomnia'
import { gatherWorkspace, insomniaWorkspaces } from '../interchange/insomnia-local'
import { mergeImport } from '../model/import-merge'
import { emptyWorkspace } from '../testing/import-fixtures'
import { importFromInsomnia, updatesExisting } from './insomnia'
import { importedIds } from './postman'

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

  it("passes on each workspace's warnings after its name", () => {
    const withLosses: InsomniaResource[] = [
      ...resources,
      { _id: 'req_2', _type: 'request', parentId: 'fld_1', name: 'Signed', authentication: { type: 'hawk', id: 'x' } },
      { _id: 'env_tag', _type: 'environment', parentId: 'env_base', name: 'Tagged', data: { token: "{% response 'body' %}" } },
    ]
    const result = importFromInsomnia(withLosses, insomniaWorkspaces(withLosses), readers, 1)
    expect(result.warnings).toEqual([
      'Shared: Template tags kept as written, not run (response): the environment Tagged',
      'Shop: Authentication not imported (hawk): Orders / Signed',
    ])
    expect(importFromInsomnia(resources, insomniaWorkspaces(resources), readers, 1).warnings).toBeUndefined()
  })
})
