import { describe, expect, it, vi } from 'vitest'
import type { ConnectConfig, JsonValue, McpTraffic } from '../api/wire'
import { newAuth, newCollection, newMcpEntry, newRow } from '../model/factories'
import type { Tab, Workspace } from '../model/records'
import { defaultSettings } from '../model/settings'
import { createAppStore } from '../store/store'
import { fakeApi } from '../testing/fake-api'
import { createMcpClient } from '../mcp/client'
import { buildConnectConfig, connectionMissingVariables, maskedValue, mcpConfigSignature, stdioPreview } from '../mcp/config'
import { formValueOf, sessionOf, setFormValue, showMcpView, summarizeMcpMessage } from '../mcp/session'

const tick = () => new Promise((r) => setTimeout(r, 0))

/** Collection "c" (variables HOST and PKG; headers Accept, content-type and X-Team; bearer
 * auth) holding the MCP entry "e". */
function workspace(entry = newMcpEntry({ id: 'e', name: 'Everything' })): Workspace {
  const c = {
    ...newCollection('c'),
    id: 'c',
    variables: [newRow('HOST', '127.0.0.1:9'), newRow('PKG', 'my pkg'), newRow('TOKEN', 's3cret')],
    headers: [newRow('Accept', 'text/html'), newRow('content-type', 'text/plain'), newRow('X-Team', 'blue')],
    auth: { ...newAuth('bearer'), token: '{{TOKEN}}' },
    items: [entry],
  }
  return { version: 1, collections: [c], environments: [], globals: [], activeEnvironmentId: null }
}

const tabOf = (draft: Tab['draft']): Tab => ({ id: 'tab-1', requestId: draft.id, collectionId: 'c', draft, dirty: false })

const env = (ws: Workspace, settings = {}) => ({ workspace: ws, settings: { ...defaultSettings(), ...settings }, appInfo: null })

