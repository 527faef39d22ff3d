// A collection run with no window around it, as the peer test against newman and the run
// benchmarks drive it: no console, no stored tokens, the default settings.
import type { StoreApi } from 'zustand/vanilla'
import type { Workspace } from '../model/records'
import { defaultSettings } from '../model/settings'
import { createRunStore, type RunState } from '../run/run'
import { writeBackChanges } from '../scripts/write-back'
import type { PipelineDeps } from '../send/send-pipeline'

/** A run store over `workspace`, and the workspace as it stands. With `keepChanges`, the variable
 * changes a run keeps are written back into it, as the window's store does; without, they are
 * dropped. */
export function createHeadlessRunStore(options: { workspace: Workspace; deps: PipelineDeps; appVersion: string; keepChanges?: boolean }): {
  store: StoreApi<RunState>
  workspace: () => Workspace
} {
  let workspace = options.workspace
  const store = createRunStore({
    getWorkspace: () => workspace,
    applyScriptChanges: (cid, changes) => {
      if (options.keepChanges) workspace = writeBackChanges(workspace, cid, changes)
    },
    storeToken: () => {},
    getSettings: defaultSettings,
    appVersion: () => options.appVersion,
    pushConsoleEntry: () => {},
    finishConsoleEntry: () => {},
    addScriptEvents: () => {},
    deps: options.deps,
  })
  return { store, workspace: () => workspace }
}
