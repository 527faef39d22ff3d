// Sends that are not a tab's send (a GraphQL endpoint's introspection): straight to the native
// send, with none of the send pipeline's scripts, token renewal, console entry or history. Their
// trace events name no console entry and are dropped.
import type { Api } from '../../api'
import type { PlainSendActions } from '../state'

/** The plain send action of the store made by `createAppStore`. */
export function plainSendActions(api: Api): PlainSendActions {
  return { sendPlain: (request) => api.send(request) }
}
