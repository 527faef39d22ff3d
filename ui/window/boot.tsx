// Entry module of both windows: the context-menu filter, then the root view of this
// window's role, chosen by its label. The main window's stores start loading first of all.
import './early-read'
import './early-input'
import { StrictMode, type ComponentType } from 'react'
import { createRoot } from 'react-dom/client'
import '../styles/index.css'
import { windowLabel } from '../shell'
import { ConsoleWindowRoot, MainWindowRoot } from './roots'

/** The webview's own menu appears only over text fields and editors. */
export function suppressContextMenu(e: Event): void {
  const target = e.target as Element | null
  if (target?.closest?.('input, textarea, .cm-editor')) return
  e.preventDefault()
}

function boot(): void {
  const Root: ComponentType = windowLabel() === 'console' ? ConsoleWindowRoot : MainWindowRoot
  const element = document.getElementById('root')
  if (!element) return
  createRoot(element).render(
    <StrictMode>
      <Root />
    </StrictMode>,
  )
}

document.addEventListener('contextmenu', suppressContextMenu)
boot()
