// The schemas of GraphQL endpoints, obtained by introspection and kept by endpoint in the window's
// store for as long as the program runs. The GraphQL toolkit loads on first use.
import type { GraphQLSchema } from 'graphql'
import type { HttpResponse, SendRequest } from '../api/wire'
import { errorText } from '../model/errors'
import { newId } from '../model/ids'
import type { Request, Tab, Workspace } from '../model/records'
import type { Settings } from '../model/settings'
import { prepareRequest, toSendRequest } from '../send/prepare'

/** What is known of one endpoint's schema. */
export interface SchemaEntry {
  status: 'loading' | 'ready' | 'error'
  schema?: GraphQLSchema
  /** Type names that do not begin with "__". */
  types?: number
  /** ms since the epoch. */
  fetchedAt?: number
  /** With status "error". */
  error?: string
}

/** Where a window keeps the schemas: the store's `graphqlSchemas` (by endpoint key, `schemaKey`),
 * and the endpoint keys whose introspection is running. */
export interface SchemaCache {
  /** Replaces the entry of `key` with what `fn` makes of it. */
  update: (key: string, fn: (old: SchemaEntry | undefined) => SchemaEntry) => void
  inFlight: Set<string>
}

/** What preparing and sending an introspection needs besides the tab. */
export interface SchemaEnv {
  workspace: Workspace
  settings: Settings
  appVersion: string | null
  /** Sends a request as it is: no scripts, no token renewal, no console entry. */
  send: (request: SendRequest) => Promise<HttpResponse>
}

/** The tab's draft as an introspection request: POST with the standard introspection query. */
function introspectionDraft(draft: Request, query: string): Request {
  return { ...draft, method: 'POST', body: { ...draft.body, mode: 'graphql', graphql: { query, variables: '' } } }
}

/**
 * The endpoint of a tab: the URL of its draft as it would be sent, cut at the first "?" and then
 * at the first "#"; null when that is blank or the draft cannot be prepared. The GraphQL variables
 * do not take part: they never change the URL, and half-typed ones must not lose the schema.
 */
export async function schemaKey(tab: Tab, env: Pick<SchemaEnv, 'workspace' | 'settings' | 'appVersion'>): Promise<string | null> {
  const draft: Request = { ...tab.draft, body: { ...tab.draft.body, graphql: { ...tab.draft.body.graphql, variables: '' } } }
  let prepared
  try {
    prepared = await prepareRequest(draft, env.workspace, env.settings, tab.requestId, tab.collectionId, env.appVersion)
  } catch {
    return null
  }
  if (!prepared.ok) return null
  const key = prepared.request.url.split('?')[0].split('#')[0]
  return key.trim() === '' ? null : key
}

/** The schema in an introspection reply; throws with the text the bar shows. */
export async function schemaFromReply(response: HttpResponse): Promise<GraphQLSchema> {
  const { buildClientSchema } = await import('graphql')
  const status = response.status
  if (response.bodyText === null) throw new Error(`HTTP ${status}: not a text response`)
  let reply: unknown
  try {
    reply = JSON.parse(response.bodyText)
  } catch {
    throw new Error(`HTTP ${status}: response is not JSON`)
  }
  const { data, errors } = (reply !== null && typeof reply === 'object' ? reply : {}) as { data?: unknown; errors?: unknown }
  if (data === null || typeof data !== 'object' || !('__schema' in data) || !data.__schema) {
    if (Array.isArray(errors) && errors.length > 0) {
      const messages = errors.map((e) => String((e as { message?: unknown } | null)?.message ?? ''))
      throw new Error(`Introspection failed: ${messages.join('; ')}`)
    }
    throw new Error(`HTTP ${status}: no schema in response`)
  }
  return buildClientSchema(data as Parameters<typeof buildClientSchema>[0])
}

/**
 * Loads or reloads the schema of the tab's endpoint; resolves when done and never rejects: a
 * failure goes into the entry, which keeps the schema it held. Does nothing without a key, or
 * while the key's introspection is already running.
 */
export async function loadSchema(tab: Tab, env: SchemaEnv, cache: SchemaCache): Promise<void> {
  const key = await schemaKey(tab, env)
  if (key === null || cache.inFlight.has(key)) return
  cache.inFlight.add(key)
  try {
    cache.update(key, (old) => ({ ...old, status: 'loading' }))
    try {
      const { getIntrospectionQuery } = await import('graphql')
      const query = getIntrospectionQuery({ descriptions: true, inputValueDeprecation: true })
      const draft = introspectionDraft(tab.draft, query)
      const prepared = await prepareRequest(draft, env.workspace, env.settings, tab.requestId, tab.collectionId, env.appVersion)
      if (!prepared.ok) throw new Error(prepared.error)
      const response = await env.send(toSendRequest(`introspect-${newId()}`, prepared.request, env.settings))
      const schema = await schemaFromReply(response)
      const types = Object.keys(schema.getTypeMap()).filter((name) => !name.startsWith('__')).length
      cache.update(key, () => ({ status: 'ready', schema, types, fetchedAt: Date.now() }))
    } catch (e) {
      // The previous schema, its type count and time stay usable beside the error.
      cache.update(key, (old) => ({ ...old, status: 'error', error: errorText(e) }))
    }
  } finally {
    cache.inFlight.delete(key)
  }
}
