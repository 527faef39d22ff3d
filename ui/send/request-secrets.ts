// The secret values a request is sent with, for masking what is shared of it: the values of
// the secret variables it sees and the credentials of its effective authentication.
import type { Request, Workspace } from '../model/records'
import { buildVariableMap, resolveVariables, secretVariableValues } from '../model/variables'
import { oauth2Of } from './oauth2'
import { ancestorsOf, effectiveAuth } from './prepare'

/** Where a draft stands in the tree, as a tab places it. */
export interface PlacedDraft {
  draft: Request
  requestId: string | null
  collectionId: string | null
}

/** The resolved secret-variable values and auth credentials of the draft (a Basic user name is
 * not one), empty ones left out, in no particular order. */
export function requestSecrets({ draft, requestId, collectionId }: PlacedDraft, workspace: Workspace): string[] {
  const ancestors = ancestorsOf(workspace, requestId, collectionId)
  const collection = ancestors[0]?.kind === 'collection' ? ancestors[0] : null
  const vars = buildVariableMap(workspace, collection)
  const resolve = (text: string) => resolveVariables(text, vars)
  const values = secretVariableValues(workspace, collection, vars)
  const { auth } = effectiveAuth(draft, ancestors)
  switch (auth.type) {
    case 'basic':
      values.push(resolve(auth.password))
      break
    case 'bearer':
      values.push(resolve(auth.token))
      break
    case 'apikey':
      values.push(resolve(auth.value))
      break
    case 'oauth2': {
      const c = oauth2Of(auth)
      values.push(resolve(c.accessToken), resolve(c.refreshToken), resolve(c.clientSecret), resolve(c.password))
      break
    }
  }
  return values.filter((v) => v.trim() !== '')
}
