// The main window's wiring: its store, its action runner and its host (native events, title,
// zoom, the console window, the flush before closing), around the root view.
import { createElement, useEffect } from 'react'
import { createRoot } from 'react-dom/client'
import { api } from '../api'
import { dialogs, listen, onBeforeClose, revealPaths, windows } from '../shell'
import App from '../views/App'
import { createActionRunner } from '../store/actions'
import { AppContext, type AppContextValue } from '../views/app-context'
import { copyRich, copyTextLater } from '../share/copy-rich'
import { exportWorkspace } from '../views/import/export-workspace'
import { ContextMenu, Modal, NumberInput, SubTabs, Toggle, Field, EmptyState } from '../views/kit'
import { WindowHostContext, type WindowHost } from '../views/shell/window-host'
import { SidebarHostContext, type SidebarHost } from '../views/sidebar'
import { RunContext, type RunServices } from '../views/run/run-context'
import { appStore, runStore } from './app-store'
import { closeConsoleWindow, openConsoleWindow, shellConsoleBus, watchConsoleWindow } from './console-window'
import { serveConsoleWindow } from './console-sync'
import { applyZoom } from './zoom'
import { droppedInputText } from './dropped-input'
import { updates } from './updates'
import { SettingsHostContext, type SettingsHost } from '../views/settings/settings-host'
import { moveProxyPasswordOut } from '../store/proxy-password'
import { UpdateContext, type UpdateServices } from '../views/about/update-context'
import { McpContext } from '../views/mcp/mcp-context'
import { mcpActions, mcpServices } from './mcp-client'

/** Runs an action id of the main window (shortcuts, buttons and "menu" events end here). */
export const runAction = createActionRunner({
  store: appStore,
  closeWindow: () => void windows.close().catch(() => {}),
  openConsoleWindow: () => void openConsoleWindow(appStore),
  closeConsoleWindow: () => void closeConsoleWindow().catch(() => {}),
  dispatchFind: () => window.dispatchEvent(new Event('zembra-find')),
  exportWorkspace: () => void exportWorkspace(appStore.getState),
  checkForUpdates: (explicit) => void updates.checkForUpdates(explicit),
  mcp: mcpActions,
})

const updateServices: UpdateServices = { updates, copyText: (text) => navigator.clipboard.writeText(text) }

const context: AppContextValue = { store: appStore, runAction }

const runServices: RunServices = {
  store: runStore,
  chooseDataFile: () => dialogs.open({ title: 'Data file', filters: [{ name: 'CSV or JSON', extensions: ['csv', 'json', 'txt'] }] }),
  // A large file's text is read on the page a part at a time, which leaves the parts' inflated
  // bytes behind, freed but still held by the web process: have them handed back before the
  // rows are scanned.
  readDataFile: async (path) => {
    const parts = await api.readTextFile(path)
    if (parts.reduce((n, p) => n + p.length, 0) >= 1 << 20) await api.releaseFreeMemory().catch(() => false)
    return parts
  },
  saveFile: async (name, text) => {
    const path = await dialogs.save({ defaultPath: name, filters: [{ name: 'JSON', extensions: ['json'] }] })
    if (path === null) return false
    await api.writeFile(path, { text })
    return true
  },
}

