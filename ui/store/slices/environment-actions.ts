// The store actions on environments: the global ones, each collection's own, moving and copying
// between those scopes, and the global variables.
import { deepCopy, newEnvironment } from '../../model/factories'
import { newId } from '../../model/ids'
import type { Collection, Environment, Workspace } from '../../model/records'
import type { EnvironmentActions, EnvironmentScope, GetState, SetState } from '../state'

/** Where an environment lives: a collection holding it, else the global list. */
function locate(ws: Workspace, id: string): { env: Environment; scope: EnvironmentScope } | null {
  for (const c of ws.collections) {
    const env = c.environments?.find((e) => e.id === id)
    if (env) return { env, scope: c.id }
  }
  const env = ws.environments.find((e) => e.id === id)
  return env ? { env, scope: 'global' } : null
}

/** True when `id` names one of the environments. */
const names = (envs: readonly Environment[] | undefined, id: string | null | undefined) =>
  id != null && (envs ?? []).some((e) => e.id === id)

/** The workspace with the environments of one scope replaced through `fn`, which also gets and
 * returns that scope's active id. */
function editScope(
  ws: Workspace,
  scope: EnvironmentScope,
  fn: (envs: Environment[], active: string | null) => { envs: Environment[]; active: string | null },
): Workspace {
  if (scope === 'global') {
    const { envs, active } = fn(ws.environments, ws.activeEnvironmentId)
    return { ...ws, environments: envs, activeEnvironmentId: active }
  }
  return {
    ...ws,
    collections: ws.collections.map((c): Collection => {
      if (c.id !== scope) return c
      const { envs, active } = fn(c.environments ?? [], c.activeEnvironmentId ?? null)
      return { ...c, environments: envs, activeEnvironmentId: active }
    }),
  }
}

/** The environment actions of the store made by `createAppStore`. */
export function environmentActions(set: SetState, get: GetState): EnvironmentActions {
  const setWorkspace = (workspace: Workspace) => set({ workspace })
  const collection = (id: string) => get().workspace.collections.find((c) => c.id === id)
  /** "global environments" or the collection's name in quotes; null for an unknown scope. */
  const scopeLabel = (scope: EnvironmentScope) => {
    if (scope === 'global') return 'global environments'
    const c = collection(scope)
    return c ? `“${c.name}”` : null
  }

  return {
    addEnvironment: (name) => {
      const env = newEnvironment(name ?? 'New Environment', get().workspace.environments.length)
      set((s) => ({ workspace: { ...s.workspace, environments: [...s.workspace.environments, env] } }))
      return env.id
    },
    updateEnvironment: (id, patch) => {
      const { workspace } = get()
      if (!workspace.environments.some((e) => e.id === id)) return
      setWorkspace({ ...workspace, environments: workspace.environments.map((e) => (e.id === id ? { ...e, ...patch, id } : e)) })
    },
    duplicateEnvironment: (id) => {
      const { workspace } = get()
      const env = workspace.environments.find((e) => e.id === id)
      if (!env) return
      setWorkspace({ ...workspace, environments: [...workspace.environments, { ...deepCopy(env), id: newId(), name: `${env.name} Copy` }] })
    },

    moveEnvironment: (id, to) => {
      const { workspace } = get()
      const found = locate(workspace, id)
      const target = scopeLabel(to)
      if (!found || target === null || found.scope === to) return
      let wasActive = false
      let ws = editScope(workspace, found.scope, (envs, active) => {
        wasActive = active === id
        return { envs: envs.filter((e) => e.id !== id), active: wasActive ? null : active }
      })
      ws = editScope(ws, to, (envs, active) => ({
        envs: [...envs, found.env],
        active: wasActive && !names(envs, active) ? id : active,
      }))
      setWorkspace(ws)
      get().notify(`Moved “${found.env.name}” to ${target}`)
    },

    createEnvironment: (scope) => {
      const { workspace } = get()
      const c = scope === 'global' ? null : collection(scope)
      if (c === undefined) return
      const envs = c ? c.environments : workspace.environments
      const env = newEnvironment('New Environment', envs?.length ?? 0)
      set({
        workspace: editScope(workspace, scope, (list) => ({ envs: [...list, env], active: env.id })),
        modal: scope === 'global' ? { kind: 'environments', envId: env.id } : { kind: 'container', id: scope, section: 'environments' },
      })
    },

    copyEnvironment: (id, to) => {
      const { workspace } = get()
      const found = locate(workspace, id)
      const target = scopeLabel(to)
      if (!found || target === null) return
      const { importedFrom: _origin, ...rest } = deepCopy(found.env)
      const copy: Environment = {
        ...rest,
        id: newId(),
        name: found.scope === to ? `${found.env.name} Copy` : found.env.name,
        variables: rest.variables.map((v) => ({ ...v, id: newId() })),
      }
      setWorkspace(editScope(workspace, to, (envs, active) => ({ envs: [...envs, copy], active })))
      get().notify(`Copied “${found.env.name}” to ${target}`)
    },

    deleteEnvironment: (id) => {
      const { workspace } = get()
      if (!workspace.environments.some((e) => e.id === id)) return
      setWorkspace({
        ...workspace,
        environments: workspace.environments.filter((e) => e.id !== id),
        activeEnvironmentId: workspace.activeEnvironmentId === id ? null : workspace.activeEnvironmentId,
      })
    },
    setActiveEnvironment: (activeEnvironmentId) => set((s) => ({ workspace: { ...s.workspace, activeEnvironmentId } })),
    setGlobals: (globals) => set((s) => ({ workspace: { ...s.workspace, globals } })),
  }
}
