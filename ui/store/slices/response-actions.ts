// The store actions of the response viewer that reach beyond the page: saving a body to a file,
// and asking whether a proxy password is held.
import type { Api } from '../../api'
import { errorText } from '../../model/errors'
import { proxyUserName, splitProxyPassword } from '../../model/proxy-url'
import type { GetState, ResponseActions, StoreHost } from '../state'

/** The response actions of the store made by `createAppStore`. */
export function responseActions(get: GetState, api: Pick<Api, 'writeFile' | 'proxyPasswordStatus'>, host: StoreHost): ResponseActions {
  return {
    saveResponseBody: async (body, fileName) => {
      try {
        if (!host.chooseSavePath) throw new Error('This window cannot save files')
        const path = await host.chooseSavePath({ title: 'Save response body', defaultPath: fileName })
        if (!path) return
        await api.writeFile(path, body.bodyBase64 !== null ? { base64: body.bodyBase64 } : { text: body.bodyText ?? '' })
        get().notify('Saved response')
      } catch (e) {
        get().notify(errorText(e), 'error')
      }
    },
    proxyWantsPassword: async (status, viaProxy) => {
      const { proxyEnabled, proxyUrl } = get().settings
      // The engine says whether the send went through the proxy: a host in the bypass list
      // reached directly owes the proxy nothing.
      if (viaProxy === false) return false
      if (!proxyEnabled || proxyUrl.trim() === '' || splitProxyPassword(proxyUrl).password !== null) return false
      // A proxy whose URL names a user gets that name without a password, and may answer with
      // any code (401, 403, or its own error page), not only by asking (407).
      if (status !== 407 && proxyUserName(proxyUrl) === null) return false
      const held = await api.proxyPasswordStatus().catch(() => null)
      return held === null
    },
  }
}
