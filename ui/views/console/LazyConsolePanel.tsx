// The console panel as the windows mount it: its code loads when it is first shown, so a window
// whose console is hidden never loads it.
import { lazy, Suspense } from 'react'
import type { ConsoleMode } from './ConsolePanel'

const Panel = lazy(() => import('./ConsolePanel').then((m) => ({ default: m.ConsolePanel })))

/** `ConsolePanel`, loaded on first use. */
export function LazyConsolePanel(props: { mode: ConsoleMode }) {
  return (
    <Suspense fallback={null}>
      <Panel {...props} />
    </Suspense>
  )
}
