import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { newAuth, newCollection, newEnvironment, newFolder, newRequest, newRow } from '../../model/factories'
import type { Collection, Workspace } from '../../model/records'
import { createAppStore } from '../../store/store'
import { fakeApi } from '../../testing/fake-api'
import {
  canPressSave,
  canSaveByEnter,
  containerSections,
  cookieMatches,
  expiresText,
  inheritedAuth,
  proposedContainer,
  withNewEnvironment,
  withoutEnvironment,
} from './dialog-rules'

// Collection "Shop" (basic auth) > folder "Orders" (inherit) > folder "Old" (bearer) > folder
// "Deep" (inherit); collection "Open" (no auth) > folder "Loose" (inherit).
function tree(): Collection[] {
  const deep = { ...newFolder('Deep'), id: 'deep' }
  const old = { ...newFolder('Old'), id: 'old', auth: newAuth('bearer'), items: [deep] }
  const orders = { ...newFolder('Orders'), id: 'orders', items: [old, { ...newRequest({ name: 'List' }), id: 'list' }] }
  const shop = { ...newCollection('Shop'), id: 'shop', auth: newAuth('basic'), items: [orders] }
  const loose = { ...newFolder('Loose'), id: 'loose' }
  const open = { ...newCollection('Open'), id: 'open', items: [loose] }
  return [shop, open]
}

describe('container sections', () => {
  it('a folder has four sections and a collection six, with their badges', () => {
    const folder = { ...newFolder('F'), headers: [newRow('A', '1'), newRow('B', '2', false)], scripts: { pre: '  \n', post: '' } }
    expect(containerSections(folder).map((s) => [s.id, s.label, s.badge])).toEqual([
      ['general', 'General', undefined],
      ['auth', 'Auth', undefined],
      ['headers', 'Headers', 1],
      ['scripts', 'Scripts', undefined],
    ])
    const collection: Collection = {
      ...newCollection('C'),
      scripts: { post: 'pm.test()' },
      variables: [newRow('a'), newRow('b')],
      environments: [newEnvironment()],
    }
    expect(containerSections(collection).map((s) => [s.id, s.badge])).toEqual([
      ['general', undefined],
      ['auth', undefined],
      ['headers', 0],
      ['scripts', '•'],
      ['variables', 2],
      ['environments', 1],
    ])
  })

  it.each([
    ['a folder set to inherit under a collection with basic auth', 'orders', { name: 'Shop', type: 'basic' }],
    ['a folder takes the nearest folder that sets one', 'deep', { name: 'Old', type: 'bearer' }],
    ['a folder whose collection sets "none" names it', 'loose', { name: 'Open', type: 'none' }],
    ['a collection has no parent', 'shop', { type: 'none' }],
    ['a missing node', 'gone', { type: 'none' }],
  ])('%s', (_name, id, want) => expect(inheritedAuth(tree(), id)).toEqual(want))
})

describe('collection environments', () => {
  const envs = () => [0, 1, 2].map((i) => ({ ...newEnvironment(`E${i}`, i), id: `e${i}` }))
  it('a new one is coloured by the count before it, modulo 8, and not made active', () => {
    const c = { ...newCollection('C'), environments: envs(), activeEnvironmentId: 'e0' }
    const { environments, env } = withNewEnvironment(c)
    expect(environments.map((e) => e.name)).toEqual(['E0', 'E1', 'E2', 'New Environment'])
    expect(env.color).toBe('#ef4444')
    const nine = { ...c, environments: Array.from({ length: 9 }, (_, i) => ({ ...newEnvironment(), id: `n${i}` })) }
    expect(withNewEnvironment(nine).env.color).toBe('#3b82f6')
    expect(withNewEnvironment(newCollection()).env.color).toBe('#22c55e')
  })

  it.each([
    ['the active one leaves none active', 'e1', ['e0', 'e2'], null],
    ['another keeps the active one', 'e0', ['e1', 'e2'], 'e1'],
  ])('deleting %s', (_name, id, left, active) => {
    const c = { ...newCollection('C'), environments: envs(), activeEnvironmentId: 'e1' }
    const patch = withoutEnvironment(c, id)
    expect(patch.environments.map((e) => e.id)).toEqual(left)
    expect(patch.activeEnvironmentId).toBe(active)
  })
})

