// The api against the native command table: the test bridge prints the table of the program's
// commands (`--command-table`: one JSON line, [{"name", "args"}], args being every key a command
// decodes), and every api method, called through a recording transport, must send one of those
// commands with exactly its keys.
import { spawnSync } from 'node:child_process'
import { describe, expect, it } from 'vitest'
import { useTransport } from '../shell'
import { api, type Api } from './index'
import type { ConnectConfig, SendRequest } from './wire'

/** One call of every method with stand-in arguments; the type makes a new method need a row. */
const calls: Record<keyof Api, () => Promise<unknown>> = {
  appInfo: () => api.appInfo(),
  updatesEnabled: () => api.updatesEnabled(),
  releaseFreeMemory: () => api.releaseFreeMemory(),
  send: () => api.send({ id: 's' } as SendRequest),
  cancel: () => api.cancel('s'),
  readStore: () => api.readStore('settings'),
  writeStore: () => api.writeStore('settings', '{}'),
  writeStorePacked: () => api.writeStorePacked('settings', 'AwA='),
  readTextFile: () => api.readTextFile('/a'),
  readFileBase64: () => api.readFileBase64('/a'),
  writeFile: () => api.writeFile('/a', { text: 'x' }),
  cookies: () => api.cookies(),
  removeCookie: () => api.removeCookie({ domain: 'd', path: '/', name: 'n' }),
  clearCookies: () => api.clearCookies(),
  mcpConnect: () => api.mcpConnect({ sessionId: 't' } as ConnectConfig),
  mcpRequest: () => api.mcpRequest('t', 'tools/list'),
  mcpNotify: () => api.mcpNotify('t', 'notifications/initialized'),
  mcpDisconnect: () => api.mcpDisconnect('t'),
  mcpFindLocal: () => api.mcpFindLocal(),
  mcpProbeLocalhost: () => api.mcpProbeLocalhost([3000]),
  vscodeThemesInstalled: () => api.vscodeThemesInstalled(),
  vscodeThemeFile: () => api.vscodeThemeFile('/t.json'),
  postmanKeyStatus: () => api.postmanKeyStatus(),
  postmanKeySave: () => api.postmanKeySave('k'),
  postmanKeyDelete: () => api.postmanKeyDelete(),
  postmanGet: () => api.postmanGet('/me', null, true),
  proxyPasswordStatus: () => api.proxyPasswordStatus(),
  proxyPasswordSave: () => api.proxyPasswordSave('p'),
  proxyPasswordDelete: () => api.proxyPasswordDelete(),
  githubTokenStatus: () => api.githubTokenStatus(),
  githubTokenSave: () => api.githubTokenSave('t'),
  githubTokenDelete: () => api.githubTokenDelete(),
  githubRequest: () => api.githubRequest('GET', '/user', undefined, null, true),
  insomniaLocal: () => api.insomniaLocal(),
  oauthAuthorize: () => api.oauthAuthorize('https://a', 'http://r'),
  mcpRegistrySearch: () => api.mcpRegistrySearch('q'),
}

/** A row of the native table. */
interface NativeCommand {
  name: string
  args: string[]
}

const bridge = process.env.ZEMBRA_BRIDGE

/** The table the test bridge prints. */
function nativeTable(program: string): NativeCommand[] {
  const run = spawnSync(program, ['--command-table'], { encoding: 'utf8', timeout: 10000 })
  if (run.error) throw new Error(`${program} --command-table: ${run.error.message}`)
  if (run.status !== 0) throw new Error(`${program} --command-table exited with ${run.status}:\n${run.stderr}`)
  try {
    return JSON.parse(run.stdout) as NativeCommand[]
  } catch {
    throw new Error(`${program} --command-table printed no JSON table:\n${run.stdout.slice(0, 200)}`)
  }
}

/** Each method's command and argument keys, as a recording transport saw them. */
async function apiCalls(): Promise<Array<{ method: string; command: string; keys: string[] }>> {
  const seen: Array<{ method: string; command: string; keys: string[] }> = []
  let method = ''
  useTransport({
    invoke: async (command, args) => {
      seen.push({ method, command, keys: Object.keys(args) })
      return null
    },
    onEvent: () => {},
  })
  for (const [name, call] of Object.entries(calls)) {
    method = name
    await call()
  }
  return seen
}

const sortedKeys = (keys: readonly string[]) => [...keys].sort()

describe('the api against the native command table', () => {
  it.runIf(!bridge && process.env.CI === 'true')('has ZEMBRA_BRIDGE on CI', () => {
    throw new Error('ZEMBRA_BRIDGE is not set: the contract test needs the built zembra_test_bridge')
  })

  it.skipIf(!bridge)('has one method a command, each sending exactly the keys its command decodes [needs ZEMBRA_BRIDGE]', async () => {
    const native = nativeTable(bridge!)
    const sent = await apiCalls()

    // Each method calls one command, and no two methods call the same one.
    expect(sent.map((s) => s.method)).toEqual(Object.keys(calls))
    expect(new Set(sent.map((s) => s.command)).size).toBe(sent.length)
    expect.soft(sent.map((s) => s.command).sort()).toEqual(native.map((c) => c.name).sort())

    const byCommand = (rows: Array<[string, readonly string[]]>) =>
      Object.fromEntries(rows.map(([name, keys]) => [name, sortedKeys(keys)]))
    expect(byCommand(sent.map((s) => [s.command, s.keys]))).toEqual(byCommand(native.map((c) => [c.name, c.args])))
  })
})
