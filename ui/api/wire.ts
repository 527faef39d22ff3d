// Every record that crosses between the page and the native commands: what the commands take
// and what they answer, and what the "request-trace" and "mcp-traffic" events carry. Keys are the wire's keys.

/** What a failed command's kind is: the page branches on it, never on the text. */
export type { FailureKind } from './failure'

/** Any JSON value. */
export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue }

/** A JSON object. */
export type JsonObject = { [key: string]: JsonValue }

/** What `app_info` answers. */
export interface AppInfo {
  name: string
  version: string
  build: string
  commitDate: string
  target: string
  shellVersion: string
  copyright: string
  dataDir: string
  /** Sentences for the user about what the native side met at start (a damaged file copied
   * aside, say); empty when none. Absent from an older native side. */
  notices?: string[]
}

/** The names of the four stores. */
export type StoreName = 'workspace' | 'history' | 'settings' | 'session'

/** A cookie as `cookies_list` gives it. */
export interface CookieRecord {
  name: string
  value: string
  domain: string
  path: string
  secure: boolean
  httpOnly: boolean
  /** Unix time in seconds; null for a session cookie. */
  expires: number | null
}

/** A redirect followed during a send. */
export interface RedirectHop {
  status: number
  from: string
  to: string
}

/** The reply of a successful send. Header names are lower case. */
export interface HttpResponse {
  status: number
  /** The standard reason phrase of the code; empty when it has none. */
  statusText: string
  httpVersion: string
  /** The final URL, after redirects. */
  url: string
  headers: Array<[string, string]>
  /** The headers of the request as it was built. */
  requestHeaders: Array<[string, string]>
  /** Exactly one of `bodyText` and `bodyBase64` is a string. */
  bodyText: string | null
  bodyBase64: string | null
  contentType: string
  /** Body bytes kept. */
  size: number
  headersSize: number
  /** The body was cut at the size limit. */
  truncated: boolean
  /** Fractional milliseconds until the body was read. */
  timeMs: number
  /** Fractional milliseconds until the response headers arrived. */
  ttfbMs: number
  redirects: RedirectHop[]
  /** "address:port" of the server, or null when unknown. */
  remoteAddr: string | null
  /** The final request went through the proxy (false: no proxy, or its host was bypassed).
   * Answers kept from before it was recorded lack it. */
  viaProxy: boolean
  /** The cookies the jar attached to the send's requests (every hop), name and value, each
   * pair once: what the exchange carried, whatever its answer did to the jar. Answers kept
   * from before it was recorded lack it; an example keeps it when it was saved with it. */
  sentCookies?: Array<[string, string]>
}

/** A response whose long text body is still on its way to the page: `response.bodyText` is its
 * start only. */
export interface ArrivingResponse {
  response: HttpResponse
  /** The whole body's size in UTF-8 bytes (its length is at most that). */
  bodySize: number
}

/** One step of a send, as the "request-trace" event reports it. */
export interface TraceEvent {
  /** The send id. */
  id: string
  /** Fractional milliseconds since the send was registered. */
  tMs: number
  kind: string
  message: string
  /** Details of the step; null when it has none. */
  data: JsonObject | null
}

/** A request body as the native `send_request` command takes it. */
export type RequestBody =
  | { type: 'none' }
  | { type: 'text'; content: string }
  | { type: 'form'; fields: Array<[string, string]> }
  | { type: 'multipart'; parts: MultipartPart[] }
  | { type: 'file'; path: string }

/** One part of a multipart body; for a file part `value` is the file's path. */
export interface MultipartPart {
  name: string
  value: string
  isFile: boolean
  contentType: string | null
}

/** Client settings for one send. */
export interface SendOptions {
  /** 0 = no total time-out. */
  timeoutMs: number
  followRedirects: boolean
  maxRedirects: number
  verifyTls: boolean
  proxy: string | null
  noProxy: string | null
  useCookies: boolean
  /** 0 = no limit. */
  maxBodyBytes: number
  /** "http1", "http2" or "auto". */
  httpVersion: string
  /** Always null from the web UI: its User-Agent travels among the headers. */
  userAgent: string | null
}

/** The argument of `send_request`. */
export interface SendRequest {
  /** Fresh for every send; names its traces and its cancel. */
  id: string
  method: string
  url: string
  headers: Array<[string, string]>
  body: RequestBody
  options: SendOptions
}

