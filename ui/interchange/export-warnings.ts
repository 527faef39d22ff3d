// What an export to another format cannot hold, named in one warning by kind and by the places
// that held it: "Not kept by the Postman export (environments): Stage; Prod; (OAuth 2.0 tokens):
// the collection; Users / Log in".
import type { Auth, Collection, Environment, Item, KeyValRow, Request, Variable } from '../model/records'
import type { VariableMap } from '../model/variables'
import { oauth2Of } from '../send/oauth2'
import { placesByKind } from './import-warnings'

/** A kind of thing some export format cannot hold. */
export type ExportLoss =
  | 'environments'
  | 'oauth2Tokens'
  | 'oauth2TokenReferences'
  | 'oauth2TokensSent'
  | 'secretFlags'
  | 'disabledVariables'
  | 'variableDescriptions'
  | 'parameterDescriptions'
  | 'parameterDescriptionsCounted'
  | 'partContentTypes'
  | 'graphqlVariablesNotJson'
  | 'graphqlByGet'
  | 'examples'
  | 'collectionScripts'
  | 'mcpServers'
  | 'mcpServersAsRequests'
  | 'defaultHeaders'
  | 'globalVariables'
  | 'headerNamesByEnvironment'
  | 'queryKeysByEnvironment'
  | 'secretValuesInClear'

const labels: Record<ExportLoss, string> = {
  environments: 'environments',
  oauth2Tokens: 'OAuth 2.0 tokens',
  oauth2TokenReferences: 'OAuth 2.0 tokens',
  oauth2TokensSent: 'OAuth 2.0 tokens',
  secretFlags: 'secret flags',
  disabledVariables: 'disabled variables',
  variableDescriptions: 'variable descriptions',
  parameterDescriptions: 'parameter descriptions',
  parameterDescriptionsCounted: 'parameter descriptions',
  partContentTypes: 'content types of multipart parts',
  graphqlVariablesNotJson: 'GraphQL variables that are not JSON',
  graphqlByGet: 'GraphQL by GET, which Postman sends as a body, not in the URL',
  examples: 'examples',
  collectionScripts: 'scripts',
  mcpServers: 'MCP servers',
  mcpServersAsRequests: 'MCP servers, written as plain requests',
  defaultHeaders: 'default headers of the settings',
  globalVariables: 'variables of the global environment and globals',
  headerNamesByEnvironment: 'header names merged by the active environments\' values, which the file or another environment sets otherwise',
  queryKeysByEnvironment: 'API keys in the query placed by the active environments\' values, which the file or another environment sets otherwise',
  secretValuesInClear: 'values of secret variables',
}

/** What a send adds to a collection's requests from outside the collection. */
export interface FromOutside {
  /** The settings' default headers. */
  defaultHeaders?: readonly KeyValRow[]
  /** The variables of the active global environment and the globals. */
  globalVariables?: readonly Variable[]
  /** The global environments, active or not. */
  environments?: readonly Environment[]
  /** The variables a send of the collection's requests uses now. */
  vars?: VariableMap
}

// A variable reference: "{{", a name, "}}".
const reference = /\{\{\s*([^{}]+?)\s*\}\}/g

/** The names the collection's requests refer to in what they send (URL, parameters, headers,
 * body, auth); names, descriptions, scripts and examples aside. */
function namesReferred(items: readonly Item[], names = new Set<string>()): Set<string> {
  for (const item of items) {
    if (item.kind === 'folder') namesReferred(item.items, names)
    else {
      const { url, params, headers, body, auth } = item
      for (const m of JSON.stringify([url, params, headers, body, auth]).matchAll(reference)) names.add(m[1])
    }
  }
  return names
}

const isReference = (text: string) => /^\s*\{\{[^{}]+\}\}\s*$/.test(text)

/** Whether the auth holds an OAuth 2.0 token that is a value (or, with `references`, one that is
 * only a variable reference). */
function holdsToken(auth: Auth | undefined, references: boolean): boolean {
  if (auth?.type !== 'oauth2') return false
  const { accessToken, refreshToken } = oauth2Of(auth)
  return [accessToken, refreshToken].some((t) => t.trim() !== '' && isReference(t) === references)
}

const isBlank = (text: string | undefined) => (text ?? '').trim() === ''

const hasParameterDescriptions = (r: Request) => r.params.some((p: KeyValRow) => !isBlank(p.description))

function graphqlVariablesNotJson(request: Request): boolean {
  if (request.body.mode !== 'graphql' || isBlank(request.body.graphql.variables)) return false
  try {
    JSON.parse(request.body.graphql.variables)
    return false
  } catch {
    return true
  }
}

/** What each kind finds in a request. */
const inRequest: Partial<Record<ExportLoss, (r: Request) => boolean>> = {
  oauth2Tokens: (r) => holdsToken(r.auth, false),
  oauth2TokenReferences: (r) => holdsToken(r.auth, true),
  parameterDescriptions: hasParameterDescriptions,
  partContentTypes: (r) => r.body.mode === 'multipart' && r.body.multipart.some((p) => !isBlank(p.contentType)),
  graphqlVariablesNotJson,
  graphqlByGet: (r) => r.body.mode === 'graphql' && r.method.toUpperCase() === 'GET',
  examples: (r) => (r.examples ?? []).length > 0,
}

