import { describe, expect, it } from 'vitest'
import { newCollection, newEnvironment } from '../../model/factories'
import type { Workspace } from '../../model/records'
import { environmentButton } from './menu-label'

describe('the environment menu button', () => {
  // Global environments "Dev" and "Shared"; the collection "Shop" with the environment "Staging".
  const ws = (active: string | null, collActive: string | null): Workspace => {
    const staging = { ...newEnvironment('Staging', 1), id: 'stg', variables: [] }
    const shop = { ...newCollection('Shop'), id: 'shop', environments: [staging], activeEnvironmentId: collActive }
    const dev = { ...newEnvironment('Dev'), id: 'dev' }
    const shared = { ...newEnvironment('Shared', 2), id: 'shared' }
    return { version: 1, collections: [shop], environments: [dev, shared], globals: [], activeEnvironmentId: active }
  }
  it.each([
    ['shared', 'stg', 'Staging + Shared', '#3b82f6', 'Global: Shared\nShop: Staging'],
    ['shared', null, 'Shared', '#f59e0b', 'Global: Shared'],
    [null, 'stg', 'Staging', '#3b82f6', 'Shop: Staging'],
    [null, null, 'No environment', null, 'No environment active'],
    ['gone', 'gone', 'No environment', null, 'No environment active'],
  ])('global %s and collection %s read %j', (active, collActive, label, color, title) => {
    const w = ws(active, collActive)
    expect(environmentButton(w, w.collections[0])).toEqual({ label, color, title })
  })

  it('without a collection only the global environment counts', () => {
    const w = ws(null, 'stg')
    expect(environmentButton(w, undefined).label).toBe('No environment')
  })
})
