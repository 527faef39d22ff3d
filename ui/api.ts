// The only road from web UI code to the program's own native commands: one method a
// command, each building that command's argument object and returning its promise.
import type { HttpResponse, SendRequest } from './core/send-records'
import { invoke } from './shell'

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
}

/** The names of the four stores. */
export type StoreName = 'workspace' | 'history' | 'settings' | 'session'

/** Methods reject with an `Error` whose message is the command's error text. */
export const api = {
  appInfo: () => invoke<AppInfo>('app_info', {}),
  send: (req: SendRequest) => invoke<HttpResponse>('send_request', { req }),
  cancel: (id: string) => invoke<boolean>('cancel_request', { id }),
  /** The store's text, or null when it was never written. */
  readStore: (name: StoreName) => invoke<string | null>('store_read', { name }),
  writeStore: (name: StoreName, contents: string) => invoke<null>('store_write', { name, contents }),
  readTextFile: (path: string) => invoke<string>('read_text_file', { path }),
  writeFile: (path: string, content: { text?: string | null; base64?: string | null }) =>
    invoke<null>('write_file', { path, text: content.text ?? null, base64: content.base64 ?? null }),
  cookies: () => invoke<CookieRecord[]>('cookies_list', {}),
  removeCookie: (c: Pick<CookieRecord, 'domain' | 'path' | 'name'>) =>
    invoke<null>('cookies_remove', { domain: c.domain, path: c.path, name: c.name }),
  clearCookies: () => invoke<null>('cookies_clear', {}),
  mcpConnect: (config: unknown) => invoke<unknown>('mcp_connect', { config }),
  /** `params` left out becomes an empty object; an explicit null is sent as null. */
  mcpRequest: (...a: [sessionId: string, method: string, params?: unknown]) =>
    invoke<unknown>('mcp_request', { sessionId: a[0], method: a[1], params: a.length > 2 ? a[2] : {} }),
  mcpDisconnect: (sessionId: string) => invoke<null>('mcp_disconnect', { sessionId }),
  mcpFindLocal: () => invoke<unknown[]>('mcp_find_local', {}),
  mcpProbeLocalhost: (ports: number[]) => invoke<unknown[]>('mcp_probe_localhost', { ports }),
  vscodeThemesInstalled: () => invoke<unknown[]>('vscode_themes_installed', {}),
  vscodeThemeFile: (path: string) => invoke<unknown[]>('vscode_theme_file', { path }),
  postmanKeyStatus: () => invoke<string | null>('postman_key_status', {}),
  postmanKeySave: (key: string) => invoke<null>('postman_key_save', { key }),
  postmanKeyDelete: () => invoke<null>('postman_key_delete', {}),
  postmanGet: (path: string, key: string | null, verifyTls: boolean) =>
    invoke<unknown>('postman_get', { path, key, verifyTls }),
  githubTokenStatus: () => invoke<string | null>('github_token_status', {}),
  githubTokenSave: (token: string) => invoke<null>('github_token_save', { token }),
  githubTokenDelete: () => invoke<null>('github_token_delete', {}),
  githubRequest: (method: string, path: string, body: unknown, token: string | null, verifyTls: boolean) =>
    invoke<{ status: number; body: unknown }>('github_request', { method, path, body: body ?? null, token, verifyTls }),
  insomniaLocal: () => invoke<{ dir: string; resources: unknown[] }>('insomnia_local', {}),
  oauthAuthorize: (authUrl: string, redirectUri: string) => invoke<string>('oauth_authorize', { authUrl, redirectUri }),
  mcpRegistrySearch: (query: string, cursor?: string | null) =>
    invoke<[unknown[], string | null]>('mcp_registry_search', { query, cursor: cursor ?? null }),
}

/** The type of `api`, so stores and tests can take a fake. */
export type Api = typeof api
