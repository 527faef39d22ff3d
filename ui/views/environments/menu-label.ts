// What the environment menu's button shows for the active environments.
import type { Collection, Environment, Workspace } from '../../model/records'

/** The button's dot colour (null: an empty dot), label and title. */
export interface EnvironmentButton {
  color: string | null
  label: string
  title: string
}

/** The button for a workspace and the active tab's collection (none without one). The
 * collection's environment comes first: it overrides the global one. */
export function environmentButton(ws: Workspace, collection: Collection | undefined): EnvironmentButton {
  const global: Environment | undefined =
    ws.activeEnvironmentId == null ? undefined : ws.environments.find((e) => e.id === ws.activeEnvironmentId)
  const local: Environment | undefined =
    collection?.activeEnvironmentId == null ? undefined : collection.environments?.find((e) => e.id === collection.activeEnvironmentId)
  const label = local && global ? `${local.name} + ${global.name}` : (local?.name ?? global?.name ?? 'No environment')
  const lines: string[] = []
  if (global) lines.push(`Global: ${global.name}`)
  if (local && collection) lines.push(`${collection.name}: ${local.name}`)
  return {
    color: local?.color ?? global?.color ?? null,
    label,
    title: lines.length > 0 ? lines.join('\n') : 'No environment active',
  }
}
