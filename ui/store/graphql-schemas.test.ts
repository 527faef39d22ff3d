import { getIntrospectionQuery, graphql as execute } from 'graphql'
import { beforeEach, describe, expect, it } from 'vitest'
import type { StoreApi } from 'zustand/vanilla'
import type { AppInfo, HttpResponse, SendRequest } from '../api/wire'
import { newCollection, newRequest, newRow } from '../model/factories'
import type { Request, Tab, Workspace } from '../model/records'
import { defaultSettings } from '../model/settings'
import { fakeApi } from '../testing/fake-api'
import { servedSchema as served } from '../testing/graphql-schema'
import { schemaFromReply, schemaKey } from './graphql-schemas'
import type { AppStore } from './state'
import { createAppStore } from './store'

function reply(status: number, body: unknown): HttpResponse {
  return {
    status, statusText: '', httpVersion: 'HTTP/1.1', url: '', headers: [], requestHeaders: [],
    bodyText: typeof body === 'string' ? body : JSON.stringify(body), bodyBase64: null,
    contentType: 'application/json', size: 0, headersSize: 0, truncated: false, timeMs: 1, ttfbMs: 1, redirects: [], remoteAddr: null, viaProxy: false,
  }
}

/** An endpoint that answers introspection from `served`, or whatever `answer` says next. */
function endpoint() {
  const sent: SendRequest[] = []
  let answer: ((req: SendRequest) => Promise<HttpResponse>) | null = null
  const send = async (req: SendRequest) => {
    sent.push(req)
    if (answer) return answer(req)
    const { query } = JSON.parse((req.body as { content: string }).content) as { query: string }
    return reply(200, await execute({ schema: served, source: query }))
  }
  return { sent, send, answerWith: (a: typeof answer) => (answer = a) }
}

function tabOf(draft: Partial<Request>, collectionId: string | null = null): Tab {
  const request = newRequest({ name: 'Q', ...draft }, 'POST')
  return { id: `tab-${request.id}`, requestId: null, collectionId, draft: request, dirty: false }
}

const workspace = (): Workspace => ({ version: 1, collections: [], environments: [], globals: [newRow('host', 'api.test')], activeEnvironmentId: null })

describe('schema keys', () => {
  const env = { workspace: workspace(), settings: defaultSettings(), appVersion: '1.0' }
  it.each([
    ['https://api.test/graphql?x=1#top', 'https://api.test/graphql'],
    ['https://{{host}}/graphql?token=abc', 'https://api.test/graphql'],
    ['  https://api.test/g#frag?not-a-query ', 'https://api.test/g'],
    ['', null],
    ['   ', null],
    ['?only=query', null],
  ])('%j gives %j', async (url, want) => expect(await schemaKey(tabOf({ url }), env)).toBe(want))

  it('does not depend on the variables or the GET query string', async () => {
    const tab = tabOf({ url: 'https://api.test/graphql', method: 'GET' })
    tab.draft.body = { ...tab.draft.body, mode: 'graphql', graphql: { query: '{ a }', variables: '{ not json' } }
    expect(await schemaKey(tab, env)).toBe('https://api.test/graphql')
  })

  it('uses the variables of the tab collection', async () => {
    const collection = { ...newCollection('C'), variables: [newRow('host', 'coll.test')] }
    const env2 = { ...env, workspace: { ...workspace(), collections: [collection] } }
    expect(await schemaKey(tabOf({ url: 'http://{{host}}/q' }, collection.id), env2)).toBe('http://coll.test/q')
  })
})

