// The main window's wiring: its store and action runner, the "menu" event, the shortcuts, the
// console window, the flush before closing and the zoom, around the root view.
import { useEffect } from 'react'
import { useStore } from 'zustand'
import { listen, onBeforeClose, windows } from '../shell'
import App from '../views/App'
import { createActionRunner, handleShortcut } from '../views/actions'
import { AppContext, type AppContextValue } from '../views/app-context'
import { appStore } from './app-store'
import { closeConsoleWindow, openConsoleWindow, watchConsoleWindow } from './console-window'
import { applyZoom } from './zoom'

/** Runs an action id of the main window (shortcuts, buttons and "menu" events end here). */
export const runAction = createActionRunner({
  store: appStore,
  closeWindow: () => void windows.close().catch(() => {}),
  openConsoleWindow: () => void openConsoleWindow(appStore),
  closeConsoleWindow: () => void closeConsoleWindow().catch(() => {}),
  dispatchFind: () => window.dispatchEvent(new Event('zembra-find')),
})

const context: AppContextValue = { store: appStore, runAction }

let started = false

/** Loads the stores once, then keeps the window's events, shortcuts and zoom wired while it is
 * shown. */
export default function MainWindowRoot() {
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

  return (
    <AppContext value={context}>
      <App />
    </AppContext>
  )
}
