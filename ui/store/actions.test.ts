import { describe, expect, it, vi } from 'vitest'
import { createAppStore } from './store'
import { fakeApi } from '../testing/fake-api'
import { createActionRunner, handleShortcut, shortcutAction, type ActionContext, type KeyPress } from './actions'

const press = (p: Partial<KeyPress>): KeyPress => ({ key: '', code: '', ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...p })
const ctrl = (key: string, code = '', more: Partial<KeyPress> = {}) => press({ key, code, ctrlKey: true, ...more })

describe('shortcutAction', () => {
  it.each([
    [ctrl('Tab', 'Tab'), 'next-tab'],
    [ctrl('Tab', 'Tab', { shiftKey: true }), 'prev-tab'],
    // WebKit's Control+Shift+Tab.
    [ctrl('Unidentified', 'Tab', { shiftKey: true }), 'prev-tab'],
    [ctrl('c', 'KeyC', { altKey: true }), 'toggle-console'],
    [ctrl('ç', 'KeyC', { altKey: true, shiftKey: true }), 'toggle-console'],
    [ctrl('Enter', 'Enter'), 'send'],
    [ctrl('Enter', 'Enter', { shiftKey: true }), 'send'],
    [ctrl('=', 'Equal'), 'zoom-in'],
    [ctrl('+', 'Equal', { shiftKey: true }), 'zoom-in'],
    [ctrl('+', 'NumpadAdd'), 'zoom-in'],
    [ctrl('-', 'Minus'), 'zoom-out'],
    [ctrl('0', 'Digit0'), 'zoom-reset'],
    [ctrl('0', 'Numpad0'), 'zoom-reset'],
    [ctrl(')', 'Digit0', { shiftKey: true }), null],
    [ctrl('N', 'KeyN', { shiftKey: true }), 'new-collection'],
    [ctrl('C', 'KeyC', { shiftKey: true }), 'code'],
    [ctrl('M', 'KeyM', { shiftKey: true }), 'find-mcp'],
    [ctrl('R', 'KeyR', { shiftKey: true }), 'zembra'],
    [ctrl('S', 'KeyS', { shiftKey: true }), null],
    [ctrl('S', 'KeyS'), 'save'], // Caps Lock
    [ctrl('f', 'KeyF'), 'find'],
    [ctrl('n', 'KeyN'), 'new-request'],
    [ctrl('t', 'KeyT'), 'new-tab'],
    [ctrl('w', 'KeyW'), 'close-tab'],
    [ctrl('o', 'KeyO'), 'import'],
    [ctrl('e', 'KeyE'), 'environments'],
    [ctrl(',', 'Comma'), 'settings'],
    [ctrl('\\', 'Backslash'), 'toggle-sidebar'],
    [ctrl('s', 'KeyS', { altKey: true }), null],
    [press({ key: 's', code: 'KeyS', altKey: true }), null],
    [press({ key: 's', code: 'KeyS' }), null],
    [ctrl('q', 'KeyQ'), null],
  ])('%j gives %s', (p, want) => expect(shortcutAction(p, false)).toBe(want))

  it('uses Command on macOS, where Control+S does nothing but Control+Tab still cycles', () => {
    expect(shortcutAction(press({ key: 's', code: 'KeyS', metaKey: true }), true)).toBe('save')
    expect(shortcutAction(ctrl('s', 'KeyS'), true)).toBeNull()
    expect(shortcutAction(ctrl('Tab', 'Tab'), true)).toBe('next-tab')
  })
})

function setup() {
  const { api } = fakeApi({ methods: { writeStore: vi.fn(async () => null) } })
  const store = createAppStore(api)
  let clock = 1000
  const ctx = {
    store,
    now: () => clock,
    closeWindow: vi.fn(),
    openConsoleWindow: vi.fn(),
    closeConsoleWindow: vi.fn(),
    dispatchFind: vi.fn(),
    checkForUpdates: vi.fn(),
    exportWorkspace: vi.fn(),
    mcp: { status: vi.fn((): string | undefined => undefined), connect: vi.fn(), disconnect: vi.fn() },
  } satisfies ActionContext
  const run = createActionRunner(ctx)
  return { store, ctx, run, tick: (ms: number) => (clock += ms) }
}

type Setup = ReturnType<typeof setup>

