import { buildSchema, getIntrospectionQuery, graphql as execute, type GraphQLSchema } from 'graphql'
import { beforeEach, describe, expect, it } from 'vitest'
import type { HttpResponse, SendRequest } from '../../api/wire'
import { newCollection, newRequest, newRow } from '../../model/factories'
import type { Request, Tab, Workspace } from '../../model/records'
import { defaultSettings } from '../../model/settings'
import { docsPlaceOf, kindOf, listedTypes, notationParts, rootTypes, searchSchema } from './docs'
import { schemaStateText, shownOperation } from './GraphqlPane'
import { loadSchema, schemaFromReply, schemaKey, schemaStore, type SchemaEnv } from './schema-store'

const sdl = `
  """A person"""
  type User implements Node { id: ID!, name: String @deprecated(reason: "use fullName"), friends(first: Int = 10): [User!]! }
  interface Node { id: ID! }
  enum Role { ADMIN, GUEST }
  union Result = User
  input UserFilter { role: Role, userName: String }
  type Query { user(id: ID!): User, users(filter: UserFilter): [User!]!, search(q: String!): [Result] }
  type Mutation { renameUser(id: ID!, name: String!): User }
`
const served = buildSchema(sdl)

function reply(status: number, body: unknown): HttpResponse {
  return {
    status, statusText: '', httpVersion: 'HTTP/1.1', url: '', headers: [], requestHeaders: [],
    bodyText: typeof body === 'string' ? body : JSON.stringify(body), bodyBase64: null,
    contentType: 'application/json', size: 0, headersSize: 0, truncated: false, timeMs: 1, ttfbMs: 1, redirects: [], remoteAddr: null,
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

describe('loadSchema', () => {
  let server: ReturnType<typeof endpoint>
  let env: SchemaEnv
  beforeEach(() => {
    schemaStore.setState({ byKey: {} })
    server = endpoint()
    env = { workspace: workspace(), settings: defaultSettings(), appVersion: '1.0', send: server.send }
  })
  const entry = (key: string) => schemaStore.getState().byKey[key]

  it('introspects with the draft headers, shares the entry between query strings and counts the types', async () => {
    const a = tabOf({ url: 'https://{{host}}/graphql?a=1', method: 'GET', headers: [newRow('X-Key', 'k1')] })
    await loadSchema(a, env)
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
    expect(await schemaKey(b, env)).toBe('https://api.test/graphql')
    expect(Object.keys(schemaStore.getState().byKey)).toEqual(['https://api.test/graphql'])
  })

  it('sends once while a load of the same endpoint runs', async () => {
    let release!: () => void
    const gate = new Promise<void>((ok) => (release = ok))
    server.answerWith(async (req) => {
      await gate
      const { query } = JSON.parse((req.body as { content: string }).content)
      return reply(200, await execute({ schema: served, source: query }))
    })
    const first = loadSchema(tabOf({ url: 'https://api.test/graphql' }), env)
    await new Promise((ok) => setTimeout(ok, 20))
    expect(entry('https://api.test/graphql').status).toBe('loading')
    await loadSchema(tabOf({ url: 'https://api.test/graphql?other' }), env)
    release()
    await first
    expect(server.sent).toHaveLength(1)
    expect(entry('https://api.test/graphql').status).toBe('ready')
  })

  it('keeps the old schema, type count and time beside the error of a failed refresh', async () => {
    const tab = tabOf({ url: 'https://api.test/graphql' })
    await loadSchema(tab, env)
    const before = entry('https://api.test/graphql')
    server.answerWith(async () => {
      throw new Error('Could not connect to the server')
    })
    await loadSchema(tab, env)
    const after = entry('https://api.test/graphql')
    expect(after).toEqual({ ...before, status: 'error', error: 'Could not connect to the server' })
    expect(schemaStateText(true, after)).toBe('Refresh failed: Could not connect to the server')
    // A later refresh that works clears the error.
    server.answerWith(null)
    await loadSchema(tab, env)
    expect(entry('https://api.test/graphql').error).toBeUndefined()
  })

  it('without a key sends nothing and stores nothing', async () => {
    await loadSchema(tabOf({ url: '  ' }), env)
    expect(server.sent).toEqual([])
    expect(schemaStore.getState().byKey).toEqual({})
  })

  it('a first failure has no schema: "Schema unavailable"', async () => {
    server.answerWith(async () => reply(401, { message: 'no token' }))
    await loadSchema(tabOf({ url: 'https://api.test/graphql' }), env)
    const e = entry('https://api.test/graphql')
    expect(e).toEqual({ status: 'error', error: 'HTTP 401: no schema in response' })
    expect(schemaStateText(true, e)).toBe('Schema unavailable: HTTP 401: no schema in response')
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

describe('schema docs', () => {
  let schema: GraphQLSchema
  beforeEach(() => {
    schema = served
  })

  it('lists the root types and the browsable types sorted', () => {
    expect(rootTypes(schema).map((r) => `${r.root}: ${r.type.name}`)).toEqual(['query: Query', 'mutation: Mutation'])
    const names = listedTypes(schema).map((t) => t.name)
    expect(names).toEqual([...names].sort())
    expect(names.some((n) => n.startsWith('__'))).toBe(false)
    expect(names).toContain('Boolean')
  })

  it('names the kinds and splits a type notation around its named type', () => {
    const kinds = ['User', 'Node', 'UserFilter', 'Role', 'Result', 'String'].map((n) => kindOf(schema.getType(n)!))
    expect(kinds).toEqual(['type', 'interface', 'input', 'enum', 'union', 'scalar'])
    const friends = (schema.getType('User') as unknown as { getFields(): Record<string, { type: never }> }).getFields().friends
    expect(notationParts(friends.type)).toEqual({ before: '[', name: 'User', after: '!]!' })
  })

  it('searches types and fields in type order', () => {
    expect(searchSchema(schema, '  USER ').map((r) => r.label)).toEqual([
      'Mutation.renameUser', 'Query.user', 'Query.users', 'User', 'UserFilter', 'UserFilter.userName',
    ])
    expect(searchSchema(schema, 'zzz')).toEqual([])
    expect(searchSchema(schema, '   ')).toEqual([])
  })

  it('stops taking types once more than 200 results are collected', () => {
    const many = buildSchema(
      `type Query { a: Int }\n${Array.from({ length: 1200 }, (_, i) => `type T${String(i).padStart(4, '0')} { hit: Int, other: Int }`).join('\n')}`,
    )
    // Each type gives one field: the search stops once past 200.
    const fields = searchSchema(many, 'hit')
    expect(fields.length).toBe(201)
    expect(fields.at(-1)!.label).toBe('T0200.hit')
    // A type adds its own name and its matching fields before the count is looked at again.
    const both = searchSchema(many, 't0')
    expect(both.length).toBe(201)
    expect(both.at(-1)!.label).toBe('T0200')
  })

  it.each([
    [['name', 'String', 'User'], { type: 'User', field: 'name' }],
    [['friends', '[User!]!', 'User'], { type: 'User', field: 'friends' }],
    [[undefined, '[User!]', undefined], { type: 'User' }],
    [['user', 'User', undefined], { type: 'User' }],
    [[undefined, undefined, undefined], null],
  ] as const)('the editor asking for docs of %j shows %j', (args, want) => expect(docsPlaceOf(...args)).toEqual(want))
})

describe('pane texts', () => {
  it.each([
    [false, undefined, 'Enter a URL to load the schema'],
    [true, undefined, 'Schema not loaded'],
    [true, { status: 'loading' as const }, ' Fetching schema…'],
    [true, { status: 'ready' as const, types: 12, fetchedAt: 1_000_000 }, ' Schema: 12 types · just now'],
    [true, { status: 'ready' as const, types: 3, fetchedAt: 1_000_000 - 5 * 60_000 }, ' Schema: 3 types · 5m ago'],
    [true, { status: 'error' as const, error: 'boom' }, 'Schema unavailable: boom'],
  ])('key %s, entry %j reads %j', (hasKey, entry, want) => expect(schemaStateText(hasKey, entry, 1_000_000)).toBe(want))

  it.each([
    [['A', 'B'], undefined, 'A'],
    [['A', 'B'], 'B', 'B'],
    [['A', 'C'], 'B', 'A'],
  ])('operations %j with %j stored show %j', (names, stored, want) => expect(shownOperation(names, stored)).toBe(want))
})
