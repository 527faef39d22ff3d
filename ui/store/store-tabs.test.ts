import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { HttpResponse } from '../api/wire'
import { newAuth, newCollection, newFolder, newRequest } from '../model/factories'
import type { Workspace } from '../model/records'
import { findNode, findRequest, removeNode } from '../model/tree'
import type { ConsoleEntry } from '../send/console-entry'
import { fakeApi } from '../testing/fake-api'
import type { StoreHost } from './state'
import { createAppStore } from './store'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

// Collection "c": request "one" (/one), folder "f" holding request "two" (/two).
function workspace(): Workspace {
  const one = newRequest({ id: 'one', name: 'one', url: '/one' })
  const two = newRequest({ id: 'two', name: 'two', url: '/two' })
  const f = { ...newFolder('f'), id: 'f', items: [two] }
  const c = { ...newCollection('c'), id: 'c', items: [one, f] }
  return { version: 1, collections: [c], environments: [], globals: [], activeEnvironmentId: null }
}

/** A started store showing request "one"; `answers` are the confirmation dialog's answers. */
async function setup(settings: Record<string, unknown> = {}, answers: boolean[] = []) {
  const f = fakeApi({ stores: { workspace: JSON.stringify(workspace()), settings: JSON.stringify(settings) } })
  const confirm = vi.fn<StoreHost['confirm']>(async () => answers.shift() ?? false)
  const store = createAppStore(f.api, { confirm })
  await store.getState().init()
  const get = store.getState
  const tab = (id = get().activeTabId) => get().tabs.find((t) => t.id === id)!
  const saved = (id: string) => findRequest(get().workspace.collections, id)?.req
  return { store, get, tab, saved, confirm, ...f }
}

describe('new tabs', () => {
  it('a new tab asks for the caret in its URL field until that field has taken it', async () => {
    const { get } = await setup()
    expect(get().urlFocusTabId).toBeNull()
    get().newTab()
    const first = get().activeTabId!
    expect(get().urlFocusTabId).toBe(first)
    get().newTab()
    const second = get().activeTabId!
    get().urlFocused(first) // a field that no longer asks changes nothing
    expect(get().urlFocusTabId).toBe(second)
    get().urlFocused(second)
    expect(get().urlFocusTabId).toBeNull()
    get().openRequest('two')
    expect(get().urlFocusTabId).toBeNull()
  })
})

describe('editing drafts', () => {
  it('with autoSave on, an edit of a saved request is stored at once: the tab is edited, not dirty', async () => {
    const { get, tab, saved } = await setup()
    get().updateDraft(tab().id, (d) => ({ ...d, url: '/changed' }))
    expect(saved('one')!.url).toBe('/changed')
    expect(tab()).toMatchObject({ dirty: false, edited: true })
    // The tree holds its own copy, never the draft's objects.
    expect(saved('one')!.body).not.toBe(tab().draft.body)
    expect(get().saveTab(tab().id)).toBe(true)
    expect(tab()).toMatchObject({ dirty: false, edited: false })
  })

  it('with autoSave off, an edit makes the tab dirty and reaches the saved request only on save', async () => {
    const { get, tab, saved } = await setup({ autoSave: false })
    get().updateDraft(tab().id, (d) => ({ ...d, url: '/changed' }))
    expect(saved('one')!.url).toBe('/one')
    expect(tab()).toMatchObject({ dirty: true, edited: true })
    expect(get().saveTab(tab().id)).toBe(true)
    expect(saved('one')).toMatchObject({ id: 'one', url: '/changed' })
    expect(tab()).toMatchObject({ dirty: false, edited: false })
  })

  it('makes a scratch tab, or the tab of a deleted request, dirty; saving either opens the save dialog', async () => {
    const { get, tab } = await setup()
    const saved = tab().id
    get().setCollections(removeNode(get().workspace.collections, 'one'))
    get().newTab()
    for (const id of [saved, get().activeTabId!]) {
      get().updateDraft(id, (d) => ({ ...d, url: '/x' }))
      expect(tab(id).dirty).toBe(true)
      expect(get().saveTab(id)).toBe(false)
      expect(get().modal).toEqual({ kind: 'save', tabId: id })
    }
    expect(get().saveTab('nope')).toBe(false)
  })

  it('an edit of a tab whose request id now names a folder leaves the tree as it is and makes the tab dirty', async () => {
    const { get, tab, store } = await setup()
    store.setState((s) => ({ tabs: s.tabs.map((t) => ({ ...t, requestId: 'f' })) }))
    const before = get().workspace
    get().updateDraft(tab().id, (d) => ({ ...d, url: '/x' }))
    expect(get().workspace).toBe(before)
    expect(tab()).toMatchObject({ dirty: true, edited: true })
  })

  it('replaceDraft keeps the draft id, and a saved request keeps its name', async () => {
    const { get, tab } = await setup()
    get().replaceDraft(tab().id, newRequest({ id: 'other', name: 'pasted', url: '/pasted' }))
    expect(tab().draft).toMatchObject({ id: 'one', name: 'one', url: '/pasted' })
    get().newTab()
    const scratchDraftId = tab().draft.id
    get().replaceDraft(tab().id, newRequest({ name: 'pasted' }))
    expect(tab().draft).toMatchObject({ id: scratchDraftId, name: 'pasted' })
  })
})

