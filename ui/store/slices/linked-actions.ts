// The store actions of the import, GitHub and code dialogs that reach beyond the page: files the
// user picks, the linked services' native commands, and the system's web browser. Keys and
// tokens only pass through as call arguments; nothing here keeps them.
import type { Api } from '../../api'
import { errorText } from '../../model/errors'
import type { GetState, LinkedActions, StoreHost } from '../state'

/** The linked-service actions of the store made by `createAppStore`. */
export function linkedActions(get: GetState, api: Api, host: StoreHost): LinkedActions {
  const verifyTls = () => get().settings.verifyTls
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
    postmanKeyStatus: () => api.postmanKeyStatus().catch(() => null),
    postmanKeySave: async (key) => {
      await api.postmanKeySave(key)
    },
    postmanKeyDelete: () => api.postmanKeyDelete().then(() => undefined, () => undefined),
    postmanGet: (path, key) => api.postmanGet(path, key, verifyTls()),
    githubTokenStatus: () => api.githubTokenStatus().catch(() => null),
    githubTokenSave: async (token) => {
      await api.githubTokenSave(token)
    },
    githubTokenDelete: () => api.githubTokenDelete().then(() => undefined, () => undefined),
    githubRequest: (method, path, body, token) => api.githubRequest(method, path, body, token, verifyTls()),
    insomniaLocal: () => api.insomniaLocal(),
  }
}
