// The main window's root view. The window's wiring provides its store and actions.
import { useAppStore, useRunAction } from './app-context'

function TopBar() {
  const runAction = useRunAction()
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
  const runAction = useRunAction()
  const detached = useAppStore((s) => s.settings.consoleDetached)
  const shown = useAppStore((s) => s.settings.showConsole)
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
  const runAction = useRunAction()
  const tabs = useAppStore((s) => s.tabs)
  const active = useAppStore((s) => s.activeTabId)
  const setActiveTab = useAppStore((s) => s.setActiveTab)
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
          onClick={() => setActiveTab(t.id)}
        >
          {t.draft.name}
        </button>
      ))}
    </nav>
  )
}

/** The notices of the store, newest last. */
function Toasts() {
  const toasts = useAppStore((s) => s.toasts)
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

/** The main window: "Loading…" until the stores are loaded, then the workspace. */
export default function App() {
  const loaded = useAppStore((s) => s.loaded)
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
