// A collection's own environments, edited inside its settings.
import { useState } from 'react'
import type { Collection, Environment } from '../../model/records'
import { useAppStore } from '../app-context'
import { ColorSwatches } from '../environments/ColorSwatches'
import { EnvironmentMoveSelect } from '../environments/EnvironmentMoveSelect'
import { useTransferVariables } from '../environments/TransferVariablesDialog'
import { Icon } from '../kit'
import { KeyValueEditor } from '../request/KeyValueEditor'
import { withNewEnvironment, withoutEnvironment } from './dialog-rules'

/** Properties of `CollectionEnvironments`. */
export interface CollectionEnvironmentsProps {
  collection: Collection
}

function EnvironmentEditor({ collection, env, onGone }: { collection: Collection; env: Environment; onGone: () => void }) {
  const updateContainer = useAppStore((s) => s.updateContainer)
  const confirm = useAppStore((s) => s.confirm)
  const transfer = useTransferVariables(`cenv:${collection.id}:${env.id}`)
  const active = collection.activeEnvironmentId === env.id
  const patch = (p: Partial<Environment>) =>
    updateContainer(collection.id, { environments: (collection.environments ?? []).map((e) => (e.id === env.id ? { ...e, ...p } : e)) })

  const remove = async () => {
    const ok = await confirm({ title: 'Delete environment', message: `Delete environment "${env.name}"?`, okLabel: 'Delete', cancelLabel: 'Cancel' })
    if (!ok) return
    onGone()
    updateContainer(collection.id, withoutEnvironment(collection, env.id))
  }

  return (
    <>
      <div className="env-head">
        <input className="env-name" aria-label="Environment name" value={env.name} onChange={(e) => patch({ name: e.target.value })} />
        <ColorSwatches value={env.color} onChange={(color) => patch({ color })} />
        <span className="spacer" />
        {active ? (
          <button type="button" className="btn" onClick={() => updateContainer(collection.id, { activeEnvironmentId: null })}>
            Deactivate
          </button>
        ) : (
          <button type="button" className="btn primary" onClick={() => updateContainer(collection.id, { activeEnvironmentId: env.id })}>
            Use
          </button>
        )}
        <div className="env-move">
          <EnvironmentMoveSelect envId={env.id} from={collection.id} onMoved={onGone} />
          <EnvironmentMoveSelect envId={env.id} from={collection.id} copy />
        </div>
        <button type="button" className="btn danger" onClick={() => void remove()}>
          Delete
        </button>
      </div>
      <KeyValueEditor
        items={env.variables}
        onChange={(variables) => patch({ variables })}
        keyPlaceholder="Variable"
        secrets
        {...transfer.rowProps}
      />
      {transfer.dialog}
    </>
  )
}

/** Chips for the collection's environments, and the selected one's editor. */
export function CollectionEnvironments({ collection }: CollectionEnvironmentsProps) {
  const updateContainer = useAppStore((s) => s.updateContainer)
  const envs = collection.environments ?? []
  const [selected, setSelected] = useState<string | null>(
    () => envs.find((e) => e.id === collection.activeEnvironmentId)?.id ?? envs[0]?.id ?? null,
  )
  const env = envs.find((e) => e.id === selected)

  const add = () => {
    const { environments, env: made } = withNewEnvironment(collection)
    updateContainer(collection.id, { environments })
    setSelected(made.id)
  }

  return (
    <div className="collection-envs">
      <p className="hint">
        Environments that belong to this collection. The selected one overrides the collection's variables and any global environment. Switch
        between them from the toolbar.
      </p>
      <div className="row wrap">
        {envs.map((e) => (
          <button key={e.id} type="button" className={e.id === env?.id ? 'chip active' : 'chip'} aria-pressed={e.id === env?.id} onClick={() => setSelected(e.id)}>
            <span className="env-dot" style={{ background: e.color }} />
            {e.name}
            {e.id === collection.activeEnvironmentId ? <span className="pill">active</span> : null}
          </button>
        ))}
        <button type="button" className="btn subtle small" onClick={add}>
          <Icon name="plus" /> New
        </button>
      </div>
      {env ? <EnvironmentEditor key={env.id} collection={collection} env={env} onGone={() => setSelected(null)} /> : null}
    </div>
  )
}
