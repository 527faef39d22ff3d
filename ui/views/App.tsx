// The main window's root view.
import { useEffect } from 'react'
import { useStore } from 'zustand'
import { appStore } from '../core/app-store'
import { closeConsoleWindow, openConsoleWindow, watchConsoleWindow } from '../core/console-window'
import { applyZoom } from '../core/zoom'
import { listen, onBeforeClose, windows } from '../shell'
import { createActionRunner, handleShortcut } from './actions'

/** Runs an action id of the main window (shortcuts, buttons and "menu" events end here). */
export const runAction = createActionRunner({
  store: appStore,
  closeWindow: () => void windows.close().catch(() => {}),
  openConsoleWindow: () => void openConsoleWindow(appStore),
  closeConsoleWindow: () => void closeConsoleWindow().catch(() => {}),
  dispatchFind: () => window.dispatchEvent(new Event('zembra-find')),
})

let started = false

function TopBar() {
  const buttons: Array<[string, string]> = [
    ['toggle-sidebar', 'Sidebar'],
    ['toggle-layout', 'Layout'],
    ['toggle-console', 'Console'],
    ['zembra', 'Run'],
    ['cookies', 'Cookies'],
    ['settings', 'Settings'],
    ['about', 'About'],
  ]
  return (
    <header className="top-bar">
      {buttons.map(([id, label]) => (
        <button key={id} type="button" onClick={() => runAction(id)}>
          {label}
        </button>
      ))}
    </header>
  )
}

function StatusBar() {
  const detached = useStore(appStore, (s) => s.settings.consoleDetached)
  const shown = useStore(appStore, (s) => s.settings.showConsole)
  return (
    <footer className="status-bar">
      <button type="button" className={shown ? 'on' : ''} onClick={() => runAction('toggle-console')}>
        Console
      </button>
      <button type="button" onClick={() => runAction(detached ? 'attach-console' : 'detach-console')}>
        {detached ? 'Attach' : 'Detach'}
      </button>
    </footer>
  )
}

function Tabs() {
  const tabs = useStore(appStore, (s) => s.tabs)
  const active = useStore(appStore, (s) => s.activeTabId)
  if (tabs.length === 0)
    return (
      <div className="empty-view">
        <button type="button" onClick={() => runAction('new-request')}>
          New request
        </button>
      </div>
    )
  return (
    <nav className="tabs">
      {tabs.map((t) => (
        <button
          key={t.id}
          type="button"
          className={t.id === active ? 'tab active' : 'tab'}
          onClick={() => appStore.getState().setActiveTab(t.id)}
        >
          {t.draft.name}
        </button>
      ))}
    </nav>
  )
}

/** The notices of the store, newest last. */
function Toasts() {
  const toasts = useStore(appStore, (s) => s.toasts)
  return (
    <div className="toasts" role="status">
      {toasts.map((t) => (
        <div key={t.id} className={`toast ${t.kind}`}>
          {t.text}
        </div>
      ))}
    </div>
  )
}

/** The main window: loads the stores once, then shows the workspace. */
export default function App() {
  const loaded = useStore(appStore, (s) => s.loaded)
  const zoom = useStore(appStore, (s) => s.settings.zoom)

  useEffect(() => {
    if (!started) {
      started = true
      void appStore.getState().init().then(() => {
        const { settings } = appStore.getState()
        if (settings.showConsole && settings.consoleDetached) void openConsoleWindow(appStore)
      })
    }
    const stopMenu = listen<string>('menu', (e) => runAction(String(e.payload)))
    const stopWatch = watchConsoleWindow(appStore)
    const stopFlush = onBeforeClose(() => appStore.getState().flushPersistence())
    const onKey = (e: KeyboardEvent) => handleShortcut(e, appStore, runAction)
    window.addEventListener('keydown', onKey)
    return () => {
      stopMenu()
      stopWatch()
      stopFlush()
      window.removeEventListener('keydown', onKey)
    }
  }, [])

  useEffect(() => applyZoom(zoom), [zoom])

  if (!loaded) return <div className="loading">Loading…</div>
  return (
    <div className="app">
      <TopBar />
      <Tabs />
      <StatusBar />
      <Toasts />
    </div>
  )
}