describe('the connection config of a tab', () => {
  it('splits a stdio command line like a shell and resolves variables in it, the environment and the folder', async () => {
    const draft = newMcpEntry(
      { id: 'e' },
      { transport: 'stdio', command: 'npx -y "{{PKG}}"', env: [newRow('A', '{{HOST}}'), newRow(' ', 'x'), newRow('OFF', '1', false)], cwd: ' ' },
    )
    const config = await buildConnectConfig(tabOf(draft), env(workspace(draft), { timeoutMs: 0 }))
    expect(config).toEqual({
      sessionId: 'tab-1', transport: 'stdio', verifyTls: true, proxy: null, timeoutMs: 60000, clientVersion: '0',
      url: null, headers: [], command: 'npx', args: ['-y', 'my pkg'], env: [['A', '127.0.0.1:9']], cwd: null,
    })
  })

  it.each([
    ['a plain word', 'sk-live-123456', `node s.js --key ${maskedValue} --pkg 'my pkg'`],
    // The mask stands for the whole word: it shows no quotes the value needs.
    ['a quote and a blank', "it's a secret", `node s.js --key ${maskedValue} --pkg 'my pkg'`],
  ])('shows the stdio command and environment with the secret variable (%s) masked, and connects with it', async (_, secret, commandLine) => {
    const draft = newMcpEntry(
      { id: 'e' },
      {
        transport: 'stdio',
        command: 'node s.js --key "{{KEY}}" --pkg "{{PKG}}"',
        env: [newRow('API_KEY', '{{KEY}}'), newRow('AUTH', 'Bearer {{WRAPPED}}'), { ...newRow('PIN', '1234'), secret: true }, newRow('A=B', 'x'), newRow('HOST', '{{HOST}}')],
      },
    )
    // WRAPPED is not secret but holds the secret.
    const ws = { ...workspace(draft), globals: [{ ...newRow('KEY', secret), secret: true }, newRow('WRAPPED', 'x-{{KEY}}')] }
    const config = await buildConnectConfig(tabOf(draft), env(ws))
    expect(stdioPreview(tabOf(draft), ws, config)).toEqual({
      commandLine,
      env: [`API_KEY=${maskedValue}`, `AUTH=Bearer x-${maskedValue}`, `PIN=${maskedValue}`, 'HOST=127.0.0.1:9'],
    })
    expect(config.args).toEqual(['s.js', '--key', secret, '--pkg', 'my pkg'])
    expect(config.env.slice(0, 3)).toEqual([['API_KEY', secret], ['AUTH', `Bearer x-${secret}`], ['PIN', '1234']])
  })

  // Secrets "pin" (short) and "tok" (long, changed by word splitting and quote removal).
  it.each([
    ['a short value only where a reference brings it', 'python3.11 -m srv --port 8081 --pin {{pin}}', `python3.11 -m srv --port 8081 --pin ${maskedValue}`],
    ['a value referenced unquoted', 'srv --token {{tok}} x', `srv --token ${maskedValue} x`],
    ['a value typed as it is, as the command receives it', 'srv --token Qz7Kp9say"hi" --pin 1', `srv --token ${maskedValue} --pin 1`],
    ['a value typed in quotes', `srv --token 'Qz7Kp9say"hi"'`, `srv --token '${maskedValue}'`],
    ['part of a word', 'srv --token=pre{{tok}}{{pin}}', `srv --token=pre${maskedValue}`],
    ['inside a word that needs quotes', 'srv "my dir/{{pin}}"', `srv 'my dir/${maskedValue}'`],
  ])('shows the stdio command with %s masked', async (_, command, commandLine) => {
    const draft = newMcpEntry({ id: 'e' }, { transport: 'stdio', command, env: [newRow('PIN', 'p{{pin}}1'), newRow('PORT', '8081')] })
    const ws = { ...workspace(draft), globals: [{ ...newRow('pin', '1'), secret: true }, { ...newRow('tok', 'Qz7Kp9say"hi"'), secret: true }] }
    const config = await buildConnectConfig(tabOf(draft), env(ws))
    expect(stdioPreview(tabOf(draft), ws, config)).toEqual({ commandLine, env: [`PIN=p${maskedValue}1`, 'PORT=8081'] })
  })

  it('refuses a stdio entry without a command', async () => {
    const draft = newMcpEntry({ id: 'e' }, { transport: 'stdio', command: '  ' })
    await expect(buildConnectConfig(tabOf(draft), env(workspace(draft)))).rejects.toThrow('Enter the command that starts the server')
  })

  it('sends the URL, the collection headers and the inherited auth over HTTP, never Accept or Content-Type', async () => {
    const draft = newMcpEntry({ id: 'e', url: 'http://{{HOST}}/mcp', auth: newAuth('inherit'), headers: [newRow('ACCEPT', 'x/y')] })
    const config = await buildConnectConfig(tabOf(draft), env(workspace(draft), { proxyEnabled: true, proxyUrl: ' http://p:1 ' }))
    expect(config.url).toBe('http://127.0.0.1:9/mcp')
    expect(config.proxy).toBe('http://p:1')
    const names = config.headers.map(([n]) => n.toLowerCase())
    expect(names).not.toContain('accept')
    expect(names).not.toContain('content-type')
    expect(config.headers).toContainEqual(['X-Team', 'blue'])
    expect(config.headers).toContainEqual(['Authorization', 'Bearer s3cret'])
    expect(config).toMatchObject({ command: null, args: [], env: [], cwd: null })
  })

  it('signs a config without its session id and client version, so an edit and its undo compare equal', async () => {
    const draft = newMcpEntry({ id: 'e' }, { transport: 'stdio', command: 'node s.js', env: [newRow('A', '1')] })
    const before = mcpConfigSignature(await buildConnectConfig(tabOf(draft), env(workspace(draft))))
    const changed = { ...draft, mcp: { ...draft.mcp!, env: [newRow('A', '2')] } }
    const after = mcpConfigSignature(await buildConnectConfig(tabOf(changed), env(workspace(draft))))
    expect(after).not.toBe(before)
    const back = { ...draft, mcp: { ...draft.mcp!, env: [newRow('A', '1')] } }
    const other: Tab = { ...tabOf(back), id: 'tab-2' }
    expect(mcpConfigSignature(await buildConnectConfig(other, { ...env(workspace(draft)), appInfo: { version: '9' } as never }))).toBe(before)
    expect(Object.keys(JSON.parse(before))).toEqual(['transport', 'verifyTls', 'proxy', 'timeoutMs', 'url', 'headers', 'command', 'args', 'env', 'cwd'])
  })

  it('lists the variables the connection needs that nothing defines, each once', () => {
    const stdio = newMcpEntry({ id: 'e' }, { transport: 'stdio', command: '{{BIN}} {{PKG}}', env: [newRow('{{K}}', '{{BIN}}')], cwd: '{{DIR}}' })
    expect(connectionMissingVariables(tabOf(stdio), workspace(stdio))).toEqual(['BIN', 'DIR', 'K'])
    const http = newMcpEntry({ id: 'e', url: '{{BASE}}/mcp', headers: [newRow('X', '{{H}}')], auth: { ...newAuth('basic'), username: '{{U}}', password: '{{TOKEN}}' } })
    expect(connectionMissingVariables(tabOf(http), workspace(http))).toEqual(['BASE', 'H', 'U'])
  })
})

