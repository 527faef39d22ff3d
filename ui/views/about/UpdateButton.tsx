// The status bar's word on an update: a button while one is on offer, its progress after.
import { progressText } from '../../store/update-store'
import { useAppStore } from '../app-context'
import { Icon } from '../kit'
import { useContext } from 'react'
import { UpdateContext, useUpdateState } from './update-context'

/** Nothing in a window without an updater. */
export function UpdateButton() {
  return useContext(UpdateContext) ? <UpdateStatus /> : null
}

function UpdateStatus() {
  const state = useUpdateState()
  const openModal = useAppStore((s) => s.openModal)
  if (state.status === 'available')
    return (
      <button type="button" className="status-btn update" title="See what’s new and install" onClick={() => openModal({ kind: 'about' })}>
        <Icon name="download" size={13} /> Zembra {state.version} is available
      </button>
    )
  if (state.status === 'downloading')
    return (
      <span className="status-btn update">
        <span className="mini-spinner" /> Downloading {state.version}
        {progressText(state.received, state.total)}
      </span>
    )
  if (state.status === 'restarting') return <span className="status-btn update">Restarting…</span>
  return null
}
