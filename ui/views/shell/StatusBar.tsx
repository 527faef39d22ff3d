// The bar at the bottom of the main column: the console's button and state, and the last send.
import { useAppStore, useRunAction } from '../app-context'
import { Icon } from '../kit'
import { UpdateButton } from '../about/UpdateButton'
import { consoleButtonTitle, entrySummary, isFailedEntry } from './texts'

/** The status bar. */
export function StatusBar() {
  const runAction = useRunAction()
  const shown = useAppStore((s) => s.settings.showConsole)
  const detached = useAppStore((s) => s.settings.consoleDetached)
  const count = useAppStore((s) => s.console.length)
  const running = useAppStore((s) => s.console.some((e) => e.state === 'running'))
  const failed = useAppStore((s) => s.console.filter(isFailedEntry).length)
  const last = useAppStore((s) => s.console[s.console.length - 1])
  const summary = last ? entrySummary(last) : null

  return (
    <footer className="statusbar">
      <button
        type="button"
        className={shown ? 'status-btn active' : 'status-btn'}
        title={consoleButtonTitle(shown, detached)}
        aria-pressed={shown}
        onClick={() => runAction('toggle-console')}
      >
        <Icon name="terminal" size={14} />
        Console
        {running ? <span className="mini-spinner" /> : null}
        {count > 0 ? <span className="badge">{count}</span> : null}
        {failed > 0 ? (
          <span className="badge err" title={`${failed} failed or 4xx/5xx`}>
            {failed}
          </span>
        ) : null}
        <Icon name={detached ? 'external' : shown ? 'chevronDown' : 'chevronRight'} size={12} className="status-chev" />
      </button>
      {detached ? (
        <button type="button" className="status-btn" title="Dock the console in this window" onClick={() => runAction('attach-console')}>
          Attach
        </button>
      ) : (
        <button type="button" className="status-btn" title="Open the console in its own window" onClick={() => runAction('detach-console')}>
          Detach
        </button>
      )}
      <span className="spacer" />
      <UpdateButton />
      {summary ? (
        <span className="status-last" title={summary.title}>
          {summary.text}
        </span>
      ) : null}
    </footer>
  )
}