describe('summarizeMcpMessage', () => {
  it.each<[JsonValue, string]>([
    ['Started node', 'Started node'],
    [{ jsonrpc: '2.0', id: 3, method: 'tools/list' }, 'tools/list #3'],
    [{ jsonrpc: '2.0', method: 'notifications/initialized' }, 'notifications/initialized'],
    [{ jsonrpc: '2.0', id: 4, error: { code: -1, message: 'Nope' } }, 'error #4: Nope'],
    [{ jsonrpc: '2.0', id: 5, result: {} }, 'result #5'],
    [{ big: 'x'.repeat(200) }, `{"big":"${'x'.repeat(200)}"}`.slice(0, 100)],
    [null, ''],
  ])('%j reads %j', (message, text) => expect(summarizeMcpMessage({ message })).toBe(text))
})

/** A scripted MCP server behind the native commands: answers by method, records every call,
 * and sends traffic through the listener the client subscribed. */
function scriptedServer(o: { capabilities?: Record<string, JsonValue>; answers?: Record<string, (params: JsonValue) => JsonValue | Promise<JsonValue>> } = {}) {
  const calls: string[] = []
  let emit: ((t: McpTraffic) => void) | null = null
  const send = (sessionId: string, dir: McpTraffic['dir'], message: JsonValue) => emit?.({ sessionId, t: Date.now(), dir, message })
  let connectGate: Promise<void> = Promise.resolve()
  const answers: Record<string, (params: JsonValue) => JsonValue | Promise<JsonValue>> = {
    'tools/list': (p): JsonValue =>
      (p as { cursor?: string }).cursor === 'p2' ? { tools: [{ name: 'b' }] } : { tools: [{ name: 'a' }], nextCursor: 'p2' },
    'prompts/list': () => ({ prompts: [{ name: 'greet' }] }),
    'resources/list': () => ({ resources: [{ uri: 'file:///a' }] }),
    'resources/templates/list': () => ({ resourceTemplates: [{ uriTemplate: 'file:///{x}' }] }),
    'tools/call': () => ({ content: [{ type: 'text', text: 'hi' }], isError: true }),
    ...o.answers,
  }
  const methods = {
    mcpConnect: async (config: ConnectConfig) => {
      calls.push(`connect ${config.sessionId}`)
      send(config.sessionId, 'out', { jsonrpc: '2.0', id: 0, method: 'initialize' })
      // Servers announce changes before the handshake has finished.
      send(config.sessionId, 'in', { jsonrpc: '2.0', method: 'notifications/tools/list_changed' })
      send(config.sessionId, 'in', { jsonrpc: '2.0', method: 'notifications/resources/list_changed' })
      await connectGate
      return { protocolVersion: '2025-06-18', serverInfo: { name: 's', version: '1' }, capabilities: o.capabilities ?? { tools: {}, prompts: {}, resources: {} } }
    },
    mcpRequest: async (_sessionId: string, method: string, params?: JsonValue) => {
      calls.push(`${method}${params && (params as { cursor?: string }).cursor ? ` ${(params as { cursor: string }).cursor}` : ''}`)
      const answer = answers[method]
      if (!answer) throw new Error(`Method not found: ${method}`)
      return answer(params ?? {})
    },
    mcpDisconnect: async (sessionId: string) => {
      calls.push(`disconnect ${sessionId}`)
      // The native side reports the end before it answers.
      send(sessionId, 'closed', 'Disconnected')
      return null
    },
  }
  return {
    calls,
    methods,
    send,
    hold: () => {
      let release!: () => void
      connectGate = new Promise((r) => (release = r))
      return release
    },
    listen: (_event: string, handler: (t: McpTraffic) => void) => {
      emit = handler
      return () => (emit = null)
    },
  }
}

