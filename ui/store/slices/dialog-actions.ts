// The store actions the dialogs need: the shell's confirmation, the native cookie jar read and
// changed over its commands, and a workspace replaced whole.
import type { Api } from '../../api'
import { errorText } from '../../model/errors'
import type { DialogActions, GetState, SetState, StoreHost } from '../state'

/** The dialog actions of the store made by `createAppStore`. */
export function dialogActions(api: Api, host: StoreHost, set: SetState, get: GetState): DialogActions {
  return {
    replaceWorkspace: (workspace) => set({ workspace }),
    confirm: (o) => host.confirm(o).catch(() => false),
    listCookies: async () => {
      try {
        return await api.cookies()
      } catch (e) {
        get().notify(errorText(e), 'error')
        return null
      }
    },
    readCookieJar: () => api.cookies(),
    removeCookie: async (c) => {
      try {
        await api.removeCookie(c)
        return true
      } catch (e) {
        get().notify(errorText(e), 'error')
        return false
      }
    },
    clearCookies: async () => {
      try {
        await api.clearCookies()
        return true
      } catch (e) {
        get().notify(errorText(e), 'error')
        return false
      }
    },
  }
}
