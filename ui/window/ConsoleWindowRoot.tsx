// The detached console window's wiring: actual-size zoom and its one shortcut, Mod+Alt+C,
// forwarded to the main window, around the root view.
import { useEffect } from 'react'
import { isMac } from '../model/platform'
import { emit } from '../shell'
import ConsoleWindow from '../views/ConsoleWindow'
import { applyZoom } from './zoom'

/** The console window's root: the view, with the zoom and the shortcut wired. */
export default function ConsoleWindowRoot() {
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

  return <ConsoleWindow />
}
