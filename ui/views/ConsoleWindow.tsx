// The detached console window's root view.
import { useRootLook, useThemeRecord } from './shell/use-window-look'

/** Takes the window's look from the settings; shows "Connecting to Zembra…" until the main
 * window's console arrives. */
export default function ConsoleWindow() {
  useThemeRecord()
  useRootLook({ sidebar: false })
  return <div className="loading">Connecting to Zembra…</div>
}