/** What each kind finds in a list of variables. */
const inVariables: Partial<Record<ExportLoss, (v: Variable) => boolean>> = {
  secretFlags: (v) => v.secret === true,
  disabledVariables: (v) => !v.enabled && v.key.trim() !== '',
  variableDescriptions: (v) => !isBlank(v.description),
}

/**
 * One warning naming, by kind, the places of the collection that hold what the export cannot
 * (the kinds `lost`), led by "Not kept by the {format} export"; null when there is none.
 * Places are "the collection", "the collection variables", "the environment {name}" and the
 * paths of folders and requests ("Users / Log in"); with "parameterDescriptionsCounted", the
 * requests whose parameters have descriptions are counted ("2 requests"), not named, for an export
 * whose requests send the same without them. What a send adds from outside the collection,
 * the settings' default headers and the global variables its requests refer to (that it does not
 * define itself), is named by name. `more` adds places the format's writer found itself.
 * With the kind "secretValuesInClear", a second sentence names the collection variables marked
 * secret whose values the file holds as they are: "Written in clear in the file (values of
 * secret variables): token".
 */
export function exportWarning(
  format: string,
  collection: Collection,
  lost: readonly ExportLoss[],
  outside: FromOutside = {},
  more: ReadonlyArray<[ExportLoss, string]> = [],
): string | null {
  const places = placesByKind()
  const has = (kind: ExportLoss) => lost.includes(kind)
  const add = (kind: ExportLoss, where: string) => places.add(labels[kind], where)

  if (has('collectionScripts') && (!isBlank(collection.scripts?.pre) || !isBlank(collection.scripts?.post))) add('collectionScripts', 'the collection')
  for (const kind of ['oauth2Tokens', 'oauth2TokenReferences'] as const)
    if (has(kind) && holdsToken(collection.auth, kind === 'oauth2TokenReferences')) add(kind, 'the collection')
  const variableLists: Array<[string, Variable[]]> = [['the collection variables', collection.variables]]
  for (const environment of collection.environments ?? []) {
    if (has('environments')) add('environments', environment.name)
    else variableLists.push([`the environment ${environment.name}`, environment.variables])
  }
  for (const [where, variables] of variableLists)
    for (const [kind, test] of Object.entries(inVariables) as Array<[ExportLoss, (v: Variable) => boolean]>)
      if (has(kind) && variables.some(test)) add(kind, where)

  let described = 0
  const walk = (items: readonly Item[], folders: string[]) => {
    for (const item of items) {
      const path = [...folders, item.name]
      const where = path.join(' / ')
      if (item.kind === 'folder') {
        for (const kind of ['oauth2Tokens', 'oauth2TokenReferences'] as const)
          if (has(kind) && holdsToken(item.auth, kind === 'oauth2TokenReferences')) add(kind, where)
        walk(item.items, path)
      } else if (item.protocol === 'mcp') {
        if (has('mcpServers')) add('mcpServers', where)
        if (has('mcpServersAsRequests')) add('mcpServersAsRequests', where)
      } else {
        for (const [kind, test] of Object.entries(inRequest) as Array<[ExportLoss, (r: Request) => boolean]>)
          if (has(kind) && test(item)) add(kind, where)
        if (has('parameterDescriptionsCounted') && hasParameterDescriptions(item)) described += 1
      }
    }
  }
  walk(collection.items, [])
  if (described > 0) add('parameterDescriptionsCounted', described === 1 ? '1 request' : `${described} requests`)
  if (has('defaultHeaders'))
    for (const row of outside.defaultHeaders ?? []) if (row.enabled && row.key.trim() !== '') add('defaultHeaders', row.key.trim())
  if (has('globalVariables')) {
    // Those the collection does not define itself: the export then sends the reference as written.
    const ownVariables = [...collection.variables, ...(collection.environments ?? []).flatMap((e) => e.variables)]
    const own = new Set(ownVariables.filter((v) => v.enabled).map((v) => v.key.trim()))
    const global = new Set((outside.globalVariables ?? []).filter((v) => v.enabled).map((v) => v.key.trim()))
    for (const name of namesReferred(collection.items)) if (global.has(name) && !own.has(name)) add('globalVariables', name)
  }
  for (const [kind, where] of more) if (has(kind)) add(kind, where)
  const notKept = places.warning(`Not kept by the ${format} export`)
  const inClear = placesByKind()
  if (has('secretValuesInClear'))
    for (const v of collection.variables) if (v.secret === true && v.key.trim() !== '' && v.value !== '') inClear.add(labels.secretValuesInClear, v.key.trim())
  const clear = inClear.warning('Written in clear in the file')
  return notKept !== null && clear !== null ? `${notKept}. ${clear}` : (notKept ?? clear)
}

/** One warning naming the requests an export left out, by the reason each was left out, led by
 * "Not kept by the {format} export"; null when none was. */
export function leftOutWarning(format: string, leftOut: ReadonlyArray<{ path: string; reason: string }>): string | null {
  const places = placesByKind()
  for (const { path, reason } of leftOut) places.add(reason, path)
  return places.warning(`Not kept by the ${format} export`)
}