describe("the store's schemas", () => {
  let server: ReturnType<typeof endpoint>
  let store: StoreApi<AppStore>
  beforeEach(() => {
    server = endpoint()
    store = createAppStore({ ...fakeApi().api, send: server.send }, { confirm: async () => false })
    store.setState({ workspace: workspace(), settings: defaultSettings(), appInfo: { version: '1.0' } as AppInfo })
  })
  const entry = (key: string) => store.getState().graphqlSchemas[key]
  const loadSchema = (tab: Tab) => store.getState().loadGraphqlSchema(tab)

  it('introspects with the draft headers, shares the entry between query strings and counts the types', async () => {
    const a = tabOf({ url: 'https://{{host}}/graphql?a=1', method: 'GET', headers: [newRow('X-Key', 'k1')] })
    await loadSchema(a)
    const e = entry('https://api.test/graphql')
    expect(e).toMatchObject({ status: 'ready', types: 11 })
    expect(e.error).toBeUndefined()
    expect(e.schema!.getType('User')).toBeTruthy()
    const req = server.sent[0]
    expect(req.method).toBe('POST')
    expect(req.id).toMatch(/^introspect-[0-9a-f]{16}$/)
    expect(req.url).toBe('https://api.test/graphql?a=1')
    expect(req.headers).toContainEqual(['X-Key', 'k1'])
    expect(req.headers).toContainEqual(['Content-Type', 'application/json'])
    const sentBody = JSON.parse((req.body as { content: string }).content)
    expect(sentBody).toEqual({ query: getIntrospectionQuery({ descriptions: true, inputValueDeprecation: true }) })

    // Another tab whose URL differs in its query string uses the same entry.
    const b = tabOf({ url: 'https://api.test/graphql?b=2' })
    expect(await schemaKey(b, { workspace: workspace(), settings: defaultSettings(), appVersion: '1.0' })).toBe('https://api.test/graphql')
    expect(Object.keys(store.getState().graphqlSchemas)).toEqual(['https://api.test/graphql'])
  })

  it('sends once while a load of the same endpoint runs', async () => {
    let release!: () => void
    const gate = new Promise<void>((ok) => (release = ok))
    server.answerWith(async (req) => {
      await gate
      const { query } = JSON.parse((req.body as { content: string }).content)
      return reply(200, await execute({ schema: served, source: query }))
    })
    const first = loadSchema(tabOf({ url: 'https://api.test/graphql' }))
    await new Promise((ok) => setTimeout(ok, 20))
    expect(entry('https://api.test/graphql').status).toBe('loading')
    await loadSchema(tabOf({ url: 'https://api.test/graphql?other' }))
    release()
    await first
    expect(server.sent).toHaveLength(1)
    expect(entry('https://api.test/graphql').status).toBe('ready')
  })

  it('keeps the old schema, type count and time beside the error of a failed refresh', async () => {
    const tab = tabOf({ url: 'https://api.test/graphql' })
    await loadSchema(tab)
    const before = entry('https://api.test/graphql')
    server.answerWith(async () => {
      throw new Error('Could not connect to the server')
    })
    await loadSchema(tab)
    const after = entry('https://api.test/graphql')
    expect(after).toEqual({ ...before, status: 'error', error: 'Could not connect to the server' })
    // A later refresh that works clears the error.
    server.answerWith(null)
    await loadSchema(tab)
    expect(entry('https://api.test/graphql').error).toBeUndefined()
  })

  it('without a key sends nothing and stores nothing', async () => {
    await loadSchema(tabOf({ url: '  ' }))
    expect(server.sent).toEqual([])
    expect(store.getState().graphqlSchemas).toEqual({})
  })

  it('a first failure has no schema: "Schema unavailable"', async () => {
    server.answerWith(async () => reply(401, { message: 'no token' }))
    await loadSchema(tabOf({ url: 'https://api.test/graphql' }))
    const e = entry('https://api.test/graphql')
    expect(e).toEqual({ status: 'error', error: 'HTTP 401: no schema in response' })
  })
})

describe('introspection replies', () => {
  const binary = { ...reply(200, ''), bodyText: null, bodyBase64: 'AAE=' }
  it.each([
    [binary, 'HTTP 200: not a text response'],
    [reply(502, '<html>bad gateway</html>'), 'HTTP 502: response is not JSON'],
    [reply(401, { error: 'unauthorized' }), 'HTTP 401: no schema in response'],
    [reply(200, 'null'), 'HTTP 200: no schema in response'],
    [reply(200, { data: null }), 'HTTP 200: no schema in response'],
    [reply(200, { data: {}, errors: [] }), 'HTTP 200: no schema in response'],
    [reply(400, { errors: [{ message: 'introspection is off' }, { message: 'second' }] }), 'Introspection failed: introspection is off; second'],
    [reply(200, { data: { __schema: { types: 'nonsense' } } }), /.+/],
  ])('%# fails with its text', async (response, want) => {
    await expect(schemaFromReply(response)).rejects.toThrow(want)
  })
})
