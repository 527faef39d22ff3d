// Every command that is not tied to one view is an action id, run by one dispatcher: from
// shortcuts, buttons and the "menu" event alike.
import type { StoreApi } from 'zustand/vanilla'
import { isMac } from '../model/platform'
import { stepZoom } from '../model/zoom'
import type { AppStore } from './state'

/** What the "send" action needs of the window's MCP sessions. */
export interface McpActionPort {
  /** The session status of a tab ("connected", "connecting", ...), undefined without a session. */
  status: (tabId: string) => string | undefined
  connect: (tabId: string) => void
  disconnect: (tabId: string) => void
}

/** What actions reach beyond the store. Everything the store itself does (tabs, the tree,
 * sending, settings, dialogs) is called on the store, so a window cannot leave it out. */
export interface ActionContext {
  store: StoreApi<AppStore>
  closeWindow: () => void
  openConsoleWindow: () => void
  closeConsoleWindow: () => void
  dispatchFind: () => void
  checkForUpdates: (explicit: boolean) => void
  exportWorkspace: () => void
  mcp: McpActionPort
  /** The monotonic clock in milliseconds. */
  now?: () => number
}

/** Runs an action id; a repeat of one id within 250 ms of its last run is dropped. `at` is when
 * the user asked for it (a key press's time, on the page's clock), when that was earlier than
 * now: a page that took a burst of keys late still tells two presses apart by when they were
 * typed. */
export type RunAction = (id: string, at?: number) => void

const repeatWindowMs = 250

export function createActionRunner(ctx: ActionContext): RunAction {
  const lastActionTimes = new Map<string, number>()
  const now = ctx.now ?? (() => performance.now())

  const actions: Record<string, (s: AppStore) => void> = {
    about: (s) => s.openModal({ kind: 'about' }),
    'check-updates': (s) => {
      s.openModal({ kind: 'about' })
      ctx.checkForUpdates(true)
    },
    settings: (s) => s.openModal({ kind: 'settings' }),
    'new-request': (s) => s.newTab(),
    'new-tab': (s) => s.newTab(),
    'new-collection': (s) => {
      s.setSidebarView('collections')
      if (!s.settings.showSidebar) s.updateSettings({ showSidebar: true })
      s.addCollection()
    },
    save: (s) => {
      if (s.activeTabId) s.saveTab(s.activeTabId)
    },
    'close-tab': (s) => {
      if (s.activeTabId) void s.closeTab(s.activeTabId)
      else ctx.closeWindow()
    },
    import: (s) => s.openModal({ kind: 'import' }),
    'import-postman': (s) => s.openModal({ kind: 'import', tab: 'postman' }),
    'import-insomnia': (s) => s.openModal({ kind: 'import', tab: 'insomnia' }),
    export: () => ctx.exportWorkspace(),
    github: (s) => s.openModal({ kind: 'github' }),
    send: (s) => {
      const tab = s.tabs.find((t) => t.id === s.activeTabId)
      if (tab && tab.draft.protocol === 'mcp') {
        if (ctx.mcp.status(tab.id) === 'connected') ctx.mcp.disconnect(tab.id)
        else ctx.mcp.connect(tab.id)
      } else if (s.activeTabId) {
        void s.send(s.activeTabId)
      }
    },
    'find-mcp': (s) => s.openModal({ kind: 'mcp-finder' }),
    'new-mcp': (s) => {
      const first = s.workspace.collections[0]
      s.addMcpRequest(first ? first.id : s.addCollection('MCP Servers'))
    },
    code: (s) => {
      const tab = s.tabs.find((t) => t.id === s.activeTabId)
      if (tab && tab.draft.protocol !== 'mcp') s.openModal({ kind: 'codegen', tabId: tab.id })
    },
    environments: (s) => s.openModal({ kind: 'environments' }),
    cookies: (s) => s.openModal({ kind: 'cookies' }),
    zembra: (s) => {
      const tab = s.tabs.find((t) => t.id === s.activeTabId)
      const first = s.workspace.collections[0]
      const targetId = tab?.collectionId ?? first?.id
      s.openModal(targetId === undefined ? { kind: 'zembra' } : { kind: 'zembra', targetId })
    },
    'toggle-sidebar': (s) => s.updateSettings({ showSidebar: !s.settings.showSidebar }),
    'toggle-console': (s) => {
      const shown = !s.settings.showConsole
      s.updateSettings({ showConsole: shown })
      if (s.settings.consoleDetached) (shown ? ctx.openConsoleWindow : ctx.closeConsoleWindow)()
    },
    'detach-console': (s) => {
      s.updateSettings({ consoleDetached: true, showConsole: true })
      ctx.openConsoleWindow()
    },
    'attach-console': (s) => {
      s.updateSettings({ consoleDetached: false, showConsole: true })
      ctx.closeConsoleWindow()
    },
    'toggle-layout': (s) => s.updateSettings({ layout: s.settings.layout === 'horizontal' ? 'vertical' : 'horizontal' }),
    find: () => ctx.dispatchFind(),
    'zoom-in': (s) => s.updateSettings({ zoom: stepZoom(s.settings.zoom, 1) }),
    'zoom-out': (s) => s.updateSettings({ zoom: stepZoom(s.settings.zoom, -1) }),
    'zoom-reset': (s) => s.updateSettings({ zoom: 1 }),
    'next-tab': (s) => s.cycleTab(1),
    'prev-tab': (s) => s.cycleTab(-1),
  }

  return (id, at) => {
    const t = at === undefined ? now() : Math.min(at, now())
    const last = lastActionTimes.get(id)
    if (last !== undefined && t - last < repeatWindowMs) return
    lastActionTimes.set(id, t)
    actions[id]?.(ctx.store.getState())
  }
}