describe('the save dialog', () => {
  it.each([
    ['the tab\'s collection', 'open', 'open'],
    ['the first container without one', null, 'shop'],
    ['the first container when the tab\'s collection is gone', 'gone', 'shop'],
  ])('proposes %s', (_name, collectionId, want) => expect(proposedContainer(tree(), { collectionId })).toBe(want))

  it('proposes nothing in an empty workspace', () => expect(proposedContainer([], { collectionId: null })).toBeNull())

  it.each([
    ['Users', 'shop', true, true],
    ['   ', 'shop', false, true],
    ['Users', null, false, false],
    ['', null, false, false],
  ])('name %j into %s: button %s, Enter %s', (name, container, button, enter) => {
    expect(canPressSave(name, container)).toBe(button)
    expect(canSaveByEnter(container)).toBe(enter)
  })

  describe('saving through the store', () => {
    beforeEach(() => vi.useFakeTimers())
    afterEach(() => vi.useRealTimers())

    it('a blank name saves under the draft\'s own name; a name is trimmed', async () => {
      const ws: Workspace = { version: 1, collections: tree(), environments: [], globals: [], activeEnvironmentId: null }
      const f = fakeApi({ stores: { workspace: JSON.stringify(ws) } })
      const store = createAppStore(f.api)
      await store.getState().init()
      const get = store.getState
      for (const [name, want] of [['   ', 'Draft name'], ['  Users  ', 'Users']]) {
        get().newTab(newRequest({ name: 'Draft name', url: 'http://127.0.0.1/' }))
        const tabId = get().activeTabId!
        get().openModal({ kind: 'save', tabId })
        get().saveTabAs(tabId, 'deep', name)
        const folder = get().workspace.collections[0].items[0]
        const deep = folder.kind === 'folder' && folder.items[0].kind === 'folder' ? folder.items[0].items[0] : null
        const saved = deep?.kind === 'folder' ? deep.items.at(-1) : undefined
        expect(saved?.name).toBe(want)
        expect(get().tabs.find((t) => t.id === tabId)).toMatchObject({ requestId: saved?.id, collectionId: 'shop', dirty: false })
        expect(get().modal).toBeNull()
      }
    })
  })
})

describe('the cookies table', () => {
  it.each([
    [0, 'Session'],
    [null, 'Session'],
    [undefined, 'Session'],
  ])('expires %j shows %j', (expires, want) => expect(expiresText(expires)).toBe(want))

  it('an expiry shows the local date and time of that second', () => {
    expect(expiresText(1_900_000_000)).toBe(new Date(1_900_000_000_000).toLocaleString())
  })

  it.each([
    ['example', { domain: 'api.example.com', name: 'sid', value: 'x' }, true],
    ['EXAMPLE', { domain: 'other.test', name: 'sid', value: 'from-example' }, true],
    ['sid', { domain: 'other.test', name: 'SID', value: 'x' }, true],
    ['test sid', { domain: 'other.test', name: 'sid', value: 'x' }, true],
    ['example', { domain: 'other.test', name: 'sid', value: 'x' }, false],
    ['', { domain: 'other.test', name: 'sid', value: 'x' }, true],
  ])('filter %j on %j: %s', (filter, cookie, want) => expect(cookieMatches(cookie, filter)).toBe(want))
})

describe('the cookie actions', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('answer what the jar holds, and turn a failure into an error notice', async () => {
    const jar = [{ name: 'sid', value: '1', domain: '127.0.0.1', path: '/', secure: false, httpOnly: false, expires: null }]
    const removed: unknown[] = []
    let broken = false
    const fail = () => Promise.reject(new Error('Could not write cookies.json: No space left on device (28)'))
    const f = fakeApi({
      methods: {
        cookies: async () => (broken ? fail() : jar),
        removeCookie: async (c) => (broken ? fail() : (removed.push(c), null)),
        clearCookies: async () => (broken ? fail() : null),
      },
    })
    const store = createAppStore(f.api)
    const get = store.getState
    expect(await get().listCookies()).toEqual(jar)
    expect(await get().removeCookie(jar[0])).toBe(true)
    expect(removed).toEqual([jar[0]])
    expect(await get().clearCookies()).toBe(true)
    expect(get().toasts).toEqual([])

    broken = true
    expect(await get().listCookies()).toBeNull()
    expect(await get().removeCookie(jar[0])).toBe(false)
    expect(await get().clearCookies()).toBe(false)
    expect(get().toasts.map((t) => [t.kind, t.text])).toEqual(
      Array(3).fill(['error', 'Could not write cookies.json: No space left on device (28)']),
    )
  })

  it('a confirmation that cannot be shown counts as declined', async () => {
    const f = fakeApi()
    const store = createAppStore(f.api, { confirm: () => Promise.reject(new Error('no window')) })
    const ask = { title: 'Clear cookies', message: 'Delete all cookies?', okLabel: 'Delete all', cancelLabel: 'Cancel' }
    expect(await store.getState().confirm(ask)).toBe(false)
    const yes = createAppStore(f.api, { confirm: async () => true })
    expect(await yes.getState().confirm(ask)).toBe(true)
  })
})