async function setup(server = scriptedServer()) {
  const draft = newMcpEntry({ id: 'e', name: 'Everything' }, { transport: 'stdio', command: 'node server.js' })
  const ws = workspace(draft)
  const f = fakeApi({ stores: { workspace: JSON.stringify(ws), settings: '{}' } })
  const store = createAppStore(f.api)
  await store.getState().init()
  store.setState({ tabs: [tabOf(draft)], activeTabId: 'tab-1' })
  const client = createMcpClient({ api: server.methods, store, listen: server.listen })
  const stop = client.listenMcpTraffic()
  const session = () => sessionOf(client.sessions, 'tab-1')
  const tab = () => store.getState().tabs[0]
  return { store, client, server, session, tab, stop }
}

describe('the MCP client', () => {
  it('connects, lists every page, and records the exchange in one console entry', async () => {
    const { client, server, session, store, tab } = await setup()
    const release = server.hold()
    const connecting = client.connectMcp(tab())
    await tick()
    expect(session().status).toBe('connecting')
    release()
    await connecting
    expect(session()).toMatchObject({
      status: 'connected',
      tools: [{ name: 'a' }, { name: 'b' }],
      prompts: [{ name: 'greet' }],
      resources: [{ uri: 'file:///a' }],
      templates: [{ uriTemplate: 'file:///{x}' }],
    })
    // The two list-changed notices that came while connecting reloaded nothing.
    expect(server.calls.filter((c) => c.startsWith('tools/list'))).toEqual(['tools/list', 'tools/list p2'])
    const [entry] = store.getState().console
    expect(entry).toMatchObject({ name: 'Everything · connect', method: 'MCP', url: 'connect  ·  node server.js', state: 'done' })
    expect(entry.mcp).toMatchObject({ method: 'initialize', params: { command: 'node', args: ['server.js'] }, isError: false })
    expect(entry.events.map((e) => [e.kind, e.message])).toEqual([
      ['send', 'initialize #0'],
      ['response', 'notifications/tools/list_changed'],
      ['response', 'notifications/resources/list_changed'],
    ])
    expect(session().log).toHaveLength(3)
  })

  it('reloads only the list a notice names, and only while connected', async () => {
    const { client, server, tab } = await setup()
    await client.connectMcp(tab())
    server.calls.length = 0
    server.send('tab-1', 'in', { jsonrpc: '2.0', method: 'notifications/tools/list_changed' })
    await tick()
    expect(server.calls).toEqual(['tools/list', 'tools/list p2'])
    await client.disconnectMcp('tab-1')
    server.calls.length = 0
    server.send('tab-1', 'in', { jsonrpc: '2.0', method: 'notifications/prompts/list_changed' })
    await tick()
    expect(server.calls).toEqual([])
  })

  it('asks only for what the server declared; a failing template listing shows no toast, a failing list does', async () => {
    const quiet = scriptedServer({ capabilities: { tools: {} } })
    const a = await setup(quiet)
    await a.client.connectMcp(a.tab())
    expect(quiet.calls.some((c) => c.startsWith('resources') || c.startsWith('prompts'))).toBe(false)

    const noTemplates = scriptedServer({ answers: { 'resources/templates/list': () => { throw new Error('no') } } })
    const b = await setup(noTemplates)
    await b.client.connectMcp(b.tab())
    expect(b.session().resources).toHaveLength(1)
    expect(b.store.getState().toasts).toEqual([])

    const broken = scriptedServer({ answers: { 'prompts/list': () => { throw new Error('Boom') } } })
    const c = await setup(broken)
    await c.client.connectMcp(c.tab())
    expect(c.session()).toMatchObject({ status: 'connected', tools: [{ name: 'a' }, { name: 'b' }], prompts: [] })
    expect(c.store.getState().toasts.map((t) => [t.text, t.kind])).toEqual([['Could not list everything: Boom', 'error']])
  })

  it('tells which lists have answered: none while their calls run, then loaded or failed; a new connect starts over', async () => {
    let release!: () => void
    const toolsHeld = new Promise<void>((r) => (release = r))
    const server = scriptedServer({
      capabilities: { tools: {}, resources: {} },
      answers: {
        'tools/list': async () => (await toolsHeld, { tools: [] }),
        'resources/list': () => {
          throw new Error('Boom')
        },
        'resources/templates/list': () => {
          throw new Error('no templates')
        },
      },
    })
    const { client, session, tab } = await setup(server)
    const connecting = client.connectMcp(tab())
    // Prompts were not offered: there are none, without asking.
    await vi.waitFor(() => expect(session().listed).toEqual({ prompts: 'loaded', resources: 'failed', templates: 'loaded' }))
    expect(session().status).toBe('connected')
    release()
    await connecting
    expect(session().listed).toEqual({ tools: 'loaded', prompts: 'loaded', resources: 'failed', templates: 'loaded' })

    const held = server.hold()
    const again = client.connectMcp(tab())
    await tick()
    expect(session()).toMatchObject({ status: 'connecting', listed: {} })
    held()
    await again
  })

  it('keeps what the editor shows and the forms through a reconnect, and the forms once the tab is closed', async () => {
    const { client, session, store, tab } = await setup()
    await client.connectMcp(tab())
    showMcpView(client.sessions, 'tab-1', { left: 'prompts', picked: { kind: 'prompt', key: 'greet' } })
    setFormValue(client.sessions, 'tab-1', 'prompt:greet', { city: 'Oslo' })
    await client.disconnectMcp('tab-1')
    await client.connectMcp(tab())
    expect(session().view).toEqual({ left: 'prompts', picked: { kind: 'prompt', key: 'greet' } })
    expect(formValueOf(client.sessions, 'tab-1', 'prompt:greet')).toEqual({ city: 'Oslo' })
    expect(formValueOf(client.sessions, 'tab-1', 'tool:echo')).toEqual({})
    store.setState({ tabs: [], activeTabId: null })
    await tick()
    expect(client.sessions.getState().byTab).toEqual({})
    expect(formValueOf(client.sessions, 'tab-1', 'prompt:greet')).toEqual({ city: 'Oslo' })
  })

  it('reports a failed connect and a stdio entry without a command, which sends nothing', async () => {
    const failing = scriptedServer()
    failing.methods.mcpConnect = async () => {
      throw new Error('spawn nope ENOENT')
    }
    const a = await setup(failing)
    await a.client.connectMcp(a.tab())
    expect(a.session()).toMatchObject({ status: 'error', error: 'spawn nope ENOENT' })
    expect(a.store.getState().console[0]).toMatchObject({ state: 'error', error: 'spawn nope ENOENT' })

    const b = await setup()
    const empty = { ...b.tab(), draft: { ...b.tab().draft, mcp: { ...b.tab().draft.mcp!, command: '' } } }
    await b.client.connectMcp(empty)
    expect(b.session()).toMatchObject({ status: 'error', error: 'Enter the command that starts the server' })
    expect(b.server.calls).toEqual([])
  })

  it('records calls newest first with their outcome and mirrors each into the console', async () => {
    const { client, session, store, tab } = await setup()
    await client.connectMcp(tab())
    const call = await client.callMcp('tab-1', 'tool', 'echo', 'tools/call', { name: 'echo', arguments: {} })
    expect(call).toMatchObject({ kind: 'tool', target: 'echo', result: { isError: true } })
    expect(call.timeMs).toBeGreaterThanOrEqual(0)
    const failed = await client.callMcp('tab-1', 'prompt', 'x', 'prompts/nope', {})
    expect(failed.error).toBe('Method not found: prompts/nope')
    expect(session().calls.map((c) => c.id)).toEqual([failed.id, call.id])
    const entries = store.getState().console
    expect(entries.at(-2)).toMatchObject({ name: 'Everything · tools/call echo', state: 'done', mcp: { isError: true } })
    expect(entries.at(-1)).toMatchObject({ state: 'error', error: 'Method not found: prompts/nope' })
  })

  it('keeps the last 3000 messages and the last 100 calls', async () => {
    const { client, server, session } = await setup()
    for (let i = 0; i < 3001; i++) server.send('tab-1', 'info', `note ${i}`)
    expect(session().log).toHaveLength(3000)
    expect(session().log[0].message).toBe('note 1')
    for (let i = 0; i < 101; i++) await client.callMcp('tab-1', 'resource', `r${i}`, 'resources/list', {})
    expect(session().calls).toHaveLength(100)
    expect(session().calls.at(-1)!.target).toBe('r1')
  })

  it('reads a disconnect the user asked for as not connected, and a session that ended by itself as its reason', async () => {
    const { client, server, session, tab } = await setup()
    await client.connectMcp(tab())
    server.send('tab-1', 'closed', 'The server process exited')
    expect(session()).toMatchObject({ status: 'closed', error: 'The server process exited' })
    await client.connectMcp(tab())
    await client.disconnectMcp('tab-1')
    expect(session().status).toBe('closed')
    expect(session().error).toBeUndefined()
    expect(session().log.at(-1)).toMatchObject({ dir: 'closed', message: 'Disconnected' })
    // A later session that the server ends still says why.
    await client.connectMcp(tab())
    server.send('tab-1', 'closed', 'The server process exited')
    expect(session()).toMatchObject({ status: 'closed', error: 'The server process exited' })
  })

  it('closes when the native side ends the session, and forgets the session of a closed tab', async () => {
    const { client, server, session, store, tab } = await setup()
    await client.connectMcp(tab())
    server.send('tab-1', 'closed', 'The server process exited')
    expect(session()).toMatchObject({ status: 'closed', error: 'The server process exited' })
    await client.connectMcp(tab())
    server.calls.length = 0
    store.setState({ tabs: [], activeTabId: null })
    await tick()
    expect(server.calls).toEqual(['disconnect tab-1'])
    server.send('tab-1', 'closed', 'Disconnected')
    expect(client.sessions.getState().byTab).toEqual({})
  })

  it('makes no session again for a tab closed while its lists and a call were on their way, and tells nothing of them', async () => {
    let release!: () => void
    const held = new Promise<void>((r) => (release = r))
    const server = scriptedServer({
      answers: {
        'tools/list': async () => (await held, { tools: [{ name: 'a' }] }),
        'prompts/list': async () => {
          await held
          throw new Error('Session not found')
        },
        'tools/call': async () => (await held, { content: [] }),
      },
    })
    const { client, session, store, tab } = await setup(server)
    const connecting = client.connectMcp(tab())
    await vi.waitFor(() => expect(session().status).toBe('connected'))
    const calling = client.callMcp('tab-1', 'tool', 'a', 'tools/call', { name: 'a' })
    store.setState({ tabs: [], activeTabId: null })
    await vi.waitFor(() => expect(client.sessions.getState().byTab).toEqual({}))
    release()
    await Promise.all([connecting, calling])
    expect(client.sessions.getState().byTab).toEqual({})
    expect(store.getState().toasts).toEqual([])
  })
})
