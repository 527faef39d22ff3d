import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { newCollection, newEnvironment, newRow } from '../../model/factories'
import type { Environment, Workspace } from '../../model/records'
import { fakeApi } from '../../testing/fake-api'
import { createAppStore } from '../store'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

const env = (id: string, name = id): Environment => ({
  ...newEnvironment(name),
  id,
  variables: [{ ...newRow('token', id), id: `${id}-token` }],
})

// Globals: g1 (active), g2. Collection "Shop": s1 (active), s2. Collection "Bare": none.
function workspace(): Workspace {
  const shop = { ...newCollection('Shop'), id: 'shop', environments: [env('s1'), env('s2')], activeEnvironmentId: 's1' }
  const bare = { ...newCollection('Bare'), id: 'bare' }
  const g1 = { ...env('g1', 'Dev'), importedFrom: { source: 'postman' as const, id: 'pm-dev', at: 1 } }
  return { version: 1, collections: [shop, bare], environments: [g1, env('g2')], globals: [], activeEnvironmentId: 'g1' }
}

async function setup() {
  const f = fakeApi({ stores: { workspace: JSON.stringify(workspace()) } })
  const store = createAppStore(f.api)
  await store.getState().init()
  const get = store.getState
  const col = (id: string) => get().workspace.collections.find((c) => c.id === id)!
  const scopes = () => ({
    global: [get().workspace.environments.map((e) => e.id), get().workspace.activeEnvironmentId],
    shop: [col('shop').environments?.map((e) => e.id), col('shop').activeEnvironmentId ?? null],
    bare: [col('bare').environments?.map((e) => e.id), col('bare').activeEnvironmentId ?? null],
  })
  const toasts = () => get().toasts.map((t) => t.text)
  return { store, get, col, scopes, toasts }
}

describe('moveEnvironment', () => {
  it.each([
    [
      'the active global one into a collection with an active one: the collection keeps its own, no global is active',
      'g1',
      'shop',
      { global: [['g2'], null], shop: [['s1', 's2', 'g1'], 's1'], bare: [undefined, null] },
      'Moved “Dev” to “Shop”',
    ],
    [
      'the active global one into a collection with none active: it becomes the collection\'s active one',
      'g1',
      'bare',
      { global: [['g2'], null], shop: [['s1', 's2'], 's1'], bare: [['g1'], 'g1'] },
      'Moved “Dev” to “Bare”',
    ],
    [
      'a collection\'s active one to the global scope while a global one is active: that one stays active',
      's1',
      'global',
      { global: [['g1', 'g2', 's1'], 'g1'], shop: [['s2'], null], bare: [undefined, null] },
      'Moved “s1” to global environments',
    ],
    [
      'an inactive one between collections: nothing becomes active',
      's2',
      'bare',
      { global: [['g1', 'g2'], 'g1'], shop: [['s1'], 's1'], bare: [['s2'], null] },
      'Moved “s2” to “Bare”',
    ],
  ])('%s', async (_, id, to, want, toast) => {
    const { get, scopes, toasts } = await setup()
    get().moveEnvironment(id, to)
    expect(scopes()).toEqual(want)
    expect(toasts()).toEqual([toast])
  })

  it('makes a collection\'s active environment the active global one when no global one is active', async () => {
    const { get, scopes } = await setup()
    get().setActiveEnvironment(null)
    get().moveEnvironment('s1', 'global')
    expect(scopes().global).toEqual([['g1', 'g2', 's1'], 's1'])
    expect(scopes().shop).toEqual([['s2'], null])
  })

  it.each([
    ['to its own scope', 'g1', 'global'],
    ['to its own collection', 's1', 'shop'],
    ['to an unknown collection', 'g1', 'nope'],
    ['an unknown environment', 'nope', 'shop'],
  ])('refuses a move %s', async (_, id, to) => {
    const { get, toasts } = await setup()
    const before = get().workspace
    get().moveEnvironment(id, to)
    expect(get().workspace).toBe(before)
    expect(toasts()).toEqual([])
  })
})

