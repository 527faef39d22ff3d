// The variables the editors of a tab know: their values and which of them are secret.
import { useMemo } from 'react'
import type { Collection, Workspace } from '../../model/records'
import { buildVariableMap, secretVariableNames } from '../../model/variables'
import { useAppStore } from '../app-context'
import type { VariableContext } from '../editor/variable-info'

/** The variable context of a collection's requests (of requests in no collection without an
 * id). It is built again only when one of the scopes it reads changes, so an edit elsewhere in
 * the workspace keeps its identity and the editors keep their extensions. */
export function useVariableContext(collectionId: string | null | undefined): VariableContext {
  const globals = useAppStore((s) => s.workspace.globals)
  const environments = useAppStore((s) => s.workspace.environments)
  const activeEnvironmentId = useAppStore((s) => s.workspace.activeEnvironmentId)
  const collection = useAppStore((s) => (collectionId ? s.workspace.collections.find((c) => c.id === collectionId) : undefined))
  const variables = collection?.variables
  const collectionEnvironments = collection?.environments
  const collectionActive = collection?.activeEnvironmentId
  return useMemo(() => {
    const workspace: Workspace = { version: 1, collections: [], globals, environments, activeEnvironmentId }
    const scoped: Collection | null = collection
      ? { ...collection, variables: variables ?? [], environments: collectionEnvironments, activeEnvironmentId: collectionActive }
      : null
    return { vars: buildVariableMap(workspace, scoped), secrets: secretVariableNames(workspace, scoped) }
    // The collection record itself changes with every edit of its requests; only its scopes count.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [globals, environments, activeEnvironmentId, !!collection, variables, collectionEnvironments, collectionActive])
}
