// From an MCP tab's draft to the `ConnectConfig` the native client opens a session with, what
// a stdio config starts as the editor shows it (secrets masked), its signature (to tell a stale
// session), and the variables the connection needs but nothing defines.
import type { AppInfo, ConnectConfig } from '../api/wire'
import type { Collection, McpServerSettings, Tab, Workspace } from '../model/records'
import type { Settings } from '../model/settings'
import { shellQuote, splitShellWords } from '../model/shell-words'
import { findableAnywhere, markSecretVariables, maskSecretValues, secretMark, secretsLongestFirst } from '../model/secret-values'
import { buildVariableMap, missingVariables, resolveVariables, secretVariableNames, secretVariableValues } from '../model/variables'
import { ancestorsOf, effectiveAuth, enabledRows, prepareRequest } from '../send/prepare'

/** The transports an entry can use, in the order the select offers them. */
export const mcpTransports: ReadonlyArray<{ id: McpServerSettings['transport']; label: string }> = [
  { id: 'http', label: 'HTTP' },
  { id: 'sse', label: 'SSE (legacy)' },
  { id: 'stdio', label: 'STDIO' },
]

/** The settings of a draft without an `mcp` record. */
export const defaultMcpSettings = (): McpServerSettings => ({ transport: 'http', command: '', env: [], cwd: '' })

/** What building a config reads of the central store. */
export interface ConfigEnv {
  workspace: Workspace
  settings: Settings
  appInfo: AppInfo | null
}

const collectionOf = (workspace: Workspace, tab: Tab): Collection | null =>
  (tab.collectionId ? workspace.collections.find((c) => c.id === tab.collectionId) : undefined) ?? null

const isContentHeader = (name: string) => ['content-type', 'accept'].includes(name.trim().toLowerCase())

/** The tab's connection as the native client takes it; throws an error whose message is for
 * the user when the settings cannot make one. Members in the order the signature uses. */
export async function buildConnectConfig(tab: Tab, env: ConfigEnv): Promise<ConnectConfig> {
  const mcp = tab.draft.mcp ?? defaultMcpSettings()
  const proxy = env.settings.proxyEnabled && env.settings.proxyUrl.trim() !== '' ? env.settings.proxyUrl.trim() : null
  const common = {
    sessionId: tab.id,
    transport: mcp.transport,
    verifyTls: env.settings.verifyTls,
    proxy,
    timeoutMs: env.settings.timeoutMs === 0 ? 60000 : env.settings.timeoutMs,
    clientVersion: env.appInfo?.version ?? '0',
  }
  if (mcp.transport === 'stdio') {
    const vars = buildVariableMap(env.workspace, collectionOf(env.workspace, tab))
    const words = splitShellWords(resolveVariables(mcp.command, vars))
    if (words.length === 0) throw new Error('Enter the command that starts the server')
    const cwd = mcp.cwd.trim()
    return {
      ...common,
      url: null,
      headers: [],
      command: words[0],
      args: words.slice(1),
      env: enabledRows(mcp.env).map((r): [string, string] => [r.key.trim(), resolveVariables(r.value, vars)]),
      cwd: cwd === '' ? null : resolveVariables(cwd, vars),
    }
  }
  const draft = { ...tab.draft, method: 'POST', body: { ...tab.draft.body, mode: 'none' as const } }
  const prepared = await prepareRequest(draft, env.workspace, env.settings, tab.requestId, tab.collectionId, env.appInfo?.version ?? null)
  if (!prepared.ok) throw new Error(prepared.error)
  return {
    ...common,
    url: prepared.request.url,
    headers: prepared.request.headers.filter(([name]) => !isContentHeader(name)),
    command: null,
    args: [],
    env: [],
    cwd: null,
  }
}

/** How a secret value is shown beside the command. */
export const maskedValue = '••••••'

/** What a stdio config starts, as the editor shows it before Connect. */
export interface StdioPreview {
  commandLine: string
  /** "NAME=value" in order. */
  env: string[]
}