describe('copyEnvironment and duplicateEnvironment', () => {
  it.each([
    ['to its own scope as "{name} Copy"', 'g1', 'global', 'Dev Copy', 'Copied “Dev” to global environments'],
    ['to a collection under its own name', 'g1', 'shop', 'Dev', 'Copied “Dev” to “Shop”'],
    ['from a collection to the global scope', 's2', 'global', 's2', 'Copied “s2” to global environments'],
  ])('copies %s, with new ids, no origin and no change of the active ones', async (_, id, to, name, toast) => {
    const { get, scopes, toasts } = await setup()
    const before = scopes()
    get().copyEnvironment(id, to)
    const list = to === 'global' ? get().workspace.environments : get().workspace.collections[0].environments!
    const copy = list.at(-1)!
    expect(copy.name).toBe(name)
    expect(copy.id).not.toBe(id)
    expect(copy.importedFrom).toBeUndefined()
    expect(copy.variables).toMatchObject([{ key: 'token', value: id }])
    expect(copy.variables[0].id).not.toBe(`${id}-token`)
    expect(scopes().global[1]).toBe(before.global[1])
    expect(scopes().shop[1]).toBe(before.shop[1])
    expect(toasts()).toEqual([toast])
  })

  it('duplicateEnvironment keeps the origin and variable ids, so a later import updates the first of the two', async () => {
    const { get } = await setup()
    get().duplicateEnvironment('g1')
    const [first, , copy] = get().workspace.environments
    expect(copy).toMatchObject({ name: 'Dev Copy', importedFrom: first.importedFrom, variables: [{ id: 'g1-token' }] })
    expect(copy.id).not.toBe('g1')
    const imported = { ...newEnvironment('Dev'), importedFrom: { source: 'postman' as const, id: 'pm-dev', at: 2 } }
    get().applyImport({ format: 'Postman', collections: [], environments: [imported], globals: [] }, 'upsert')
    expect(get().workspace.environments.map((e) => [e.id === 'g1', e.importedFrom?.at])).toEqual([
      [true, 2],
      [false, undefined],
      [false, 1],
    ])
  })
})

describe('adding, creating and deleting', () => {
  it('addEnvironment colours by the number of global environments', async () => {
    const { get } = await setup()
    const id = get().addEnvironment()
    expect(get().workspace.environments.at(-1)).toMatchObject({ id, name: 'New Environment', color: newEnvironment('', 2).color })
    const named = get().addEnvironment('Named')
    expect(get().workspace.environments.find((e) => e.id === named)!.name).toBe('Named')
  })

  it('createEnvironment makes the new one active in its scope and opens it', async () => {
    const { get, col } = await setup()
    get().createEnvironment('global')
    const g = get().workspace.environments.at(-1)!
    expect(get().workspace.activeEnvironmentId).toBe(g.id)
    expect(get().modal).toEqual({ kind: 'environments', envId: g.id })

    get().createEnvironment('shop')
    const s = col('shop').environments!.at(-1)!
    expect(s).toMatchObject({ name: 'New Environment', color: newEnvironment('', 2).color })
    expect(col('shop').activeEnvironmentId).toBe(s.id)
    expect(get().modal).toEqual({ kind: 'container', id: 'shop', section: 'environments' })

    const before = get().workspace
    get().createEnvironment('nope')
    expect(get().workspace).toBe(before)
  })

  it('deleting the active global environment leaves none active; another keeps it', async () => {
    const { get, scopes } = await setup()
    get().deleteEnvironment('g2')
    expect(scopes().global).toEqual([['g1'], 'g1'])
    get().deleteEnvironment('g1')
    expect(scopes().global).toEqual([[], null])
    // Only global environments are deleted here; a collection's are edited with its settings.
    const before = get().workspace
    get().deleteEnvironment('s1')
    expect(get().workspace).toBe(before)
  })

  it('updateEnvironment patches a global environment and keeps its id', async () => {
    const { get } = await setup()
    get().updateEnvironment('g2', { name: 'Prod', id: 'x' } as never)
    expect(get().workspace.environments[1]).toMatchObject({ id: 'g2', name: 'Prod' })
  })
})
