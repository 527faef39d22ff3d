import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { newCollection, newFolder, newRequest, newRow } from '../model/factories'
import { defaultSettings } from '../model/settings'
import { fakeApi as fake } from '../testing/fake-api'
import type { AppStore } from './state'
import { createAppStore } from './store'
import { readStoredDocuments } from './stored-documents'

const storedWorkspace = JSON.stringify({ version: 1, collections: [], environments: [], globals: [], activeEnvironmentId: null })

// The settings tests start from a stored workspace, so the first start's sample is not written.
function fakeApi(stores: Record<string, string | null | Error> = {}, writeError?: string) {
  return fake({ stores: { workspace: storedWorkspace, ...stores }, writeError })
}

beforeEach(() => {
  vi.useFakeTimers()
  // Unreadable documents are logged for developers; the tests look at what the user sees.
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('the store', () => {
  it('loads stored settings over the defaults and writes nothing back until a change', async () => {
    const { api, writes } = fakeApi({ settings: '{"zoom":1.25,"extra":"kept"}' })
    const store = createAppStore(api)
    await store.getState().init()
    expect(store.getState().loaded).toBe(true)
    expect(store.getState().settings.zoom).toBe(1.25)
    await vi.advanceTimersByTimeAsync(1000)
    expect(writes).toEqual([])
  })

  it('starts from the documents the window began reading before the store existed, reading none again', async () => {
    const workspace = JSON.stringify({ version: 1, collections: [{ ...newCollection('Early'), items: [] }] })
    const { api, files } = fakeApi({ workspace, settings: '{"zoom":1.5}', history: '[not json' })
    const reads = vi.spyOn(api, 'readStore')
    const early = readStoredDocuments(api)
    const store = createAppStore(api, undefined, { storedDocuments: () => early })
    await store.getState().init()
    expect(reads).toHaveBeenCalledTimes(4)
    expect(store.getState().workspace.collections.map((c) => c.name)).toEqual(['Early'])
    expect(store.getState().settings.zoom).toBe(1.5)
    // What init does with what it read is unchanged: the damaged history is copied aside.
    expect(files.map(([path]) => path)).toEqual([expect.stringContaining('history.json.corrupt-')])
  })

  it('an empty settings document gives the defaults, with no notice and no write', async () => {
    const { api, writes, files } = fakeApi({ settings: '' })
    const store = createAppStore(api)
    await store.getState().init()
    expect(store.getState().settings.zoom).toBe(1)
    await vi.advanceTimersByTimeAsync(1000)
    expect([store.getState().toasts, writes, files]).toEqual([[], [], []])
  })

  it('writes a burst of changes once, 400 ms after the last', async () => {
    const { api, writes } = fakeApi()
    const store = createAppStore(api)
    await store.getState().init()
    store.getState().updateSettings({ zoom: 1.1 })
    await vi.advanceTimersByTimeAsync(300)
    store.getState().updateSettings({ layout: 'vertical' })
    await vi.advanceTimersByTimeAsync(399)
    expect(writes).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(writes).toHaveLength(1)
    expect(JSON.parse(writes[0][1])).toMatchObject({ zoom: 1.1, layout: 'vertical' })
  })

  it('flushes a pending write at once when the window closes', async () => {
    const { api, writes } = fakeApi()
    const store = createAppStore(api)
    await store.getState().init()
    store.getState().updateSettings({ zoom: 2 })
    await store.getState().flushPersistence()
    expect(writes.map(([n]) => n)).toEqual(['settings'])
    await vi.advanceTimersByTimeAsync(1000)
    expect(writes).toHaveLength(1)
  })

  it('tells the user when a change cannot be serialised, and writes the next one', async () => {
    const { api, writes } = fakeApi()
    const store = createAppStore(api)
    await store.getState().init()
    store.getState().updateSettings({ extra: 2n })
    await vi.advanceTimersByTimeAsync(400)
    expect(store.getState().toasts.map((t) => [t.kind, t.text])).toEqual([
      ['error', 'Could not save settings: Do not know how to serialize a BigInt'],
    ])
    expect(writes).toEqual([])
    store.getState().updateSettings({ extra: 2 })
    await vi.advanceTimersByTimeAsync(400)
    expect(writes.map(([name, text]) => [name, JSON.parse(text).extra])).toEqual([['settings', 2]])
  })

  it('tells the user when a write fails', async () => {
    const { api } = fakeApi({}, 'Could not write /d/settings.tmp: No space left on device (28)')
    const store = createAppStore(api)
    await store.getState().init()
    store.getState().updateSettings({ zoom: 2 })
    await vi.advanceTimersByTimeAsync(400)
    expect(store.getState().toasts.map((t) => [t.kind, t.text])).toEqual([
      ['error', 'Could not save settings: Could not write /d/settings.tmp: No space left on device (28)'],
    ])
  })

  it('keeps a failed write on show and counts its store unsaved until a write of it lands', async () => {
    let refusal: string | null = 'Could not write /d/workspace.tmp: Read-only file system (30)'
    const { api, writes } = fake({
      stores: { workspace: storedWorkspace },
      methods: {
        writeStore: async (name, text) => {
          if (refusal && name === 'workspace') throw new Error(refusal)
          writes.push([name, text])
          return null
        },
      },
    })
    const store = createAppStore(api)
    await store.getState().init()
    store.getState().addCollection('Kept')
    store.getState().notify('Something else')
    await vi.advanceTimersByTimeAsync(400)
    // Long past the time an error notice is shown for: the change is still not on disk.
    await vi.advanceTimersByTimeAsync(60000)
    expect(toastTexts(store)).toEqual([['error', 'Could not save workspace: Could not write /d/workspace.tmp: Read-only file system (30)']])
    expect(store.getState().unsavedStores()).toEqual(['workspace'])
    expect(store.getState().storeWriteFailures()).toEqual({ workspace: 'Could not write /d/workspace.tmp: Read-only file system (30)' })

    // Another failure of the same store replaces its notice; the writes of other stores that
    // land leave it.
    refusal = 'Could not write /d/workspace.tmp: No space left on device (28)'
    store.getState().addCollection('Second')
    await vi.advanceTimersByTimeAsync(400)
    expect(toastTexts(store)).toEqual([['error', 'Could not save workspace: Could not write /d/workspace.tmp: No space left on device (28)']])
    expect(writes.map(([n]) => n)).toEqual(['session', 'session'])

    refusal = null
    store.getState().addCollection('Third')
    await vi.advanceTimersByTimeAsync(400)
    await vi.waitFor(() => expect(toastTexts(store)).toEqual([]))
    expect(store.getState().unsavedStores()).toEqual([])
  })
})

async function started(o: Parameters<typeof fake>[0] = {}) {
  const f = fake(o)
  const store = createAppStore(f.api)
  await store.getState().init()
  return { store, ...f }
}

const toastTexts = (store: ReturnType<typeof createAppStore>) => store.getState().toasts.map((t) => [t.kind, t.text])

describe('first start and restore', () => {
  it('shows the sample on first start, stores it at once, and opens its first request', async () => {
    const { store, writes, lastWrite } = await started()
    const s = store.getState()
    expect(writes.map(([n]) => n)).toEqual(['workspace'])
    expect(writes[0][1]).not.toMatch(/\n/)
    expect(lastWrite('workspace')).toEqual(s.workspace)
    expect(s.workspace.collections.map((c) => c.name)).toEqual(['Sample API'])
    expect(s.tabs.map((t) => [t.draft.name, t.requestId, t.dirty])).toEqual([['Get with query', s.workspace.collections[0].items[0].id, false]])
    expect(s.expanded).toEqual({ [s.workspace.collections[0].id]: true })
    // Nothing else init did is written until the next change.
    await vi.advanceTimersByTimeAsync(1000)
    expect(writes).toHaveLength(1)
    s.setSidebarView('history')
    await vi.advanceTimersByTimeAsync(400)
    expect(lastWrite('session')).toMatchObject({ sidebarView: 'history', activeTabId: s.activeTabId })
  })

  const stored = () => {
    const tab = (id: string, name: string) => ({ id, requestId: null, collectionId: null, draft: { name, url: `/${id}` }, dirty: true })
    return {
      workspace: JSON.stringify({
        version: 1,
        collections: [
          { id: 'c', kind: 'collection', name: 'c', items: [{ id: 'f', kind: 'folder', name: 'f', items: [] }, { id: 'r', kind: 'request', name: 'first' }] },
        ],
      }),
      session: JSON.stringify({ tabs: [tab('t1', 'one'), tab('t2', 'two')], activeTabId: 't2', expanded: { f: true }, sidebarView: 'history' }),
    }
  }

  it.each([
    [true, ['one', 'two'], 't2'],
    [false, ['first'], null],
  ])('with restoreTabs %s restores tabs %j, and always the expansion and sidebar view', async (restoreTabs, names, active) => {
    const { store, writes } = await started({ stores: { ...stored(), settings: JSON.stringify({ restoreTabs }) } })
    const s = store.getState()
    expect(s.tabs.map((t) => t.draft.name)).toEqual(names)
    if (active) expect(s.activeTabId).toBe(active)
    else expect(s.activeTabId).toBe(s.tabs[0].id)
    expect(s.expanded).toEqual({ f: true })
    expect(s.sidebarView).toBe('history')
    // A restored draft gets the request defaults under its stored keys.
    if (restoreTabs) expect(s.tabs[0].draft).toMatchObject({ name: 'one', url: '/t1', method: 'GET', body: { mode: 'none' } })
    expect(writes).toEqual([])
  })

  it('opens a restored tab whose request is gone as an unsaved draft, and one whose request moved with its collection', async () => {
    const saved = (id: string, requestId: string, collectionId: string, name: string, url = `/${name}`) =>
      ({ id, requestId, collectionId, draft: { id: requestId, kind: 'request', name, url }, dirty: false })
    const session = JSON.stringify({ tabs: [saved('t1', 'gone', 'c', 'deleted one'), saved('t2', 'r', 'old', 'first', '')], activeTabId: 't1' })
    const { store, writes } = await started({ stores: { workspace: stored().workspace, session } })
    const s = store.getState()
    expect(s.tabs.map((t) => [t.id, t.requestId, t.collectionId, t.dirty, t.draft.name, t.draft.url])).toEqual([
      ['t1', null, null, true, 'deleted one', '/deleted one'],
      ['t2', 'r', 'c', false, 'first', ''],
    ])
    expect(s.activeTabId).toBe('t1')
    // Saving the draft asks where, as for any scratch tab; the workspace is not touched.
    expect(s.saveTab('t1')).toBe(false)
    expect(store.getState().modal).toEqual({ kind: 'save', tabId: 't1' })
    expect(writes).toEqual([])
  })

  it('a clean tab whose change the workspace never got keeps the change and says it is unsaved', async () => {
    // The session was written after the last edit; the workspace's write of it did not land.
    const tab = { id: 't', requestId: 'r', collectionId: 'c', draft: { id: 'r', kind: 'request', name: 'first', url: '/edited' }, dirty: false, edited: true }
    const { store, writes } = await started({ stores: { workspace: stored().workspace, session: JSON.stringify({ tabs: [tab], activeTabId: 't' }) } })
    const s = store.getState()
    expect(s.tabs.map((t) => [t.dirty, t.draft.url])).toEqual([[true, '/edited']])
    expect(s.workspace.collections[0].items[1]).toMatchObject({ id: 'r', name: 'first' })
    expect(writes).toEqual([])
    // Saving it stores the change.
    expect(s.saveTab('t')).toBe(true)
    expect(store.getState().tabs[0].dirty).toBe(false)
  })

  it.each([
    ['{}', 'first', { c: true }],
    ['{"tabs":"x","activeTabId":"gone","expanded":[],"sidebarView":"elsewhere"}', 'first', { c: true }],
    ['{"tabs":[{"id":"t","draft":{"name":"kept"}}],"activeTabId":"gone"}', 'kept', { c: true }],
  ])('a session %s with keys missing or unusable reads them as absent', async (session, name, expanded) => {
    const { store } = await started({ stores: { workspace: stored().workspace, session } })
    const s = store.getState()
    expect(s.tabs.map((t) => t.draft.name)).toEqual([name])
    expect(s.activeTabId).toBe(s.tabs[0].id)
    expect(s.expanded).toEqual(expanded)
    expect(s.sidebarView).toBe('collections')
  })

  it('opens a scratch tab when the first collection holds no request directly', async () => {
    const workspace = JSON.stringify({ collections: [{ id: 'c', kind: 'collection', items: [{ id: 'f', kind: 'folder', items: [{ id: 'r', kind: 'request' }] }] }] })
    const { store } = await started({ stores: { workspace } })
    expect(store.getState().tabs.map((t) => [t.requestId, t.draft.name, t.dirty])).toEqual([[null, 'New Request', false]])
    expect(store.getState().workspace).toMatchObject({ version: 1, environments: [], globals: [], activeEnvironmentId: null })
  })
})

describe('persistence', () => {
  it('serialises the workspace once for a burst of edits, when it is written', async () => {
    const { store, writes } = await started({ stores: { workspace: storedWorkspace } })
    store.getState().setCollections([newCollection('c')])
    const stringify = vi.spyOn(JSON, 'stringify')
    try {
      for (let i = 0; i < 20; i++) {
        store.getState().setCollections(store.getState().workspace.collections.map((c) => ({ ...c, name: `c${i}` })))
        await vi.advanceTimersByTimeAsync(50)
      }
      expect(stringify).not.toHaveBeenCalled()
      await vi.advanceTimersByTimeAsync(400)
      expect(stringify).toHaveBeenCalled()
    } finally {
      stringify.mockRestore()
    }
    expect(writes.filter(([n]) => n === 'workspace').map(([, text]) => JSON.parse(text).collections[0].name)).toEqual(['c19'])
  })

  it('writes the very text JSON.stringify gives of the workspace, edit after edit, flush and close included', async () => {
    const big = { version: 1, collections: [newCollection('Big')], environments: [], globals: [], activeEnvironmentId: null }
    for (let f = 0; f < 6; f++) {
      const folder = newFolder(`Folder ${f}`)
      for (let r = 0; r < 4; r++) folder.items.push(newRequest({ name: `R${r}`, url: `https://api.test/${f}/${r}`, headers: [newRow('Accept', '*/*')] }))
      big.collections[0].items.push(folder)
    }
    const { store, writes } = await started({ stores: { workspace: JSON.stringify(big) } })
    const written = () => writes.filter(([n]) => n === 'workspace').map(([, text]) => text)
    const s = store.getState()
    const folder = s.workspace.collections[0].items[2]
    if (folder.kind !== 'folder') throw new Error('the workspace starts with folders')
    const check = async (edit: () => void, flush: boolean) => {
      edit()
      if (flush) await store.getState().flushPersistence()
      else await vi.advanceTimersByTimeAsync(400)
      expect(written().at(-1)).toBe(JSON.stringify(store.getState().workspace))
    }
    s.openRequest(folder.items[1].id)
    const tab = () => store.getState().activeTabId!
    for (const key of 'abc') await check(() => store.getState().updateDraft(tab(), (d) => ({ ...d, url: d.url + key })), false)
    await check(() => store.getState().updateDraft(tab(), (d) => ({ ...d, url: d.url + '"\\' })), true)
    await check(() => store.getState().renameNode(folder.id, 'Renamed folder'), false)
    await check(() => store.getState().deleteNode(folder.items[0].id), false)
    await check(() => store.getState().duplicateNode(folder.id), true)
    await check(() => store.getState().updateDraft(tab(), (d) => ({ ...d, headers: [] })), true)
    expect(written()).toHaveLength(8)
  })

  it('writes the pending change of every store at once when flushed', async () => {
    const { store, writes } = await started()
    writes.length = 0
    const s = store.getState()
    s.updateDraft(s.activeTabId!, (d) => ({ ...d, url: 'http://changed' }))
    s.updateSettings({ zoom: 2 })
    store.setState({ history: [] })
    await s.flushPersistence()
    expect(writes.map(([n]) => n).sort()).toEqual(['history', 'session', 'settings', 'workspace'])
    await vi.advanceTimersByTimeAsync(1000)
    expect(writes).toHaveLength(4)
  })
})

describe('the tree', () => {
  it.each(['constructor', 'toString', '__proto__'])('expands and folds a node with the id %j like any other', async (id) => {
    const { store } = await started({ stores: { workspace: storedWorkspace } })
    store.getState().toggleExpanded(id)
    expect(Object.getOwnPropertyDescriptor(store.getState().expanded, id)?.value).toBe(true)
    store.getState().toggleExpanded(id)
    expect(Object.getOwnPropertyDescriptor(store.getState().expanded, id)?.value).toBe(false)
  })
})

describe('notices of the native side', () => {
  const cookieNotice = 'cookies.json could not be read. A copy was kept as /data/cookies.json.corrupt-20250314T101502123Z'
  it.each([
    ['two notices', [cookieNotice, 'Another start-up problem'], [['error', cookieNotice], ['error', 'Another start-up problem']]],
    ['an empty list', [], []],
    ['none (an older native side)', undefined, []],
  ])('app_info with %s shows each notice once at start', async (_, notices, shown) => {
    const { store } = await started({ stores: { workspace: storedWorkspace }, notices })
    expect(toastTexts(store)).toEqual(shown)
  })
})

describe('toasts', () => {
  it('a second toast outlives the first one\'s timer', async () => {
    const { store } = await started()
    store.getState().notify('first')
    await vi.advanceTimersByTimeAsync(2000)
    store.getState().notify('second')
    await vi.advanceTimersByTimeAsync(1000)
    expect(toastTexts(store)).toEqual([['info', 'second']])
    await vi.advanceTimersByTimeAsync(1999)
    expect(toastTexts(store)).toEqual([['info', 'second']])
    await vi.advanceTimersByTimeAsync(1)
    expect(toastTexts(store)).toEqual([])
  })

  it('keeps an error for 6 s', async () => {
    const { store } = await started()
    store.getState().notify('broken', 'error')
    await vi.advanceTimersByTimeAsync(5999)
    expect(toastTexts(store)).toEqual([['error', 'broken']])
    await vi.advanceTimersByTimeAsync(1)
    expect(toastTexts(store)).toEqual([])
  })
})

describe('a workspace, history, settings or session document that cannot be used', () => {
  const dataDir = '/home/u/.local/share/com.kestrov.zembra'

  it.each([
    ['workspace', '{"version":1,"collections":[{"id":"trunc'],
    ['workspace', 'null'],
    ['workspace', '{"collections":[{"id":"c","kind":"collection"}]}'],
    ['history', '{"not":"a list"}'],
    ['session', '[1,2]'],
    ['settings', '{"theme":"vscode:night","customThemes":[{"id":"vscode:night","colors":{"bg":"#0'],
    ['settings', 'not json'],
    ['settings', 'null'],
    ['settings', '["theme","dark"]'],
    ['settings', '"dark"'],
  ])('a damaged %s document %j is copied aside before anything replaces it', async (name, text) => {
    vi.setSystemTime(new Date('2025-03-14T10:15:02.123Z'))
    const { store, files, log, lastWrite } = await started({ stores: { [name]: text }, dataDir })
    const copy = `${dataDir}/${name}.json.corrupt-20250314T101502123Z`
    expect(files).toEqual([[copy, text]])
    const [toast] = store.getState().toasts
    expect(toast.kind).toBe('error')
    expect(toast.text).toContain(`${name}.json`)
    expect(toast.text).toContain(`A copy was kept as ${copy}`)
    // The damaged document is then replaced with a good one.
    await vi.advanceTimersByTimeAsync(400)
    expect(log.indexOf(`file ${copy}`)).toBeLessThan(log.indexOf(`store ${name}`))
    const good = {
      workspace: store.getState().workspace,
      history: [],
      session: { activeTabId: store.getState().activeTabId },
      settings: defaultSettings(),
    }
    expect(lastWrite(name)).toMatchObject(good[name as keyof typeof good])
  })

  it.each([
    ['settings', '{"zoom":1.25,"customThemes":[{"id":"mine"}]}', (s: AppStore) => [s.settings.zoom, s.settings.customThemes], [1.25, [{ id: 'mine' }]]],
    ['workspace', '{"collections":[{"id":"c","kind":"collection","name":"Kept","items":[]}]}', (s: AppStore) => s.workspace.collections.map((c) => c.name), ['Kept']],
  ])('a %s document that starts with a byte-order mark is read as it is', async (name, text, shown, want) => {
    const { store, writes, files } = await started({ stores: { workspace: storedWorkspace, [name]: `\uFEFF${text}` } })
    expect(shown(store.getState())).toEqual(want)
    await vi.advanceTimersByTimeAsync(1000)
    expect([toastTexts(store), writes, files]).toEqual([[], [], []])
  })

  it('uses the separator of a Windows data folder', async () => {
    vi.setSystemTime(new Date('2025-03-14T10:15:02.123Z'))
    const { files } = await started({ stores: { history: 'x' }, dataDir: 'C:\\Users\\u\\AppData\\Roaming\\com.kestrov.zembra' })
    expect(files.map(([p]) => p)).toEqual(['C:\\Users\\u\\AppData\\Roaming\\com.kestrov.zembra\\history.json.corrupt-20250314T101502123Z'])
  })

  it.each([
    ['the read fails', { stores: { workspace: new Error('Could not read /d/workspace.json: Permission denied (13)') } },
      'Could not read /d/workspace.json: Permission denied (13). It is left untouched'],
    ['the copy fails', { stores: { workspace: 'garbage' }, fileError: 'Could not write /d/x: No space left on device (28)' },
      'workspace.json is not valid JSON. It could not be copied aside (Could not write /d/x: No space left on device (28)), so it is left untouched'],
    ['the data folder is unknown', { stores: { workspace: 'garbage' }, dataDir: null },
      'It could not be copied aside (the data folder is not known), so it is left untouched'],
  ])('when %s, the workspace is never written in this session', async (_, o, message) => {
    const { store, writes } = await started(o)
    expect(store.getState().toasts.map((t) => t.kind)).toEqual(['error'])
    expect(store.getState().toasts[0].text).toContain(message)
    expect(store.getState().toasts[0].text).toContain('the workspace will not be saved until Zembra restarts')
    const s = store.getState()
    s.updateDraft(s.activeTabId!, (d) => ({ ...d, url: 'http://edited' }))
    await s.flushPersistence()
    await vi.advanceTimersByTimeAsync(1000)
    expect(writes.map(([n]) => n)).toEqual(['session'])
  })

  it('when the settings cannot be read, they work from the defaults but are never written in this session', async () => {
    // The native read refuses a file that is not UTF-8, so no text reaches the page to copy.
    const problem = 'Could not read /d/settings.json: the file is not valid UTF-8'
    const { store, writes, files } = await started({ stores: { workspace: storedWorkspace, settings: new Error(problem) } })
    expect(toastTexts(store)).toEqual([
      ['error', `${problem}. It is left untouched, and the settings will not be saved until Zembra restarts`],
    ])
    store.getState().updateSettings({ zoom: 2 })
    expect(store.getState().settings.zoom).toBe(2)
    await store.getState().flushPersistence()
    await vi.advanceTimersByTimeAsync(1000)
    expect([writes, files]).toEqual([[], []])
  })
})
