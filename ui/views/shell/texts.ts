// Texts the frame computes: the window title, shortcut hints and the status bar's summary of
// the console.
import { formatDuration, formatSize, shortText } from '../../model/format'
import { isMac, modKeyLabel } from '../../model/platform'
import type { ConsoleEntry } from '../../send/console-entry'

/** The Alt key's label in shortcut texts: "⌥" on macOS, else "Alt+". */
export const altKeyLabel = (mac = isMac) => (mac ? '⌥' : 'Alt+')

/** The window title: "{name} — Zembra", with " •" after the name while the tab is dirty;
 * "Zembra" without an open tab. */
export function windowTitle(tab: { name: string; dirty: boolean } | null): string {
  if (!tab) return 'Zembra'
  return `${shortText(tab.name)}${tab.dirty ? ' •' : ''} — Zembra`
}

/** Whether an entry counts as failed in the status bar: a transport error, or a response of
 * 400 or more; a cancelled send never does. */
export function isFailedEntry(e: Pick<ConsoleEntry, 'state' | 'response'>): boolean {
  if (e.state === 'error') return true
  if (e.state === 'cancelled') return false
  return (e.response?.status ?? 0) >= 400
}

/** The status bar's one-line summary of a console entry, and its tooltip. */
export function entrySummary(e: Pick<ConsoleEntry, 'state' | 'method' | 'url' | 'response'>): { text: string; title: string } {
  const title = `${e.method} ${e.url}`
  if (e.state === 'running') return { text: `${e.method} ${e.url} …`, title }
  if (e.response) {
    const r = e.response
    return { text: `${e.method} ${r.status} · ${formatDuration(r.timeMs)} · ${formatSize(r.size)}`, title }
  }
  // An exchange that finished without an HTTP answer (an MCP call) did not fail.
  if (e.state === 'done') return { text: `${e.method} done`, title }
  return { text: `${e.method} ${e.state === 'cancelled' ? 'cancelled' : 'failed'}`, title }
}

/** The console button's tooltip: "{Hide|Show} console[ window] ({Mod}{Alt}C)". */
export function consoleButtonTitle(shown: boolean, detached: boolean, mac = isMac): string {
  return `${shown ? 'Hide' : 'Show'} console${detached ? ' window' : ''} (${modKeyLabel(mac)}${altKeyLabel(mac)}C)`
}

/** How far a strip that scrolls sideways must scroll so that an item is wholly visible, with
 * 8 px to spare on the side it came in from; the current offset when it already is. */
export function scrollToShow(item: { left: number; width: number }, view: { scrollLeft: number; width: number }): number {
  if (item.left < view.scrollLeft) return Math.max(0, item.left - 8)
  const right = item.left + item.width
  if (right > view.scrollLeft + view.width) return right - view.width + 8
  return view.scrollLeft
}
