// The workspace's records. Their keys are the stored format of the "workspace", "session" and
// "history" stores and of the own export: never rename one.

/** A row of params, headers, form fields and variables. Takes part in a request only when it
 * is enabled and its key is not blank after trimming. */
export interface KeyValRow {
  id: string
  key: string
  value: string
  enabled: boolean
  description?: string
}

/** A row of a variables list; `secret` values are masked in editors and the console. */
export interface Variable extends KeyValRow {
  secret?: boolean
}

/** A part of a multipart body; for kind "file" the value is a file path. */
export interface MultipartRow {
  id: string
  key: string
  value: string
  enabled: boolean
  kind: 'text' | 'file'
  /** The part's content type, when not empty. */
  contentType?: string
}

/** How a request authenticates; "inherit" takes the nearest container's. */
export type AuthType = 'inherit' | 'none' | 'basic' | 'bearer' | 'apikey' | 'oauth2'

/** Where and how an OAuth 2.0 access token is obtained, and the tokens obtained. Stored records
 * may lack keys; those read as their defaults. */
export interface OAuth2Config {
  grant: string
  authUrl: string
  tokenUrl: string
  clientId: string
  clientSecret: string
  scope: string
  audience: string
  redirectUri: string
  state: string
  pkce: boolean
  pkceMethod: string
  clientAuth: string
  username: string
  password: string
  addTo: string
  headerPrefix: string
  autoRefresh: boolean
  accessToken: string
  refreshToken: string
  tokenType: string
  /** ms since the epoch; 0 = no known expiry. */
  expiresAt: number
  /** ms since the epoch when the token was requested. */
  obtainedAt: number
}

/** The five keys a token operation produces. */
export type TokenSet = Pick<OAuth2Config, 'accessToken' | 'refreshToken' | 'tokenType' | 'expiresAt' | 'obtainedAt'>

/** Authentication of a request or container; "inherit" takes the nearest container's. */
export interface Auth {
  type: AuthType
  username: string
  password: string
  token: string
  /** Text before a bearer token; blank for none. */
  prefix: string
  key: string
  value: string
  addTo: 'header' | 'query'
  oauth2?: Partial<OAuth2Config>
}

/** Which of a body's fields is sent. */
export type BodyMode = 'none' | 'json' | 'text' | 'xml' | 'html' | 'form' | 'multipart' | 'graphql' | 'binary'

/** A request body. Every key stays whatever the mode, so switching modes loses nothing. */
export interface Body {
  mode: BodyMode
  /** The text of the modes json, text, xml and html. */
  raw: string
  form: KeyValRow[]
  multipart: MultipartRow[]
  graphql: { query: string; variables: string; operationName?: string }
  binaryPath: string
}

/** Script texts; a missing key reads as empty. */
export interface Scripts {
  pre?: string
  post?: string
}

/** A saved response. */
export interface Example {
  id: string
  name: string
  status: number
  statusText: string
  headers: Array<[string, string]>
  /** The response text; empty for a body that arrived as base64. */
  body: string
  contentType: string
  /** ms since the epoch. */
  savedAt: number
  /** The request as sent; absent for an example imported without its request. */
  request?: { method: string; url: string; headers: Array<[string, string]>; body: string }
  /** The cookies the jar attached to the send (every hop), name and value: what the request
   * carried, which the jar may since have replaced. Absent for an example saved without that
   * record (imported, or saved by an older build). */
  sentCookies?: Array<[string, string]>
}

/** Where an imported record came from. */
export interface ImportedFrom {
  source: 'postman' | 'insomnia'
  id: string
  /** ms since the epoch of the import. */
  at: number
}

/** How an MCP entry reaches its server. */
export interface McpServerSettings {
  transport: 'http' | 'sse' | 'stdio'
  /** The command line of a stdio server. */
  command: string
  env: Variable[]
  /** Working directory; empty for the default. */
  cwd: string
}

/** How Postman is told to send a request (its `protocolProfileBehavior`: body pruning, URL
 * encoding, redirects...), kept as an imported file gave it so that a Postman export says the
 * same again. The program's own send does not read it. */
export type PostmanBehavior = Record<string, unknown>

/** A request, or an MCP server entry (`protocol` "mcp"). */
export interface Request {
  id: string
  kind: 'request'
  name: string
  method: string
  url: string
  params: KeyValRow[]
  headers: KeyValRow[]
  body: Body
  auth: Auth
  description: string
  scripts?: Scripts
  examples?: Example[]
  protocol?: 'mcp'
  mcp?: McpServerSettings
  postmanBehavior?: PostmanBehavior
}

/** A folder of the tree: no variables and no environments of its own. */
export interface Folder {
  id: string
  kind: 'folder'
  name: string
  description: string
  auth: Auth
  headers: KeyValRow[]
  items: Item[]
  scripts?: Scripts
  postmanBehavior?: PostmanBehavior
}

/** A global environment, or a collection's own. */
export interface Environment {
  id: string
  name: string
  color: string
  variables: Variable[]
  importedFrom?: ImportedFrom
}

/** A top-level node of the tree, with its variables and, optionally, its own environments. */
export interface Collection {
  id: string
  kind: 'collection'
  name: string
  description: string
  variables: Variable[]
  auth: Auth
  headers: KeyValRow[]
  items: Item[]
  scripts?: Scripts
  environments?: Environment[]
  activeEnvironmentId?: string | null
  importedFrom?: ImportedFrom
  postmanBehavior?: PostmanBehavior
}

/** What a collection or folder holds. */
export type Item = Folder | Request
/** Any node of the tree. */
export type TreeNode = Collection | Item
/** A node that holds items. */
export type Container = Collection | Folder

/** The content of the "workspace" store. */
export interface Workspace {
  version: number
  /** In sidebar order. */
  collections: Collection[]
  /** The global environments. */
  environments: Environment[]
  globals: Variable[]
  activeEnvironmentId: string | null
}

/** An open editor tab; the "session" store keeps them. */
export interface Tab {
  id: string
  /** The saved request shown, or null for a scratch tab. */
  requestId: string | null
  collectionId: string | null
  /** The request being edited. */
  draft: Request
  /** The draft has changes that are not saved. */
  dirty: boolean
  /** The draft changed since the tab was opened or last saved explicitly, also when the change
   * was saved automatically. */
  edited?: boolean
}

/** One send in the "history" store (newest first). */
export interface HistoryEntry {
  id: string
  /** ms since the epoch when the send started. */
  at: number
  /** The draft as it was when the send started. */
  request: Request
  collectionId: string | null
  status?: number
  timeMs?: number
  size?: number
  error?: string
}
