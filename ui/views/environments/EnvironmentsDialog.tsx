// The dialog for the global variables and the global environments.
import { useState } from 'react'
import type { Environment } from '../../model/records'
import { dynamicVariables } from '../../model/variables'
import { useAppStore } from '../app-context'
import { Icon, Modal } from '../kit'
import { KeyValueEditor } from '../request/KeyValueEditor'
import { ColorSwatches } from './ColorSwatches'
import { EnvironmentMoveSelect } from './EnvironmentMoveSelect'
import { globalsId } from '../../model/scopes'
import { useTransferVariables } from './TransferVariablesDialog'
import type { DialogFrameProps } from '../dialogs/frame'

/** Properties of `EnvironmentsDialog`. */
export interface EnvironmentsDialogProps {
  /** The environment to select first. */
  envId?: string
  frame: DialogFrameProps
}

/** The table of built-in dynamic variables, collapsed at first. */
function DynamicVariables() {
  return (
    <details className="dynamic-vars">
      <summary>Built-in dynamic variables</summary>
      <table className="table">
        <tbody>
          {dynamicVariables.map((d) => (
            <tr key={d.name}>
              <td className="mono">{`{{${d.name}}}`}</td>
              <td>{d.description}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </details>
  )
}

function GlobalsView() {
  const globals = useAppStore((s) => s.workspace.globals)
  const setGlobals = useAppStore((s) => s.setGlobals)
  const transfer = useTransferVariables('globals')
  return (
    <>
      <div className="env-head">
        <h3>Globals</h3>
      </div>
      <div className="pad">
        <p className="hint">Available in every collection. Collection variables and the active environment override these.</p>
        <KeyValueEditor items={globals} onChange={setGlobals} keyPlaceholder="Variable" secrets {...transfer.rowProps} />
      </div>
      {transfer.dialog}
    </>
  )
}

function EnvironmentView({ env, onGone }: { env: Environment; onGone: () => void }) {
  const active = useAppStore((s) => s.workspace.activeEnvironmentId === env.id)
  const updateEnvironment = useAppStore((s) => s.updateEnvironment)
  const setActiveEnvironment = useAppStore((s) => s.setActiveEnvironment)
  const duplicateEnvironment = useAppStore((s) => s.duplicateEnvironment)
  const deleteEnvironment = useAppStore((s) => s.deleteEnvironment)
  const confirm = useAppStore((s) => s.confirm)
  const transfer = useTransferVariables(`env:${env.id}`)

  const remove = async () => {
    const ok = await confirm({ title: 'Delete environment', message: `Delete environment "${env.name}"?`, okLabel: 'Delete', cancelLabel: 'Cancel' })
    if (!ok) return
    deleteEnvironment(env.id)
    onGone()
  }

  return (
    <>
      <div className="env-head">
        <input className="env-name" aria-label="Environment name" value={env.name} onChange={(e) => updateEnvironment(env.id, { name: e.target.value })} />
        <ColorSwatches value={env.color} onChange={(color) => updateEnvironment(env.id, { color })} />
        <span className="spacer" />
        {active ? (
          <button type="button" className="btn" onClick={() => setActiveEnvironment(null)}>
            Deactivate
          </button>
        ) : (
          <button type="button" className="btn primary" onClick={() => setActiveEnvironment(env.id)}>
            Use this environment
          </button>
        )}
        <div className="env-move">
          <EnvironmentMoveSelect envId={env.id} from="global" onMoved={onGone} />
          <EnvironmentMoveSelect envId={env.id} from="global" copy />
        </div>
        <button type="button" className="btn" onClick={() => duplicateEnvironment(env.id)}>
          Duplicate
        </button>
        <button type="button" className="btn danger" onClick={() => void remove()}>
          Delete
        </button>
      </div>
      <div className="pad">
        <KeyValueEditor
          items={env.variables}
          onChange={(variables) => updateEnvironment(env.id, { variables })}
          keyPlaceholder="Variable"
          secrets
          {...transfer.rowProps}
        />
      </div>
      {transfer.dialog}
    </>
  )
}

/** The Environments dialog: the list on the left, the globals or one environment on the
 * right. Every edit goes to the store at once. */
export function EnvironmentsDialog({ envId, frame }: EnvironmentsDialogProps) {
  const environments = useAppStore((s) => s.workspace.environments)
  const activeId = useAppStore((s) => s.workspace.activeEnvironmentId)
  const addEnvironment = useAppStore((s) => s.addEnvironment)
  const [selected, setSelected] = useState<string>(() => envId ?? activeId ?? globalsId)
  // A selection that names no global environment (gone, moved, or the globals) shows the globals.
  const env = environments.find((e) => e.id === selected)

  return (
    <Modal {...frame}>
    <div className="env-layout">
      <nav className="env-list" aria-label="Environments">
        <button type="button" className={env ? 'env-item' : 'env-item active'} aria-current={!env} onClick={() => setSelected(globalsId)}>
          <Icon name="globe" /> Globals
        </button>
        <div className="env-list-label">Environments</div>
        {environments.map((e) => (
          <button
            key={e.id}
            type="button"
            className={e.id === env?.id ? 'env-item active' : 'env-item'}
            aria-current={e.id === env?.id}
            onClick={() => setSelected(e.id)}
          >
            <span className="env-dot" style={{ background: e.color }} />
            <span className="env-item-name">{e.name}</span>
            {e.id === activeId ? <span className="pill">active</span> : null}
          </button>
        ))}
        <button type="button" className="btn subtle small add-env" onClick={() => setSelected(addEnvironment('New Environment'))}>
          <Icon name="plus" /> New environment
        </button>
      </nav>
      <section className="env-detail">
        {env ? <EnvironmentView key={env.id} env={env} onGone={() => setSelected(globalsId)} /> : <GlobalsView />}
        <DynamicVariables />
      </section>
    </div>
    </Modal>
  )
}
