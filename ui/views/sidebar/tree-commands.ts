// The tree menu's commands that go beyond one store action: exporting a collection to a file,
// copying a saved request as a cURL command, and deleting after asking.
import { errorText } from '../../model/errors'
import type { LeftOut } from '../../interchange/har-curl'
import type { Collection, TreeNode } from '../../model/records'
import { countRequests, findRequest } from '../../model/tree'
import { buildVariableMap } from '../../model/variables'
import { prepareRequest } from '../../send/prepare'
import type { AppStore } from '../../store/state'
import { deleteQuestion, exportFileName } from './rules'
import type { SidebarHost } from './sidebar-host'

/** An export format's row as the menu shows it. */
export interface ExportFormatRow {
  id: string
  label: string
  ext: string
}

/** The export formats, loaded with the interchange code on first use. */
export const loadExportFormats = (): Promise<readonly ExportFormatRow[]> =>
  import('../../interchange/own-format').then((m) => m.exportFormats)

/** The text of a collection in a format, by that format's writer, and the warning that names
 * what the format does not keep of it (null when it keeps everything). */
async function exportText(collection: Collection, formatId: string, s: AppStore): Promise<{ text: string; warning: string | null }> {
  const version = s.appInfo?.version ?? ''
  const activeGlobal = s.workspace.environments.find((e) => e.id === s.workspace.activeEnvironmentId)
  // Header names are merged by the values a send would give their variables now.
  const vars = buildVariableMap(s.workspace, collection)
  const outside = {
    defaultHeaders: s.settings.defaultHeaders,
    globalVariables: [...s.workspace.globals, ...(activeGlobal?.variables ?? [])],
    environments: s.workspace.environments,
    vars,
  }
  switch (formatId) {
    case 'postman': {
      const { writePostmanCollection, postmanExportWarning, postmanOperationNames } = await import('../../interchange/postman')
      const operationNames = await postmanOperationNames(collection, vars)
      return { text: writePostmanCollection(collection, { vars, operationNames }), warning: postmanExportWarning(collection, outside) }
    }
    case 'insomnia': {
      const { writeInsomniaExport, insomniaExportWarning } = await import('../../interchange/insomnia')
      return { text: writeInsomniaExport(collection), warning: insomniaExportWarning(collection, outside) }
    }
    case 'har':
    case 'curl': {
      const { writeHar, writeCurlScript } = await import('../../interchange/har-curl')
      const { leftOutWarning } = await import('../../interchange/export-warnings')
      const leftOut: LeftOut[] = []
      const write = formatId === 'har' ? writeHar : writeCurlScript
      const text = await write(collection, s.workspace, s.settings, version, leftOut)
      return { text, warning: leftOutWarning(formatId === 'har' ? 'HAR' : 'cURL', leftOut) }
    }
    default: {
      const { exportWorkspaceJson } = await import('../../interchange/own-format')
      const workspace = { ...s.workspace, collections: [collection], environments: [], globals: [] }
      return { text: exportWorkspaceJson(workspace, [collection], false), warning: null }
    }
  }
}

/** Asks where to save, writes the collection there in the format and says so, naming what the
 * format does not keep in a warning notice after; a failure is an error notice and changes nothing.
 * Cancelling does nothing. */
export async function exportCollection(
  host: SidebarHost,
  getState: () => AppStore,
  collection: Collection,
  format: ExportFormatRow,
): Promise<void> {
  try {
    const path = await host.saveFile({ title: `Export as ${format.label}`, defaultPath: exportFileName(collection.name, format.ext) })
    if (!path) return
    const { text, warning } = await exportText(collection, format.id, getState())
    await host.writeTextFile(path, text)
    getState().notify(`Exported ${collection.name}`)
    // What the format could not hold is a reservation about a file that was written, not a failure.
    if (warning !== null) getState().notify(`Warning: ${warning}`, 'info')
  } catch (e) {
    getState().notify(errorText(e), 'error')
  }
}

/** The saved request (not an open tab's draft) prepared as for sending, as a cURL command on
 * the clipboard. */
export async function copyAsCurl(host: SidebarHost, getState: () => AppStore, requestId: string): Promise<void> {
  const s = getState()
  const found = findRequest(s.workspace.collections, requestId)
  if (!found) return
  // The copy starts inside the click; the command follows once it is made.
  const command = (async () => {
    const prepared = await prepareRequest(found.req, s.workspace, s.settings, requestId, found.collection.id, s.appInfo?.version ?? null)
    if (!prepared.ok) throw new Error(prepared.error)
    const { generateCode } = await import('../../interchange/codegen')
    return generateCode('curl', prepared.request)
  })()
  try {
    await host.copyText(command)
    getState().notify('Copied as cURL')
  } catch (e) {
    getState().notify(errorText(e), 'error')
  }
}

/** Deletes the node once the user confirms. */
export async function confirmDelete(host: SidebarHost, getState: () => AppStore, node: TreeNode): Promise<void> {
  const count = node.kind === 'request' ? 1 : countRequests(node.items)
  const ok = await host.confirm({ title: 'Delete', message: deleteQuestion(node, count), okLabel: 'Delete', cancelLabel: 'Cancel' })
  if (ok) getState().deleteNode(node.id)
}