/** Every action id, what it needs in place first, and what it must have done. */
const everyAction: Array<[string, (t: Setup) => void, (t: Setup) => void]> = [
  ['about', () => {}, ({ store }) => expect(store.getState().modal).toEqual({ kind: 'about' })],
  ['check-updates', () => {}, ({ store, ctx }) => {
    expect(store.getState().modal).toEqual({ kind: 'about' })
    expect(ctx.checkForUpdates).toHaveBeenCalledWith(true)
  }],
  ['settings', () => {}, ({ store }) => expect(store.getState().modal).toEqual({ kind: 'settings' })],
  ['new-request', () => {}, ({ store }) => expect(store.getState().tabs).toHaveLength(1)],
  ['new-tab', () => {}, ({ store }) => expect(store.getState().tabs).toHaveLength(1)],
  ['new-collection', ({ store }) => {
    store.getState().updateSettings({ showSidebar: false })
    store.getState().setSidebarView('history')
  }, ({ store }) => {
    const s = store.getState()
    expect(s.workspace.collections).toHaveLength(1)
    expect(s.workspace.collections[0].name).toBe('New Collection')
    expect(s.renamingId).toBe(s.workspace.collections[0].id)
    expect(s.settings.showSidebar).toBe(true)
    expect(s.sidebarView).toBe('collections')
  }],
  ['save', ({ store }) => store.getState().newTab(), ({ store }) => expect(store.getState().modal).toMatchObject({ kind: 'save' })],
  ['close-tab', ({ store }) => store.getState().newTab(), ({ store, ctx }) => {
    expect(store.getState().tabs).toHaveLength(0)
    expect(ctx.closeWindow).not.toHaveBeenCalled()
  }],
  ['import', () => {}, ({ store }) => expect(store.getState().modal).toEqual({ kind: 'import' })],
  ['import-postman', () => {}, ({ store }) => expect(store.getState().modal).toEqual({ kind: 'import', tab: 'postman' })],
  ['import-insomnia', () => {}, ({ store }) => expect(store.getState().modal).toEqual({ kind: 'import', tab: 'insomnia' })],
  ['export', () => {}, ({ ctx }) => expect(ctx.exportWorkspace).toHaveBeenCalledOnce()],
  ['github', () => {}, ({ store }) => expect(store.getState().modal).toEqual({ kind: 'github' })],
  ['send', ({ store }) => {
    store.getState().newTab()
    store.setState({ send: vi.fn(async () => {}) })
  }, ({ store }) => expect(store.getState().send).toHaveBeenCalledWith(store.getState().activeTabId)],
  ['find-mcp', () => {}, ({ store }) => expect(store.getState().modal).toEqual({ kind: 'mcp-finder' })],
  ['new-mcp', () => {}, ({ store }) => {
    const s = store.getState()
    expect(s.workspace.collections.map((c) => c.name)).toEqual(['MCP Servers'])
    const entry = s.workspace.collections[0].items[0]
    expect(entry).toMatchObject({ kind: 'request', protocol: 'mcp' })
    expect(s.renamingId).toBe(entry.id)
    expect(s.tabs.find((t) => t.id === s.activeTabId)?.draft.protocol).toBe('mcp')
  }],
  ['code', ({ store }) => store.getState().newTab(), ({ store }) =>
    expect(store.getState().modal).toEqual({ kind: 'codegen', tabId: store.getState().activeTabId })],
  ['environments', () => {}, ({ store }) => expect(store.getState().modal).toEqual({ kind: 'environments' })],
  ['cookies', () => {}, ({ store }) => expect(store.getState().modal).toEqual({ kind: 'cookies' })],
  ['zembra', ({ store }) => store.getState().addCollection('First'), ({ store }) =>
    expect(store.getState().modal).toEqual({ kind: 'zembra', targetId: store.getState().workspace.collections[0].id })],
  ['toggle-sidebar', () => {}, ({ store }) => expect(store.getState().settings.showSidebar).toBe(false)],
  ['toggle-console', () => {}, ({ store, ctx }) => {
    expect(store.getState().settings.showConsole).toBe(true)
    expect(ctx.openConsoleWindow).not.toHaveBeenCalled()
  }],
  ['detach-console', () => {}, ({ store, ctx }) => {
    expect(store.getState().settings).toMatchObject({ consoleDetached: true, showConsole: true })
    expect(ctx.openConsoleWindow).toHaveBeenCalledOnce()
  }],
  ['attach-console', () => {}, ({ store, ctx }) => {
    expect(store.getState().settings).toMatchObject({ consoleDetached: false, showConsole: true })
    expect(ctx.closeConsoleWindow).toHaveBeenCalledOnce()
  }],
  ['toggle-layout', () => {}, ({ store }) => expect(store.getState().settings.layout).toBe('vertical')],
  ['find', () => {}, ({ ctx }) => expect(ctx.dispatchFind).toHaveBeenCalledOnce()],
  ['zoom-in', () => {}, ({ store }) => expect(store.getState().settings.zoom).toBe(1.1)],
  ['zoom-out', () => {}, ({ store }) => expect(store.getState().settings.zoom).toBe(0.9)],
  ['zoom-reset', ({ store }) => store.getState().updateSettings({ zoom: 2 }), ({ store }) => expect(store.getState().settings.zoom).toBe(1)],
  ['next-tab', ({ store }) => {
    store.getState().newTab()
    store.getState().newTab()
  }, ({ store }) => expect(store.getState().activeTabId).toBe(store.getState().tabs[0].id)],
  ['prev-tab', ({ store }) => {
    store.getState().newTab()
    store.getState().newTab()
    store.getState().cycleTab(1)
  }, ({ store }) => expect(store.getState().activeTabId).toBe(store.getState().tabs[1].id)],
]

