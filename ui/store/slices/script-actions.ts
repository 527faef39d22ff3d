// The store action that writes what a script phase changed into the workspace.
import { environmentChangesDropped, hasChanges, writeBackChanges } from '../../scripts/write-back'
import type { GetState, ScriptActions, SetState } from '../state'

/** The script actions of the store made by `createAppStore`. */
export function scriptActions(set: SetState, get: GetState): ScriptActions {
  return {
    applyScriptChanges: (collectionId, changes) => {
      if (!hasChanges(changes)) return
      if (environmentChangesDropped(get().workspace, collectionId, changes))
        get().notify('No environment is active, so the change was not saved.', 'info')
      // Against the workspace of this moment: of two phases changing one variable, the later wins.
      set((s) => ({ workspace: writeBackChanges(s.workspace, collectionId, changes) }))
    },
  }
}
