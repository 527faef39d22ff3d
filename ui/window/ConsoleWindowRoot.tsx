// The detached console window's wiring: a store of its own holding the saved settings (so the
// window takes the zoom, theme and font size the user chose), and its one shortcut, Mod+Alt+C,
// forwarded to the main window, around the root view.
import { useEffect } from 'react'
import { api } from '../api'
import { mergeStoredSettings } from '../model/settings'
import { isMac } from '../model/platform'
import { dialogs, listen, windows } from '../shell'
import { createAppStore } from '../store/store'
import ConsoleWindow from '../views/ConsoleWindow'
import { AppContext, type AppContextValue } from '../views/app-context'
import { noWindowHost, WindowHostContext, type WindowHost } from '../views/shell/window-host'
import { applyZoom } from './zoom'
import { followMainConsole } from './console-sync'
import { shellConsoleBus } from './console-window'

// This window never runs `init` (which would write the stores): it only reads the settings.
const consoleStore = createAppStore(api, { confirm: dialogs.confirm })

/** The console window's own actions go to the main window, which owns the console. */
const runAction = (id: string) => {
  if (id === 'clear-console') shellConsoleBus.emit('console-clear-request')
  else if (id === 'attach-console') shellConsoleBus.emit('console-attach')
  else if (id === 'toggle-console') shellConsoleBus.emit('menu', 'toggle-console')
}

const context: AppContextValue = { store: consoleStore, runAction }

const host: WindowHost = {
  ...noWindowHost,
  listen: (event, handler) => listen(event, (e) => handler(e.payload as never)),
  setTitle: (title) => void windows.setTitle(title).catch(() => {}),
  applyZoom,
}

/** Reads the saved settings into this window's store; an unreadable store keeps the defaults. */
async function loadSettings(): Promise<void> {
  try {
    const text = await api.readStore('settings')
    // The main window's snapshot, when it came first, holds the settings as they are now.
    if (!text || consoleStore.getState().loaded) return
    consoleStore.getState().updateSettings(mergeStoredSettings(JSON.parse(text)))
  } catch (e) {
    console.error('Could not load settings', e)
  }
}

let loadStarted = false

/** The console window's root: the view, with the settings and the shortcut wired. */
export default function ConsoleWindowRoot() {
  useEffect(() => {
    if (!loadStarted) {
      loadStarted = true
      void loadSettings()
    }
    const onKey = (e: KeyboardEvent) => {
      const mod = isMac ? e.metaKey : e.ctrlKey
      if (mod && e.altKey && e.code === 'KeyC') {
        e.preventDefault()
        runAction('toggle-console')
      }
    }
    window.addEventListener('keydown', onKey)
    const stopFollow = followMainConsole(consoleStore, shellConsoleBus)
    return () => {
      window.removeEventListener('keydown', onKey)
      stopFollow()
    }
  }, [])

  return (
    <AppContext value={context}>
      <WindowHostContext value={host}>
        <ConsoleWindow />
      </WindowHostContext>
    </AppContext>
  )
}