describe('every action id', () => {
  it('covers the whole list', () => expect(everyAction).toHaveLength(31))

  it.each(everyAction)('%s', (id, prepare, check) => {
    const t = setup()
    prepare(t)
    t.run(id)
    check(t)
  })

  it('new-mcp adds to the first collection when there is one, without renaming it', () => {
    const t = setup()
    const first = t.store.getState().addCollection('Mine')
    t.store.getState().addCollection('Other')
    t.run('new-mcp')
    const s = t.store.getState()
    expect(s.workspace.collections.map((c) => c.items.length)).toEqual([1, 0])
    expect(s.workspace.collections[0].id).toBe(first)
  })

  it('send on an MCP tab connects unless the session is connected', () => {
    const t = setup()
    t.run('new-mcp')
    const tabId = t.store.getState().activeTabId!
    t.run('send')
    expect(t.ctx.mcp.connect).toHaveBeenCalledWith(tabId)
    t.ctx.mcp.status.mockReturnValue('connected')
    t.tick(300)
    t.run('send')
    expect(t.ctx.mcp.disconnect).toHaveBeenCalledWith(tabId)
  })
})

describe('runAction', () => {
  it('drops a repeat of one id within 250 ms of its last run, not of other ids', () => {
    const { store, run, tick } = setup()
    run('new-request')
    tick(100)
    run('new-request')
    expect(store.getState().tabs).toHaveLength(1)
    run('zoom-in')
    expect(store.getState().settings.zoom).toBe(1.1)
    tick(100)
    run('new-request') // 200 ms after the run, still dropped
    tick(60)
    run('new-request') // 260 ms after the run
    expect(store.getState().tabs).toHaveLength(2)
  })

  it('counts a repeat from when each key was pressed, however late the page runs it', () => {
    const { store, run, tick } = setup()
    tick(1000)
    // Three presses the page took together at 2000: 300 ms apart, then 100 ms.
    run('new-tab', 1200)
    run('new-tab', 1500)
    run('new-tab', 1600)
    expect(store.getState().tabs).toHaveLength(2)
    // A time ahead of the clock counts as now.
    run('new-tab', 9000)
    tick(200)
    run('new-tab')
    expect(store.getState().tabs).toHaveLength(3)
  })

  it('cycles tabs both ways, wrapping', () => {
    const { store, run, tick } = setup()
    run('new-tab')
    tick(300)
    run('new-tab')
    const [a, b] = store.getState().tabs
    expect(store.getState().activeTabId).toBe(b.id)
    run('next-tab')
    expect(store.getState().activeTabId).toBe(a.id)
    run('prev-tab')
    expect(store.getState().activeTabId).toBe(b.id)
  })

  it('moves the console between docked and its own window', () => {
    const { store, ctx, run } = setup()
    run('toggle-console')
    expect(store.getState().settings.showConsole).toBe(true)
    expect(ctx.openConsoleWindow).not.toHaveBeenCalled()
    run('detach-console')
    expect(store.getState().settings).toMatchObject({ consoleDetached: true, showConsole: true })
    expect(ctx.openConsoleWindow).toHaveBeenCalledTimes(1)
    run('attach-console')
    expect(store.getState().settings).toMatchObject({ consoleDetached: false, showConsole: true })
    expect(ctx.closeConsoleWindow).toHaveBeenCalledTimes(1)
  })

  it('closes the window when there is no tab to close, and opens dialogs by kind', () => {
    const { store, ctx, run } = setup()
    run('close-tab')
    expect(ctx.closeWindow).toHaveBeenCalled()
    run('import-postman')
    expect(store.getState().modal).toEqual({ kind: 'import', tab: 'postman' })
    run('zembra')
    expect(store.getState().modal).toEqual({ kind: 'zembra' })
    run('toggle-layout')
    expect(store.getState().settings.layout).toBe('vertical')
    run('unknown-action')
  })
})

describe('the main window key handler', () => {
  const key = (p: Partial<KeyPress>, target: unknown = null) => {
    const e = { ...ctrl('', '', p), target, preventDefault: vi.fn() }
    return e as typeof e & { target: EventTarget | null }
  }

  it('lets only settings and zoom through while a dialog is open', () => {
    const { store } = setup()
    const run = vi.fn()
    store.getState().openModal({ kind: 'about' })
    for (const [p, runs] of [
      [{ key: 's', code: 'KeyS' }, false],
      [{ key: 'Enter', code: 'Enter' }, false],
      [{ key: ',', code: 'Comma' }, true],
      [{ key: '=', code: 'Equal' }, true],
    ] as const) {
      const e = key(p)
      handleShortcut(e, store, run, false)
      expect(e.preventDefault).toHaveBeenCalledTimes(runs ? 1 : 0)
    }
    expect(run.mock.calls.map(([id]) => id)).toEqual(['settings', 'zoom-in'])
  })

  it('leaves find to the focused editor inside the request pane', () => {
    const { store } = setup()
    const run = vi.fn()
    const inPane = { closest: (s: string) => (s.includes('.request-pane') ? {} : null) }
    handleShortcut(key({ key: 'f', code: 'KeyF' }, inPane), store, run, false)
    handleShortcut(key({ key: 'f', code: 'KeyF' }, { closest: () => null }), store, run, false)
    expect(run.mock.calls.map(([id]) => id)).toEqual(['find'])
  })
})