const marks = new RegExp(`${secretMark}+`, 'g')

/** A word of the command line written back for a shell, a secret's mark shown as the mask. A
 * mark needs no quotes: the word is quoted only when its other characters need them. */
function quoteMarked(word: string): string {
  if (!word.includes(secretMark)) return shellQuote(word)
  const plain = word.replace(marks, 'x')
  return (shellQuote(plain) === plain ? word : shellQuote(word)).replace(marks, maskedValue)
}

/**
 * The command line of a stdio config and the environment entries it adds for the command, as
 * the editor shows them beside the command before Connect, with the values of the secret
 * variables the tab sees masked: where a reference brings one in, whatever its length, and
 * where a long one was typed as it is, as written and as the command receives it after word
 * splitting and quote removal. The value of a row marked secret is masked whole. Entries the
 * native side drops (a name that holds "=") are left out.
 */
export function stdioPreview(tab: Tab, workspace: Workspace, config: ConnectConfig): StdioPreview {
  const collection = collectionOf(workspace, tab)
  const vars = buildVariableMap(workspace, collection)
  const marked = markSecretVariables(vars, secretVariableNames(workspace, collection))
  const values = secretVariableValues(workspace, collection, vars)
  // The shell gives a command Qz7Kp9say"hi" as Qz7Kp9sayhi, and a blank splits words.
  const received = values.map((v) => splitShellWords(v).join(' '))
  const secrets = secretsLongestFirst([...values, ...received].filter(findableAnywhere))
  const hide = (text: string) => maskSecretValues(text, secrets, maskedValue)
  const mcp = tab.draft.mcp ?? defaultMcpSettings()
  const rows = enabledRows(mcp.env)
  const words = splitShellWords(resolveVariables(mcp.command, marked)).filter((w) => w !== '')
  return {
    commandLine: hide(words.map(quoteMarked).join(' ')),
    env: config.env.flatMap(([name], i) =>
      name === '' || name.includes('=') ? [] : [`${name}=${rows[i]?.secret ? maskedValue : hide(resolveVariables(rows[i]?.value ?? '', marked).replace(marks, maskedValue))}`],
    ),
  }
}

/** The config as text without the members that do not change the connection; two configs of
 * one tab connect alike when their signatures are equal. */
export function mcpConfigSignature(config: ConnectConfig): string {
  const { sessionId: _id, clientVersion: _version, ...rest } = config
  const order = ['transport', 'verifyTls', 'proxy', 'timeoutMs', 'url', 'headers', 'command', 'args', 'env', 'cwd'] as const
  return JSON.stringify(Object.fromEntries(order.map((k) => [k, rest[k]])))
}

/** The names the connection refers to that nothing defines, each once, in order of first use. */
export function connectionMissingVariables(tab: Tab, workspace: Workspace): string[] {
  const vars = buildVariableMap(workspace, collectionOf(workspace, tab))
  const texts: string[] = []
  const mcp = tab.draft.mcp ?? defaultMcpSettings()
  if (mcp.transport === 'stdio') {
    texts.push(mcp.command, mcp.cwd)
    for (const r of enabledRows(mcp.env)) texts.push(r.key, r.value)
  } else {
    texts.push(tab.draft.url)
    const ancestors = ancestorsOf(workspace, tab.requestId, tab.collectionId)
    for (const level of [tab.draft.headers, ...ancestors.map((a) => a.headers)])
      for (const r of enabledRows(level)) texts.push(r.key, r.value)
    const { auth } = effectiveAuth(tab.draft, ancestors)
    if (auth.type === 'basic') texts.push(auth.username, auth.password)
    else if (auth.type === 'bearer') texts.push(auth.prefix, auth.token)
    else if (auth.type === 'apikey') texts.push(auth.key, auth.value)
  }
  const names: string[] = []
  for (const t of texts) for (const n of missingVariables(t ?? '', vars)) if (!names.includes(n)) names.push(n)
  return names
}
