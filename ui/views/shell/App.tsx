// The main window's frame: loads the stores once, applies the look, routes native events and
// keys, keeps the window title, and lays out sidebar, top bar, the open tab, the console,
// the status bar, the dialog and the notices.
import { lazy, Suspense, useContext, useEffect } from 'react'
import { modKeyLabel } from '../../model/platform'
import { handleShortcut } from '../../store/actions'
import { AppContext, useAppStore, useRunAction } from '../app-context'
import { EmptyState, Icon } from '../kit'
import type { AppStore } from '../../store/state'
import { useActiveTab } from '../use-active-tab'
import { RequestEditor } from '../request/RequestEditor'
import { LazyConsolePanel as ConsolePanel } from '../console/LazyConsolePanel'
import { holdKeys, holdKeysForDialog, unreplayedKeysText, whenKeysUnreplayed } from './dialog-keys'
import { ModalRouter } from './ModalRouter'
import { Sidebar } from '../sidebar'
import { StatusBar } from './StatusBar'
import { Toasts } from './Toasts'
import { TopBar } from './TopBar'
import { useRootLook, useThemeRecord } from './use-window-look'
import { useWindowHost } from './window-host'
import { windowTitle } from './texts'
import { afterNextPaint } from '../after-paint'

// An MCP server's tab is rarer than a request's: its editor loads when one is first shown.
const McpEditor = lazy(() => import('../mcp/McpEditor').then((m) => ({ default: m.McpEditor })))

// One load per page, whatever happens to the view.
let initStarted = false

function OpenTab() {
  const runAction = useRunAction()
  const tab = useActiveTab()
  if (!tab)
    return (
      <EmptyState title="No request open">
        <button type="button" className="btn primary" onClick={() => runAction('new-request')}>
          <Icon name="plus" /> New request
        </button>
        <span className="hint">or pick one from the sidebar ({modKeyLabel()}N)</span>
      </EmptyState>
    )
  // Keyed by the tab, so switching tabs builds the editor afresh.
  return tab.draft.protocol === 'mcp' ? (
    <Suspense key={tab.id} fallback={null}>
      <McpEditor tab={tab} />
    </Suspense>
  ) : (
    <RequestEditor key={tab.id} tab={tab} />
  )
}

/** The main window's root view. */
export default function App() {
  const context = useContext(AppContext)
  const host = useWindowHost()
  const runAction = useRunAction()
  const loaded = useAppStore((s) => s.loaded)
  const showSidebar = useAppStore((s) => s.settings.showSidebar)
  const showConsole = useAppStore((s) => s.settings.showConsole)
  const consoleDetached = useAppStore((s) => s.settings.consoleDetached)
  // The title needs the shown tab's name and state only: selecting those (rather than the tab)
  // keeps a key typed into the tab from rendering the whole window again.
  const titleName = useAppStore((s) => s.tabs.find((t) => t.id === s.activeTabId)?.draft.name)
  const titleDirty = useAppStore((s) => s.tabs.find((t) => t.id === s.activeTabId)?.dirty)

  if (!context) throw new Error('The main window was rendered outside its AppContext')
  const { store } = context

  // Effects run in the order they are declared: theme record, first load, console window,
  // scheme and sizes, zoom, events and keys, title.
  useThemeRecord()

  useEffect(() => {
    if (initStarted) return
    initStarted = true
    // "Loading…" is drawn first: the window's first frame does not wait for the stores' answer
    // to be turned into the whole window (their read started with the page).
    void afterNextPaint().then(() => store.getState().init())
  }, [store])

  useEffect(() => {
    if (!loaded) return
    const { settings } = store.getState()
    if (settings.showConsole && settings.consoleDetached) host.openConsoleWindow()
  }, [loaded, store, host])

  useRootLook({ sidebar: true })

  useEffect(() => {
    const stopMenu = host.listen<string>('menu', (id) => runAction(String(id)))
    const stopTrace = host.listen<Parameters<AppStore['addTrace']>[0]>('request-trace', (e) => store.getState().addTrace(e))
    const stopServices = host.startServices()
    // A tab just made (by a shortcut, a button, a menu item, a dialog) takes the caret into its
    // URL field once it is drawn: the keys typed after what made it are that field's.
    const stopTabKeys = store.subscribe((s, prev) => {
      const id = s.urlFocusTabId
      if (!id || id === prev.urlFocusTabId || s.tabs.find((t) => t.id === id)?.draft.protocol === 'mcp') return
      holdKeys({
        landed: () => store.getState().urlFocusTabId !== id,
        stillWanted: () => store.getState().activeTabId === id,
        subscribe: (changed) => store.subscribe(changed),
      })
    })
    // A dialog just opened (by a shortcut, a click on a button or a menu item): the keys typed
    // after what opened it are the dialog's, also while its code loads the first time.
    const stopDialogKeys = store.subscribe((s, prev) => {
      const opened = s.modal
      if (opened && opened !== prev.modal) holdKeysForDialog(() => store.getState().modal === opened, (changed) => store.subscribe(changed))
    })
    whenKeysUnreplayed((names) => {
      const text = unreplayedKeysText(names)
      if (text) store.getState().notify(text, 'error')
    })
    const onKey = (e: KeyboardEvent) => handleShortcut(e, store, runAction)
    window.addEventListener('keydown', onKey)
    return () => {
      stopDialogKeys()
      stopTabKeys()
      stopMenu()
      stopTrace()
      stopServices()
      window.removeEventListener('keydown', onKey)
    }
  }, [host, store, runAction])

  useEffect(() => {
    host.setTitle(windowTitle(titleName === undefined ? null : { name: titleName, dirty: !!titleDirty }))
  }, [host, titleName, titleDirty])

  if (!loaded) return <div className="loading">Loading…</div>
  return (
    <>
      <div className={showSidebar ? 'app' : 'app no-sidebar'}>
        {showSidebar ? <Sidebar /> : null}
        <div className="main">
          <TopBar />
          <main className="main-content">
            <OpenTab />
          </main>
          {/* The docked console's place. */}
          {showConsole && !consoleDetached ? <ConsolePanel mode="docked" /> : null}
          <StatusBar />
        </div>
      </div>
      <ModalRouter />
      <Toasts />
    </>
  )
}
