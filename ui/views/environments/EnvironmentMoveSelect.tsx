// A drop-down that moves or copies one environment to the global list or to a collection.
import type { EnvironmentScope } from '../../store/state'
import { useAppStore } from '../app-context'

/** Properties of `EnvironmentMoveSelect`. */
export interface EnvironmentMoveSelectProps {
  envId: string
  /** "global", or the id of the collection that holds the environment. */
  from: EnvironmentScope
  /** Copies instead of moving. */
  copy?: boolean
  /** Called with the target after a move. */
  onMoved?: (to: EnvironmentScope) => void
}

/** "Move to…" / "Copy to…": the global list (for a move only from a collection) and every
 * collection (for a move, all but the one it comes from); its own place is marked "(here)". */
export function EnvironmentMoveSelect({ envId, from, copy = false, onMoved }: EnvironmentMoveSelectProps) {
  const collections = useAppStore((s) => s.workspace.collections)
  const moveEnvironment = useAppStore((s) => s.moveEnvironment)
  const copyEnvironment = useAppStore((s) => s.copyEnvironment)
  const here = (scope: EnvironmentScope) => (scope === from ? ' (here)' : '')
  const verb = copy ? 'Copy' : 'Move'
  return (
    <select
      className="env-move-select"
      value=""
      title={`${verb} this environment to the global list or to a collection`}
      aria-label={`${verb} to`}
      onChange={(e) => {
        const to = e.target.value
        // The drop-down always shows its empty entry again: it is a command, not a setting.
        e.target.value = ''
        if (!to) return
        if (copy) copyEnvironment(envId, to)
        else {
          moveEnvironment(envId, to)
          onMoved?.(to)
        }
      }}
    >
      <option value="">{verb} to…</option>
      {copy || from !== 'global' ? <option value="global">Global environments{here('global')}</option> : null}
      {collections
        .filter((c) => copy || c.id !== from)
        .map((c) => (
          <option key={c.id} value={c.id}>
            Collection: {c.name}
            {here(c.id)}
          </option>
        ))}
    </select>
  )
}
