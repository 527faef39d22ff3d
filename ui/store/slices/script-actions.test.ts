import { describe, expect, it } from 'vitest'
import { newCollection, newEnvironment, newRow } from '../../model/factories'
import type { Workspace } from '../../model/records'
import { noChanges, noScopeChanges } from '../../scripts/context'
import { fakeApi } from '../../testing/fake-api'
import { createAppStore } from '../store'

async function setup(ws: Workspace) {
  const f = fakeApi({ stores: { workspace: JSON.stringify(ws) } })
  const store = createAppStore(f.api)
  await store.getState().init()
  return store
}

describe('writing script changes into the store', () => {
  const env = { ...newEnvironment('Dev'), variables: [newRow('e', 'old')] }
  const ws: Workspace = { version: 1, collections: [{ ...newCollection('C'), id: 'c' }], environments: [env], globals: [newRow('g', '1')], activeEnvironmentId: env.id }

  it('writes the changes against the workspace of the moment', async () => {
    const store = await setup(ws)
    store.getState().setGlobals([...store.getState().workspace.globals, newRow('later', 'x')])
    store.getState().applyScriptChanges('c', { ...noScopeChanges(), globals: { ...noChanges(), set: { g: '2' } }, environment: { ...noChanges(), set: { e: 'new' } } })
    const s = store.getState().workspace
    expect(s.globals.map((r) => [r.key, r.value])).toEqual([['g', '2'], ['later', 'x']])
    expect(s.environments[0].variables.map((r) => r.value)).toEqual(['new'])
    expect(store.getState().toasts).toEqual([])
  })

  it('drops environment changes with a notice when no environment is active', async () => {
    const store = await setup({ ...ws, activeEnvironmentId: null })
    const before = store.getState().workspace
    store.getState().applyScriptChanges('c', { ...noScopeChanges(), environment: { ...noChanges(), set: { e: 'new' } } })
    expect(store.getState().workspace).toBe(before)
    expect(store.getState().toasts.map((t) => t.text)).toEqual(['No environment is active, so the change was not saved.'])
  })
})
