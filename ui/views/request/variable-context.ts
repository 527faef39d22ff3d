// The variables the editors of a tab know: their values and which of them are secret.
import { useContext, useMemo } from 'react'
import type { Collection, Workspace } from '../../model/records'
import { buildVariableMap, secretVariableNames } from '../../model/variables'
import type { AppStore } from '../../store/state'
import { AppContext, useAppStore } from '../app-context'
import type { VariableContext } from '../editor/variable-info'

const collectionOf = (s: AppStore, id: string | null | undefined) => (id ? s.workspace.collections.find((c) => c.id === id) : undefined)

/** The variable context of a collection's requests (of requests in no collection without an
 * id). It is built again only when one of the scopes it reads changes, so an edit elsewhere in
 * the workspace keeps its identity and the editors keep their extensions. */
export function useVariableContext(collectionId: string | null | undefined): VariableContext {
  const context = useContext(AppContext)
  const globals = useAppStore((s) => s.workspace.globals)
  const environments = useAppStore((s) => s.workspace.environments)
  const activeEnvironmentId = useAppStore((s) => s.workspace.activeEnvironmentId)
  // The collection record itself is replaced by every edit of its requests (a key typed into a
  // saved request's field, with automatic saving): only its scopes are selected, so such an edit
  // does not draw the caller again.
  const found = useAppStore((s) => collectionOf(s, collectionId) !== undefined)
  const variables = useAppStore((s) => collectionOf(s, collectionId)?.variables)
  const collectionEnvironments = useAppStore((s) => collectionOf(s, collectionId)?.environments)
  const collectionActive = useAppStore((s) => collectionOf(s, collectionId)?.activeEnvironmentId)
  return useMemo(() => {
    const workspace: Workspace = { version: 1, collections: [], globals, environments, activeEnvironmentId }
    const collection = found && context ? collectionOf(context.store.getState(), collectionId) : undefined
    const scoped: Collection | null = collection
      ? { ...collection, variables: variables ?? [], environments: collectionEnvironments, activeEnvironmentId: collectionActive }
      : null
    return { vars: buildVariableMap(workspace, scoped), secrets: secretVariableNames(workspace, scoped) }
  }, [context, collectionId, globals, environments, activeEnvironmentId, found, variables, collectionEnvironments, collectionActive])
}
