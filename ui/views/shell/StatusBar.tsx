// The bar at the bottom of the main column: the console's button and state, and the last send.
import { useContext, useEffect, useState, useSyncExternalStore } from 'react'
import { useAppStore, useAppStoreApi, useRunAction } from '../app-context'
import { Icon, TitledButton } from '../kit'
import { UpdateButton } from '../about/UpdateButton'
import { RunContext } from '../run/run-context'
import { followThrottled } from '../follow-throttled'
import { consoleStatus, sameStatus, statusRedrawMs, type ConsoleStatus } from './console-status'
import { consoleButtonTitle } from './texts'

const noRun = () => () => {}

/** The console as the bar draws it: its counts and texts, following the list at most a few times
 * a second (see `followThrottled`). */
function useConsoleStatus(): ConsoleStatus {
  const store = useAppStoreApi()
  const [status, setStatus] = useState(() => consoleStatus(store.getState().console))
  useEffect(() => followThrottled(store, (s) => s.console, consoleStatus, sameStatus, setStatus, statusRedrawMs), [store])
  return status
}

/** Whether a collection run goes on. Its progress is drawn in its dialog; the bar's spinner then
 * stands still, so that a run of many sends does not repaint the bar on every frame. */
function useRunGoing(): boolean {
  const store = useContext(RunContext)?.store
  return useSyncExternalStore(store ? store.subscribe : noRun, () => store?.getState().run?.status === 'running')
}

/** The status bar. */
export function StatusBar() {
  const runAction = useRunAction()
  const shown = useAppStore((s) => s.settings.showConsole)
  const detached = useAppStore((s) => s.settings.consoleDetached)
  const { count, running, failed, summary } = useConsoleStatus()
  const runGoing = useRunGoing()

  return (
    <footer className="statusbar">
      <TitledButton
        className={shown ? 'status-btn active' : 'status-btn'}
        title={consoleButtonTitle(shown, detached)}
        aria-pressed={shown}
        onClick={() => runAction('toggle-console')}
      >
        <Icon name="terminal" size={14} />
        Console
        {running ? <span className={runGoing ? 'mini-spinner still' : 'mini-spinner'} /> : null}
        {count > 0 ? <span className="badge">{count}</span> : null}
        {failed > 0 ? (
          <span className="badge err" title={`${failed} failed or 4xx/5xx`}>
            {failed}
          </span>
        ) : null}
        <Icon name={detached ? 'external' : shown ? 'chevronDown' : 'chevronRight'} size={12} className="status-chev" />
      </TitledButton>
      {detached ? (
        <TitledButton className="status-btn" title="Dock the console in this window" onClick={() => runAction('attach-console')}>
          Attach
        </TitledButton>
      ) : (
        <TitledButton className="status-btn" title="Open the console in its own window" onClick={() => runAction('detach-console')}>
          Detach
        </TitledButton>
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
