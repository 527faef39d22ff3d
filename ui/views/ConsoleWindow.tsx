// The detached console window's root view.
import { useEffect } from 'react'
import { applyZoom } from '../core/zoom'
import { emit } from '../shell'
import { isMac } from '../core/platform'

/** Shows "Connecting to Zembra…" until the main window's console arrives, and forwards its
 * one shortcut, Mod+Alt+C, to the main window. */
export default function ConsoleWindow() {
  useEffect(() => {
    applyZoom(1)
    const onKey = (e: KeyboardEvent) => {
      const mod = isMac ? e.metaKey : e.ctrlKey
      if (mod && e.altKey && e.code === 'KeyC') {
        e.preventDefault()
        void emit('menu', 'toggle-console')
      }
    }
    window.addEventListener('keydown', onKey)
    return () => window.removeEventListener('keydown', onKey)
  }, [])

  return <div className="loading">Connecting to Zembra…</div>
}
