// The detached console window's root view.
import { useAppStore } from './app-context'
import { LazyConsolePanel as ConsolePanel } from './console/LazyConsolePanel'
import { Toasts } from './shell/Toasts'
import { useRootLook, useThemeRecord } from './shell/use-window-look'

/** Takes the window's look from the settings; shows "Connecting to Zembra…" until the main
 * window's console arrives, then the console panel. */
export default function ConsoleWindow() {
  useThemeRecord()
  useRootLook({ sidebar: false })
  const loaded = useAppStore((s) => s.loaded)
  if (!loaded) return <div className="loading">Connecting to Zembra…</div>
  return (
    <>
      <div className="console-window">
        <ConsolePanel mode="window" />
      </div>
      <Toasts />
    </>
  )
}
