// The update part of the About dialog: what the updater is doing, and the next step.
import { progressText } from '../../store/update-store'
import { Icon } from '../kit'
import { useUpdateServices, useUpdateState } from './update-context'

export function UpdatePanel() {
  const { updates } = useUpdateServices()
  const state = useUpdateState()
  const check = () => void updates.checkForUpdates(true)
  let body
  switch (state.status) {
    case 'idle':
      body = (
        <button type="button" className="btn" onClick={check}>
          Check for Updates
        </button>
      )
      break
    case 'checking':
      body = (
        <span>
          <span className="mini-spinner" /> Checking for updates…
        </span>
      )
      break
    case 'current':
      body = (
        <span>
          <Icon name="check" size={13} /> Zembra {state.version} is the latest version.{' '}
          <button type="button" className="link" onClick={check}>
            Check again
          </button>
        </span>
      )
      break
    case 'available':
      body = (
        <div className="about-update-card">
          <strong>Zembra {state.version} is available.</strong>
          {state.notes ? <pre className="about-notes">{state.notes}</pre> : null}
          <button type="button" className="btn primary" onClick={() => void updates.installUpdate()}>
            <Icon name="download" size={14} /> Install and Restart
          </button>
        </div>
      )
      break
    case 'downloading':
      body = (
        <span>
          <span className="mini-spinner" /> Downloading Zembra {state.version}
          {progressText(state.received, state.total)}
        </span>
      )
      break
    case 'restarting':
      body = <span>Installed. Restarting…</span>
      break
    case 'error':
      body = (
        <span>
          <span className="about-error">{state.message}</span>{' '}
          <button type="button" className="link" onClick={check}>
            Try again
          </button>
        </span>
      )
      break
  }
  return <div className="about-updates">{body}</div>
}
