// Moving or copying variables between any two scopes, and the hook that opens it from a
// variable table's row action.
import { useMemo, useState, type ReactNode } from 'react'
import type { Variable } from '../../model/records'
import { useAppStore } from '../app-context'
import { Modal } from '../kit'
import {
  clashingKeys,
  scopeLabel,
  scopeVariables,
  transferable,
  transferNotice,
  transferVariables,
  variableScopes,
  type ClashRule,
  type TransferMode,
} from '../../model/scopes'

/** Properties of `TransferVariablesDialog`. */
export interface TransferVariablesDialogProps {
  /** The source scope id. */
  from: string
  /** The variables ticked at first. */
  initialIds: string[]
  initialMode: TransferMode
  onClose: () => void
}

const masked = '••••••'

/** The move/copy dialog: source list with check boxes, target scope, clash choice. */
export function TransferVariablesDialog({ from, initialIds, initialMode, onClose }: TransferVariablesDialogProps) {
  const workspace = useAppStore((s) => s.workspace)
  const replaceWorkspace = useAppStore((s) => s.replaceWorkspace)
  const notify = useAppStore((s) => s.notify)
  const scopes = useMemo(() => variableScopes(workspace), [workspace])
  const others = scopes.filter((s) => s.id !== from)
  const [mode, setMode] = useState<TransferMode>(initialMode)
  const [ticked, setTicked] = useState<Set<string>>(() => new Set(initialIds))
  const [to, setTo] = useState<string>(() => others[0]?.id ?? '')
  const [clash, setClash] = useState<ClashRule>('replace')

  const listed = (scopeVariables(workspace, from) ?? []).filter((v) => v.key.trim() !== '')
  const chosen = transferable(listed, ticked)
  const target = others.some((s) => s.id === to) ? to : ''
  const clashes = target ? clashingKeys(chosen, scopeVariables(workspace, target)) : []
  const verb = mode === 'move' ? 'Move' : 'Copy'
  const groups = [...new Set(others.map((s) => s.group))]

  const toggle = (v: Variable) =>
    setTicked((old) => {
      const next = new Set(old)
      if (next.has(v.id)) next.delete(v.id)
      else next.add(v.id)
      return next
    })

  const run = () => {
    if (!target || chosen.length === 0) return
    const result = transferVariables(workspace, from, chosen.map((v) => v.id), target, mode, clash)
    replaceWorkspace(result.workspace)
    notify(transferNotice(result, mode, scopeLabel(workspace, target)))
    onClose()
  }

  const footer = (
    <>
      <span className="spacer" />
      <button type="button" className="btn" onClick={onClose}>
        Cancel
      </button>
      <button type="button" className="btn primary" disabled={chosen.length === 0 || !target} onClick={run}>
        {verb}
        {chosen.length > 0 ? ` ${chosen.length}` : ''}
      </button>
    </>
  )

  return (
    <Modal title={`${verb} variables`} width={560} onClose={onClose} footer={footer}>
      <div className="vt">
        <div className="seg" role="group" aria-label="Move or copy">
          {(['move', 'copy'] as const).map((m) => (
            <button key={m} type="button" className={m === mode ? 'active' : undefined} aria-pressed={m === mode} onClick={() => setMode(m)}>
              {m === 'move' ? 'Move' : 'Copy'}
            </button>
          ))}
        </div>
        <div className="row">
          <span className="vt-label">From {scopeLabel(workspace, from)}</span>
          <span className="spacer" />
          <button type="button" className="link" onClick={() => setTicked(new Set(listed.map((v) => v.id)))}>
            All
          </button>
          <button type="button" className="link" onClick={() => setTicked(new Set())}>
            None
          </button>
        </div>
        <div className="vt-list">
          {listed.map((v) => (
            <label key={v.id} className="vt-item">
              <input type="checkbox" checked={ticked.has(v.id)} onChange={() => toggle(v)} />
              <span className="mono">{v.key}</span>
              <span className="vt-value mono">{v.secret ? masked : v.value}</span>
            </label>
          ))}
        </div>
        <label className="vt-to row">
          <span className="vt-label">To</span>
          <select value={target} onChange={(e) => setTo(e.target.value)}>
            {groups.map((g) => (
              <optgroup key={g} label={g}>
                {others
                  .filter((s) => s.group === g)
                  .map((s) => (
                    <option key={s.id} value={s.id}>
                      {s.label}
                    </option>
                  ))}
              </optgroup>
            ))}
          </select>
        </label>
        {clashes.length > 0 ? (
          <div className="vt-clash">
            <span>
              {clashes.join(', ')} {clashes.length === 1 ? 'already exists' : 'already exist'} there.
            </span>
            <label className="vt-choice check">
              <input type="radio" name="vt-clash" checked={clash === 'replace'} onChange={() => setClash('replace')} /> Replace with these values
            </label>
            <label className="vt-choice check">
              <input type="radio" name="vt-clash" checked={clash === 'skip'} onChange={() => setClash('skip')} /> Keep the existing values
              {mode === 'move' ? ' (those stay here too)' : ''}
            </label>
          </div>
        ) : null}
      </div>
    </Modal>
  )
}

/** The row action a variable table offers, and the dialog it opened (rendered by the caller). */
export interface TransferVariables {
  rowProps: { onRowAction: (row: Variable) => void; rowActionTitle: string }
  dialog: ReactNode
}

/** Move/copy for the variables of one scope: the row action opens the dialog in "move" mode
 * with that row's variable ticked. */
export function useTransferVariables(scope: string): TransferVariables {
  const [row, setRow] = useState<string | null>(null)
  return {
    rowProps: { onRowAction: (v) => setRow(v.id), rowActionTitle: 'Move or copy to…' },
    dialog: row === null ? null : <TransferVariablesDialog from={scope} initialIds={[row]} initialMode="move" onClose={() => setRow(null)} />,
  }
}
