// The store actions of the import, GitHub and code dialogs that reach beyond the page: files the
// user picks and the system's web browser. The linked services' conversations are in linked/.
import type { Api } from '../../api'
import { errorText } from '../../model/errors'
import type { GetState, LinkedActions, StoreHost } from '../state'

/** The file and web-page actions of the store made by `createAppStore`. */
export function linkedActions(get: GetState, api: Api, host: StoreHost): LinkedActions {
  return {
    chooseImportFile: async () =>
      host.openFile ? host.openFile({ filters: [{ name: 'JSON or text', extensions: ['json', 'txt', 'sh', 'curl'] }] }) : null,
    readFileBase64: (path) => api.readFileBase64(path),
    saveTextFile: async (defaultPath, text) => {
      try {
        if (!host.chooseSavePath) throw new Error('This window cannot save files')
        const path = await host.chooseSavePath({ defaultPath })
        if (!path) return false
        await api.writeFile(path, { text: typeof text === 'string' ? text : await text() })
        return true
      } catch (e) {
        get().notify(errorText(e), 'error')
        return null
      }
    },
    openWebPage: (url) => {
      host.openUrl?.(url).catch((e) => get().notify(errorText(e), 'error'))
    },
  }
}