/** The argument of `mcp_connect`. Lists of pairs are [name, value]. */
export interface ConnectConfig {
  /** Names the session in later calls and in its traffic events; the page uses the tab id. */
  sessionId: string
  /** "stdio" (a child process), "http" (Streamable HTTP) or "sse" (HTTP with server-sent events). */
  transport: 'stdio' | 'http' | 'sse'
  /** The server's URL (http, sse). */
  url: string | null
  /** Extra request headers (http, sse). */
  headers: Array<[string, string]>
  /** The program to start (stdio). */
  command: string | null
  args: string[]
  /** Environment entries added for the child (stdio). */
  env: Array<[string, string]>
  /** The child's working folder (stdio); null for the default. */
  cwd: string | null
  verifyTls: boolean
  proxy: string | null
  /** Milliseconds to wait for a reply; 0 means 60000. */
  timeoutMs: number
  /** The `version` of the client in the handshake. */
  clientVersion: string
}

/**
 * What `mcp_connect` answers: the `result` member of the server's reply to "initialize", as the
 * server sent it, or null when the reply had none. MCP servers answer an object with
 * `protocolVersion`, `capabilities` and `serverInfo`, but nothing checks that on the way.
 */
export type McpConnectResult = JsonValue

/** What an "mcp-traffic" event says: "out" and "in" carry a JSON-RPC message, the other kinds
 * a note ("info", "error", "stderr": a line of the server's error output or "(stdout) …",
 * "closed": "The server process exited" or "Disconnected"). */
export type McpTrafficDir = 'out' | 'in' | 'info' | 'error' | 'stderr' | 'closed'

/** One "mcp-traffic" event, sent to every window for every message of a session. */
export interface McpTraffic {
  /** The `sessionId` the session was connected with. */
  sessionId: string
  /** Milliseconds since 1970 with their fraction. */
  t: number
  dir: McpTrafficDir
  /** The message for "out" and "in", else the note's text. */
  message: JsonValue
}

/** An MCP server one of the finders offers (`mcp_find_local`, `mcp_probe_localhost`,
 * `mcp_registry_search`). Absent texts are null. */
export interface DiscoveredServer {
  name: string
  /** The application it was configured in, "localhost" or "MCP Registry". */
  source: string
  /** The file it was read from. */
  sourcePath: string | null
  /** "stdio", "http" or "sse". */
  transport: string
  command: string | null
  args: string[]
  /** [name, value] pairs. */
  env: Array<[string, string]>
  cwd: string | null
  url: string | null
  /** [name, value] pairs. */
  headers: Array<[string, string]>
  description: string | null
  /** Lines for the user, e.g. the source repository or why a probe needs credentials. */
  notes: string[]
  disabled: boolean
}

/** One page of `mcp_registry_search`: the servers, and the cursor of the next page or null. */
export type RegistryPage = [DiscoveredServer[], string | null]

/** An editor's colour theme document with its includes merged. `type` is always there: the
 * file's own value, else "light" or "dark" from the editor's base theme. */
export interface VscodeThemeDocument {
  type: JsonValue
  [key: string]: JsonValue
}

/** A colour theme as `vscode_themes_installed` and `vscode_theme_file` give it. */
export interface ThemeEntry {
  label: string
  /** "vs", "vs-dark", "hc-black", "hc-light", or what the package says. */
  uiTheme: string
  /** The editor, the package's display name or the picked file's name. */
  source: string
  theme: VscodeThemeDocument
}

/** One document of the Insomnia app's data, in the shape of an export's resource. A workspace
 * also carries `activeEnvironmentId` and `projectName` when the app's data has them. */
export interface InsomniaResource {
  _id: string
  _type: 'workspace' | 'request_group' | 'request' | 'environment'
  [key: string]: JsonValue
}

/** What `insomnia_local` answers: the app's data folder and its live documents. */
export interface InsomniaLocal {
  dir: string
  resources: InsomniaResource[]
}

/** A kept proxy password as the native side tells of it: never the password itself. */
export interface ProxyPasswordStatus {
  /** "••••••••". */
  masked: string
  /** True when no credential store could keep it: it serves until the program ends. */
  sessionOnly: boolean
}

/** What `github_request` answers for any HTTP status: the body parsed, null when not JSON. */
export interface GithubReply {
  status: number
  body: JsonValue
}
