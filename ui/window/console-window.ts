// The detached console window, opened and closed from the main window.
import type { StoreApi } from 'zustand/vanilla'
import { errorText } from '../model/errors'
import { emit, emitTo, listen, windows } from '../shell'
import type { AppStore } from '../store/state'
import type { ConsoleBus } from './console-sync'

const label = 'console'

/** Focuses the console window, or opens it; a failure becomes an error notice. */
export async function openConsoleWindow(store: StoreApi<AppStore>): Promise<void> {
  try {
    if ((await windows.all()).includes(label)) {
      await windows.unminimize(label).catch(() => {})
      await windows.focus(label)
      return
    }
    await windows.create({ label, title: 'Zembra Console', width: 960, height: 620, minWidth: 560, minHeight: 280 })
  } catch (e) {
    store.getState().notify(`Could not open the console window: ${JSON.stringify(errorText(e))}`, 'error')
  }
}

/** Closes the console window when there is one. */
export async function closeConsoleWindow(): Promise<void> {
  if ((await windows.all()).includes(label)) await windows.close(label)
}

/** When the console window goes while it is the shown console, the console counts as hidden.
 * Returns the function that stops watching. */
export function watchConsoleWindow(store: StoreApi<AppStore>): () => void {
  return listen<{ label: string }>('window-destroyed', (e) => {
    const { settings, updateSettings } = store.getState()
    if (e.payload?.label === label && settings.consoleDetached && settings.showConsole)
      updateSettings({ showConsole: false })
  })
}

/** The application events as the console's two sides use them; a failed emit is logged. */
export const shellConsoleBus: ConsoleBus = {
  emit: (event, payload) => void emit(event, payload).catch((e) => console.error(`Could not send "${event}"`, e)),
  emitTo: (label, event, payload) => void emitTo(label, event, payload).catch((e) => console.error(`Could not send "${event}"`, e)),
  listen: (event, handler) => listen(event, (e) => handler(e.payload as never)),
}
