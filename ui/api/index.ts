// The only road from web UI code to the program's own native commands: one method a
// command, each building that command's argument object and returning its promise.
import { ArrivingText, invoke, invokeInParts } from '../shell'
import { BridgeError, cancelledText } from './failure'
import type {
  AppInfo,
  ArrivingResponse,
  ConnectConfig,
  CookieRecord,
  DiscoveredServer,
  GithubReply,
  HttpResponse,
  InsomniaLocal,
  JsonValue,
  McpConnectResult,
  RegistryPage,
  SendRequest,
  StoreName,
  ThemeEntry,
  ProxyPasswordStatus,
} from './wire'

/** A command's failure as its callers catch it (`kind`, and `message`, the text), and the kind
 * of anything a call failed with. */
export { BridgeError, failureKind, type FailureKind } from './failure'

/** Methods reject with a `BridgeError`: the failure's kind, and as its message the command's
 * error text. */
export const api = {
  appInfo: () => invoke<AppInfo>('app_info', {}),
  /** Whether this build updates itself. */
  updatesEnabled: () => invoke<boolean>('updates_enabled', {}),
  /** Has this window's web process collect the page's JavaScript heap and hand the memory it
   * then holds free back to the system now: true once it has, false where it cannot. */
  releaseFreeMemory: () => invoke<boolean>('release_free_memory', {}),
  /** The response, whole. A long body's start may come first: `onArriving` is then given the
   * response with that start as its body text, while the rest is on its way. Once `signal`
   * fires, the send fails as cancelled at once, also when the native side has already answered
   * and only the page is still taking the answer in: what comes after that is dropped. */
  send: async (req: SendRequest, onArriving?: (early: ArrivingResponse) => void, signal?: AbortSignal): Promise<HttpResponse> => {
    const reply = await untilAborted(
      invoke<HttpResponse | (Omit<HttpResponse, 'bodyText'> & { bodyText: ArrivingText })>('send_request', { req }),
      signal,
    )
    const body = reply?.bodyText
    if (!(body instanceof ArrivingText)) return reply as HttpResponse
    onArriving?.({ response: { ...reply, bodyText: body.start }, bodySize: body.size })
    return { ...reply, bodyText: await untilAborted(body.whole, signal) }
  },
  cancel: (id: string) => invoke<boolean>('cancel_request', { id }),
  /** The store's text, or null when it was never written. */
  readStore: (name: StoreName) => invoke<string | null>('store_read', { name }),
  writeStore: (name: StoreName, contents: string) => invoke<null>('store_write', { name, contents }),
  /** `writeStore` of the text that `packed` holds: base64 of the raw DEFLATE of its UTF-8. */
  writeStorePacked: (name: StoreName, packed: string) => invoke<null>('store_write_packed', { name, packed }),
  /** The file's text in the parts it crossed in, in order (one when it crossed whole): a large
   * file's text, read on the page a part at a time, is never joined into a second copy. */
  readTextFile: (path: string) => invokeInParts('read_text_file', { path }),
  /** The file's bytes, whatever their encoding, as base64. */
  readFileBase64: (path: string) => invoke<string>('read_file_base64', { path }),
  writeFile: (path: string, content: { text?: string | null; base64?: string | null }) =>
    invoke<null>('write_file', { path, text: content.text ?? null, base64: content.base64 ?? null }),
  cookies: () => invoke<CookieRecord[]>('cookies_list', {}),
  removeCookie: (c: Pick<CookieRecord, 'domain' | 'path' | 'name'>) =>
    invoke<null>('cookies_remove', { domain: c.domain, path: c.path, name: c.name }),
  clearCookies: () => invoke<null>('cookies_clear', {}),
  mcpConnect: (config: ConnectConfig) => invoke<McpConnectResult>('mcp_connect', { config }),
  /** The result of the JSON-RPC request, as the server sent it. `params` left out becomes an
   * empty object; an explicit null is sent as null. */
  mcpRequest: (...a: [sessionId: string, method: string, params?: JsonValue]) =>
    invoke<JsonValue>('mcp_request', { sessionId: a[0], method: a[1], params: a.length > 2 ? a[2] : {} }),
  /** Sends a JSON-RPC notification; `params` left out or null means none. */
  mcpNotify: (sessionId: string, method: string, params?: JsonValue) =>
    invoke<null>('mcp_notify', { sessionId, method, params: params ?? null }),
  mcpDisconnect: (sessionId: string) => invoke<null>('mcp_disconnect', { sessionId }),
  mcpFindLocal: () => invoke<DiscoveredServer[]>('mcp_find_local', {}),
  mcpProbeLocalhost: (ports: number[]) => invoke<DiscoveredServer[]>('mcp_probe_localhost', { ports }),
  vscodeThemesInstalled: () => invoke<ThemeEntry[]>('vscode_themes_installed', {}),
  vscodeThemeFile: (path: string) => invoke<ThemeEntry[]>('vscode_theme_file', { path }),
  postmanKeyStatus: () => invoke<string | null>('postman_key_status', {}),
  postmanKeySave: (key: string) => invoke<null>('postman_key_save', { key }),
  postmanKeyDelete: () => invoke<null>('postman_key_delete', {}),
  /** The reply parsed as JSON; null when it is not JSON. */
  postmanGet: (path: string, key: string | null, verifyTls: boolean) =>
    invoke<JsonValue>('postman_get', { path, key, verifyTls }),
  /** Null while no proxy password is kept; never the password itself. */
  proxyPasswordStatus: () => invoke<ProxyPasswordStatus | null>('proxy_password_status', {}),
  /** Kept in the credential store, or in memory for the session when no store can keep it. */
  proxyPasswordSave: (password: string) => invoke<ProxyPasswordStatus | null>('proxy_password_save', { password }),
  proxyPasswordDelete: () => invoke<null>('proxy_password_delete', {}),
  githubTokenStatus: () => invoke<string | null>('github_token_status', {}),
  githubTokenSave: (token: string) => invoke<null>('github_token_save', { token }),
  githubTokenDelete: () => invoke<null>('github_token_delete', {}),
  githubRequest: (method: string, path: string, body: JsonValue | undefined, token: string | null, verifyTls: boolean) =>
    invoke<GithubReply>('github_request', { method, path, body: body ?? null, token, verifyTls }),
  insomniaLocal: () => invoke<InsomniaLocal>('insomnia_local', {}),
  oauthAuthorize: (authUrl: string, redirectUri: string) => invoke<string>('oauth_authorize', { authUrl, redirectUri }),
  mcpRegistrySearch: (query: string, cursor?: string | null) =>
    invoke<RegistryPage>('mcp_registry_search', { query, cursor: cursor ?? null }),
}

/** `promise`, or a failure of the kind "cancelled" with the text "Request cancelled" as soon as
 * `signal` fires (at once when it already has). The promise itself goes on, unheard. */
function untilAborted<T>(promise: Promise<T>, signal: AbortSignal | undefined): Promise<T> {
  if (!signal) return promise
  return new Promise<T>((resolve, reject) => {
    const stop = () => reject(new BridgeError('cancelled', cancelledText))
    if (signal.aborted) return stop()
    signal.addEventListener('abort', stop, { once: true })
    promise.then(
      (value) => {
        signal.removeEventListener('abort', stop)
        resolve(value)
      },
      (e: unknown) => {
        signal.removeEventListener('abort', stop)
        reject(e)
      },
    )
  })
}

/** The type of `api`, so stores and tests can take a fake. */
export type Api = typeof api
