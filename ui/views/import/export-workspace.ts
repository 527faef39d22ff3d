// The "export" action: the whole workspace in the own export format, to a file the user picks.
import type { AppStore } from '../../store/state'

/** Asks where to save "zembra-workspace.json" and writes every collection, global environment
 * and the globals there; cancelling does nothing, a failure is an error notice. */
export async function exportWorkspace(getState: () => AppStore): Promise<void> {
  const written = await getState().saveTextFile('zembra-workspace.json', async () => {
    const { exportWorkspaceJson } = await import('../../interchange/own-format')
    return exportWorkspaceJson(getState().workspace)
  })
  if (written) getState().notify('Workspace exported')
}