describe('tabs', () => {
  it('openRequest shows the tab that already shows the request, and ignores unknown ids', async () => {
    const { get } = await setup()
    get().openRequest('two')
    expect(get().tabs.map((t) => [t.requestId, t.collectionId, t.dirty])).toEqual([
      ['one', 'c', false],
      ['two', 'c', false],
    ])
    get().openRequest('one')
    get().openRequest('f')
    get().openRequest('nope')
    expect(get().tabs).toHaveLength(2)
    expect(get().activeTabId).toBe(get().tabs[0].id)
  })

  it.each([
    ['a dirty scratch tab without URL or body closes without asking', { url: '' }, {}, [], 0, true],
    ['a dirty tab with a URL is kept when the user cancels', { url: '/x' }, {}, [false], 1, false],
    ['a dirty tab with a body closes when the user confirms', { body: { ...newRequest().body, raw: 'b' } }, {}, [true], 1, true],
    ['with confirmCloseDirty off nothing is asked', { url: '/x' }, { confirmCloseDirty: false }, [], 0, true],
  ])('%s', async (_, draft, settings, answers, asked, closed) => {
    const { get, confirm } = await setup(settings, answers)
    get().newTab(newRequest({ name: 'Draft', ...draft }))
    const id = get().activeTabId!
    expect(await get().closeTab(id)).toBe(closed)
    expect(confirm).toHaveBeenCalledTimes(asked)
    if (asked)
      expect(confirm).toHaveBeenCalledWith({
        title: 'Unsaved changes',
        message: '"Draft" has unsaved changes. Close it anyway?',
        okLabel: 'Close',
        cancelLabel: 'Cancel',
      })
    expect(get().tabs.some((t) => t.id === id)).toBe(!closed)
  })

  it('closing cancels the tab\'s running send, drops its response and shows the tab at its place', async () => {
    const { store, get, cancelled } = await setup()
    get().newTab()
    get().newTab()
    const [a, b, c] = get().tabs.map((t) => t.id)
    const sending = { sendId: 's1', startedAt: 0, method: 'GET', url: '/', status: 'sending' as const }
    // Responses come from the send pipeline; here they are put in place directly.
    store.setState({ responses: { [b]: sending, [c]: { ...sending, sendId: 's2', status: 'done' } } })
    get().setActiveTab(b)
    expect(await get().closeTab(b)).toBe(true)
    expect(cancelled).toEqual(['s1'])
    expect(Object.keys(get().responses)).toEqual([c])
    expect(get().activeTabId).toBe(c)
    await get().closeTab(c)
    expect(cancelled).toEqual(['s1'])
    expect(get().activeTabId).toBe(a)
    expect(await get().closeTab('nope')).toBe(true)
  })

  it('closeOtherTabs stops at the first tab the user keeps', async () => {
    const { get } = await setup({}, [false])
    const keep = get().activeTabId!
    get().newTab()
    get().newTab(newRequest({ url: '/unsaved' }))
    get().newTab()
    const [, , dirty, last] = get().tabs.map((t) => t.id)
    await get().closeOtherTabs(keep)
    expect(get().tabs.map((t) => t.id)).toEqual([keep, dirty, last])
  })

  it('saveTabAs stores a copy at the end of the container and the tab then shows it', async () => {
    const { get, tab } = await setup()
    get().newTab(newRequest({ name: 'Draft', url: '/new' }))
    const id = get().activeTabId!
    const draftId = tab(id).draft.id
    get().openModal({ kind: 'save', tabId: id })
    get().saveTabAs(id, 'f', '  Saved  ')
    const f = findNode(get().workspace.collections, 'f')!.node
    const stored = f.kind === 'folder' ? f.items[1] : undefined
    expect(stored).toMatchObject({ name: 'Saved', url: '/new' })
    expect(stored!.id).not.toBe(draftId)
    expect(tab(id)).toMatchObject({ requestId: stored!.id, collectionId: 'c', dirty: false, edited: false, draft: { name: 'Saved' } })
    expect(tab(id).draft).not.toBe(stored)
    expect(get().expanded.f).toBe(true)
    expect(get().modal).toBeNull()
    get().newTab(newRequest({ name: 'Kept name' }))
    get().saveTabAs(get().activeTabId!, 'c', '   ')
    expect(findRequest(get().workspace.collections, tab().requestId!)!.req.name).toBe('Kept name')
  })

  it('saveTabAs does nothing for an unknown tab, an unknown container or a request as container', async () => {
    const { get, tab } = await setup()
    const before = get().workspace
    get().saveTabAs(tab().id, 'nope', 'x')
    get().saveTabAs(tab().id, 'two', 'x')
    get().saveTabAs('nope', 'c', 'x')
    expect(get().workspace).toBe(before)
  })
})