/** The fields of a key press that shortcuts look at. */
export interface KeyPress {
  key: string
  code: string
  ctrlKey: boolean
  metaKey: boolean
  altKey: boolean
  shiftKey: boolean
}

const shifted: Record<string, string> = { n: 'new-collection', c: 'code', m: 'find-mcp', r: 'zembra' }
const plain: Record<string, string> = {
  f: 'find', s: 'save', n: 'new-request', t: 'new-tab', w: 'close-tab', o: 'import', e: 'environments',
  ',': 'settings', '\\': 'toggle-sidebar',
}

/** The action a key press asks for, or null. */
export function shortcutAction(e: KeyPress, mac = isMac): string | null {
  const key = e.key.toLowerCase()
  const mod = mac ? e.metaKey : e.ctrlKey
  // WebKit reports Control+Shift+Tab with the key "Unidentified"; the physical key still says Tab.
  if (e.ctrlKey && (e.key === 'Tab' || e.code === 'Tab')) return e.shiftKey ? 'prev-tab' : 'next-tab'
  if (mod && e.altKey && e.code === 'KeyC') return 'toggle-console'
  if (!mod || e.altKey) return null
  if (key === 'enter') return 'send'
  if (e.code === 'Equal' || e.code === 'NumpadAdd' || key === '=' || key === '+') return 'zoom-in'
  if (e.code === 'Minus' || e.code === 'NumpadSubtract' || key === '-') return 'zoom-out'
  if (e.code === 'Digit0' || e.code === 'Numpad0') return e.shiftKey ? null : 'zoom-reset'
  return (e.shiftKey ? shifted[key] : plain[key]) ?? null
}

/** The main window's key handler: which shortcuts may run now, and running them. */
export function handleShortcut(
  e: KeyPress & { target: EventTarget | null; preventDefault(): void; timeStamp?: number },
  store: StoreApi<AppStore>,
  run: RunAction,
  mac = isMac,
): void {
  const id = shortcutAction(e, mac)
  if (!id) return
  if (store.getState().modal !== null && id !== 'settings' && !id.startsWith('zoom-')) return
  const target = e.target as Element | null
  if (id === 'find' && target?.closest?.('.request-pane, .mcp-left, .modal')) return
  e.preventDefault()
  run(id, e.timeStamp)
}