const host: WindowHost = {
  listen: (event, handler) => listen(event, (e) => handler(e.payload as never)),
  setTitle: (title) => {
    try {
      windows.setTitle(title).catch(() => {})
    } catch {
      // No shell (a page opened outside the program): no title to set.
    }
  },
  applyZoom,
  openConsoleWindow: () => void openConsoleWindow(appStore),
  startServices: () => {
    const stopWatch = watchConsoleWindow(appStore)
    const stopServe = serveConsoleWindow(appStore, shellConsoleBus, () => void closeConsoleWindow().catch(() => {}))
    // Closing stops a collection run as its Stop button does, so no send starts once the window
    // is going, then stores what the run's finished requests kept along with every other change.
    const stopFlush = onBeforeClose(
      async (progress) => {
        await runStore.getState().stop()
        await appStore.getState().flushPersistence(progress)
      },
      () => appStore.getState().unsavedStores(),
      () => appStore.getState().storeWriteFailures(),
    )
    const stopUpdates = updates.scheduleUpdateChecks(() => appStore.getState().settings.autoUpdate)
    // The shell holds a click until the page has taken the keys typed before it; a page that
    // took nothing for seconds has its click dropped rather than acted on a half-typed field.
    // Keys typed after a click wait the same way for the click to reach the page.
    const stopDropped = listen<{ presses: number; keys: number; behind?: string }>('input-dropped', (e) => {
      const { presses, keys, behind } = e.payload
      const text = droppedInputText({ presses, keys, why: behind === 'click' ? 'click' : behind === 'nothing' ? 'stopped' : 'keys' })
      if (text) appStore.getState().notify(text, 'error')
    })
    return () => {
      stopDropped()
      stopUpdates()
      stopWatch()
      stopServe()
      stopFlush()
    }
  },
}

// The sidebar's files and questions: the shell's dialogs and the native file write.
const sidebarHost: SidebarHost = {
  saveFile: (o) => dialogs.save(o),
  writeTextFile: async (path, text) => {
    await api.writeFile(path, { text })
  },
  confirm: dialogs.confirm,
  copyText: (text) => copyTextLater(Promise.resolve(text)),
}

// The Settings dialog's desktop side.
const settingsHost: SettingsHost = {
  proxyPasswordStatus: () => api.proxyPasswordStatus(),
  saveProxyPassword: (password) => api.proxyPasswordSave(password),
  removeProxyPassword: async () => {
    await api.proxyPasswordDelete()
  },
  chooseSavePath: (o) => dialogs.save(o),
  chooseOpenPath: (o) => dialogs.open(o),
  writeTextFile: async (path, text) => {
    await api.writeFile(path, { text })
  },
  reveal: (path) => revealPaths([path]),
  openConsoleWindow: () => void openConsoleWindow(appStore),
  closeConsoleWindow: () => void closeConsoleWindow().catch(() => {}),
  vscodeThemesInstalled: () => api.vscodeThemesInstalled(),
  vscodeThemeFile: (path) => api.vscodeThemeFile(path),
}

// A proxy password that older settings kept inside the proxy URL moves to the keyring once the
// settings are loaded.
const stopWaitingForLoad = appStore.subscribe((s) => {
  if (!s.loaded) return
  stopWaitingForLoad()
  void moveProxyPasswordOut(appStore, (password) => api.proxyPasswordSave(password))
})

// Under the test bridge the end-to-end tests mount kit controls into the live page, with its
// stylesheet, its key handling and its dialog stack.
if ((globalThis as { __ZEMBRA_BRIDGE__?: unknown }).__ZEMBRA_BRIDGE__) {
  const kit = { ContextMenu, Modal, NumberInput, SubTabs, Toggle, Field, EmptyState }
  Object.assign(globalThis, { __zembraKit: { ...kit, createElement, createRoot } })
}

// The real-window tests copy through the page's own clipboard code from a key they press, then
// read the display's clipboard from outside; their script cannot import the page's modules.
Object.assign(globalThis, { __zembraCopyRich: copyRich })

/** The main window's root: the view with its store and host. */
export default function MainWindowRoot() {
  // The MCP traffic listener and the watch that ends the sessions of closed tabs.
  useEffect(() => mcpServices.client.listenMcpTraffic(), [])
  return (
    <AppContext value={context}>
      <WindowHostContext value={host}>
        <SidebarHostContext value={sidebarHost}>
          <RunContext value={runServices}>
            <UpdateContext value={updateServices}>
              <SettingsHostContext value={settingsHost}>
                <McpContext value={mcpServices}>
                  <App />
                </McpContext>
              </SettingsHostContext>
            </UpdateContext>
          </RunContext>
        </SidebarHostContext>
      </WindowHostContext>
    </AppContext>
  )
}