describe('tokens, examples, history and console', () => {
  const oauth = (accessToken: string) => ({ ...newAuth('oauth2'), oauth2: { accessToken, expiresAt: 99 } })

  it('storeToken with an owner id writes only into that container, keeping its other settings', async () => {
    const { get } = await setup()
    get().setCollections(
      get().workspace.collections.map((c) => ({ ...c, auth: { ...newAuth('oauth2'), oauth2: { clientId: 'app', accessToken: 'old' } } })),
    )
    const tabs = get().tabs
    get().storeToken({ ownerId: 'c', requestId: 'one', tabId: get().activeTabId }, oauth('new'))
    expect(get().workspace.collections[0].auth.oauth2).toEqual({
      clientId: 'app',
      accessToken: 'new',
      refreshToken: '',
      tokenType: '',
      expiresAt: 99,
      obtainedAt: 0,
    })
    expect(get().tabs).toBe(tabs)
  })

  it('storeToken without an owner writes into the saved request and the drafts that show it, leaving the marks', async () => {
    const { get, tab, saved } = await setup({ autoSave: false })
    const first = tab().id
    get().updateDraft(first, (d) => ({ ...d, url: '/edited' }))
    get().newTab()
    const scratch = tab().id
    get().newTab()
    const other = tab().id
    get().storeToken({ requestId: 'one', tabId: scratch }, oauth('t'))
    expect(saved('one')!.auth.oauth2?.accessToken).toBe('t')
    expect([first, scratch, other].map((id) => tab(id).draft.auth.oauth2?.accessToken)).toEqual(['t', 't', undefined])
    expect(tab(first)).toMatchObject({ dirty: true, edited: true, draft: { url: '/edited' } })
    expect(tab(scratch).dirty).toBe(false)
  })

  it('saveExample names an example by its status and keeps what was sent', async () => {
    const { store, get, tab, saved } = await setup()
    const id = tab().id
    expect(get().saveExample(id)).toBeNull()
    const response = {
      status: 404,
      statusText: '',
      headers: [['content-type', 'text/plain']],
      requestHeaders: [['accept', '*/*']],
      bodyText: 'missing',
      bodyBase64: null,
      contentType: 'text/plain',
    } as unknown as HttpResponse
    const entry = { id: 's1', request: { body: 'sent body' } } as unknown as ConsoleEntry
    store.setState({
      responses: { [id]: { sendId: 's1', startedAt: 0, method: 'POST', url: 'http://h/one', status: 'done', response } },
      console: [entry],
    })
    const example = get().saveExample(id)!
    expect(example).toMatchObject({
      name: '404 Not Found',
      status: 404,
      body: 'missing',
      request: { method: 'POST', url: 'http://h/one', headers: [['accept', '*/*']], body: 'sent body' },
    })
    expect(get().saveExample(id, '  Mine ')!.name).toBe('Mine')
    expect(saved('one')!.examples!.map((e) => e.name)).toEqual(['404 Not Found', 'Mine'])
  })

  it('openHistory opens a copy under a new id as a clean scratch tab of the entry\'s collection', async () => {
    const { store, get, tab } = await setup()
    const request = newRequest({ id: 'sent', url: '/h' })
    store.setState({ history: [{ id: 'h1', at: 1, request, collectionId: 'c', status: 200 }] })
    get().openHistory('h1')
    expect(tab()).toMatchObject({ requestId: null, collectionId: 'c', dirty: false, draft: { url: '/h' } })
    expect(tab().draft.id).not.toBe('sent')
    get().openHistory('nope')
    get().deleteHistory('h1')
    expect(get().history).toEqual([])
  })

  it('addTrace appends to the entry of its send, and clearConsole keeps running entries', async () => {
    const { store, get } = await setup({ consoleShowProgress: false })
    const entry = (id: string, state: ConsoleEntry['state']) => ({ id, state, events: [] }) as unknown as ConsoleEntry
    store.setState({ console: [entry('a', 'running'), entry('b', 'done')] })
    const trace = (id: string, kind: string) => ({ id, tMs: 1, kind, message: kind, data: null })
    get().addTrace(trace('a', 'progress'))
    get().addTrace(trace('a', 'connected'))
    get().addTrace(trace('nope', 'connected'))
    expect(get().console.map((e) => e.events.map((t) => t.kind))).toEqual([['connected'], []])
    get().clearConsole()
    expect(get().console.map((e) => e.id)).toEqual(['a'])
  })
})
