// What the request, body and auth editors need of the desktop: a file from the open-file dialog,
// and OAuth 2.0 tokens over the native send and sign-in window.
import type { Api } from '../../api'
import type { OAuth2Config, TokenSet } from '../../model/records'
import type { VariableMap } from '../../model/variables'
import { getNewToken, refreshAccessToken } from '../../send/oauth2'
import type { EditorActions, GetState, SetState, StoreHost } from '../state'

/** The editor actions of the store made by `createAppStore`. */
export function editorActions(_set: SetState, get: GetState, api: Api, host: StoreHost): EditorActions {
  const roads = { send: api.send, authorize: api.oauthAuthorize }
  return {
    chooseFile: async (title) => (host.openFile ? host.openFile(title === undefined ? {} : { title }) : null),
    fetchOAuthToken: (action: 'get' | 'refresh', config: OAuth2Config, vars: VariableMap): Promise<TokenSet> =>
      action === 'get' ? getNewToken(config, vars, get().settings, roads) : refreshAccessToken(config, vars, get().settings, roads),
  }
}
