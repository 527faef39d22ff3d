// The store actions of the response viewer that reach beyond the page: saving a body to a file,
// and asking whether a proxy password is held.
import type { Api } from '../../api'
import { errorText } from '../../model/errors'
import { proxyPasswordAsk } from '../../model/proxy-url'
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
    proxyWantsPassword: async (end) => {
      const asked = proxyPasswordAsk(get().settings, end)
      if (asked === null) return null
      const held = await api.proxyPasswordStatus().catch(() => null)
      return held === null ? asked : null
    },
  }
}
