import { describe, expect, it } from 'vitest'
import { newAuth, newCollection, newEnvironment, newRequest, newRow } from '../model/factories'
import type { Request, Workspace } from '../model/records'
import { defaultSettings } from '../model/settings'
import { textResponse } from '../testing/fake-script-host'
import { consoleEntryJson, newConsoleEntry, requestBodyText, scriptEvents, secretMask, testMessage, type ConsoleEntry } from './console-entry'
import { prepareRequest, type PreparedRequest } from './prepare'

// A collection whose active environment holds the secret token and the plain user.
function workspaceWith(token: string): Workspace {
  const env = { ...newEnvironment('Dev'), id: 'env', variables: [{ ...newRow('token', token), secret: true }, newRow('user', 'ann')] }
  const c = { ...newCollection('c'), id: 'c', environments: [env], activeEnvironmentId: 'env', variables: [newRow('host', 'h.test')] }
  return { version: 1, collections: [c], environments: [], globals: [], activeEnvironmentId: null }
}

async function prepared(draft: Request, workspace: Workspace): Promise<PreparedRequest> {
  const p = await prepareRequest(draft, workspace, defaultSettings(), null, 'c', '1.0')
  if (!p.ok) throw new Error(p.error)
  return p.request
}

const tabOf = (draft: Request) => ({ id: 'tab', draft, collectionId: 'c' })

describe('newConsoleEntry', () => {
  it('lists every referenced variable once: resolved, secret, dynamic or undefined', async () => {
    const workspace = workspaceWith('s3cret')
    const draft = newRequest({
      name: 'Call',
      method: 'post',
      url: 'http://{{host}}/{{ token }}',
      headers: [newRow('X-Id', '{{$uuid}}'), newRow('X-Who', '{{user}}{{nobody}}')],
      auth: { ...newAuth('bearer'), token: '{{token}}' },
    })
    const p = await prepared(draft, workspace)
    const entry = newConsoleEntry('s1', tabOf(draft), p.url, p, null, { workspace, curl: (x) => `curl ${x.url}`, now: 5 })
    expect(entry.variables).toEqual([
      { name: 'host', value: 'h.test', secret: false },
      { name: 'token', value: 's3cret', secret: true },
      { name: '$uuid', value: '(dynamic)', secret: false },
      { name: 'user', value: 'ann', secret: false },
      { name: 'nobody', value: '(undefined)', secret: false },
    ])
    expect(entry).toMatchObject({
      id: 's1',
      tabId: 'tab',
      name: 'Call',
      method: 'POST',
      url: 'http://h.test/s3cret',
      startedAt: 5,
      state: 'running',
      events: [],
      request: { curl: 'curl http://h.test/s3cret', bodyMode: 'none', body: null },
    })
    expect(entry.request.headers).toContainEqual(['Authorization', 'Bearer s3cret'])
    expect(entry).not.toHaveProperty('error')
  })

  it('a send that ended before it was prepared holds one "local" event at +0 ms and nothing it sent', () => {
    const workspace = workspaceWith('x')
    const draft = newRequest({ url: '{{host}}/a', body: { ...newRequest().body, mode: 'json', raw: '{}' } })
    const entry = newConsoleEntry('s2', tabOf(draft), draft.url, null, 'GraphQL variables are not valid JSON', { workspace })
    expect(entry).toMatchObject({
      state: 'error',
      error: 'GraphQL variables are not valid JSON',
      url: '{{host}}/a',
      method: 'GET',
      request: { headers: [], bodyMode: 'json', body: null, curl: '' },
      events: [{ id: 's2', tMs: 0, kind: 'local', message: 'Could not prepare request: GraphQL variables are not valid JSON', data: null }],
    })
    expect(entry.variables).toEqual([{ name: 'host', value: '(undefined)', secret: false }])
  })
})

it.each([
  [{ type: 'multipart', parts: [{ name: 'a', value: '1', isFile: false, contentType: null }, { name: 'f', value: '/tmp/x.png', isFile: true, contentType: null }] }, null, 'a: 1\nf: @/tmp/x.png'],
  [{ type: 'file', path: '/tmp/body.bin' }, null, '@/tmp/body.bin'],
  [{ type: 'form', fields: [['a', 'b c']] }, 'a=b%20c', 'a=b%20c'],
  [{ type: 'none' }, null, null],
] as const)('requestBodyText of %j', (body, bodyText, want) => {
  expect(requestBodyText({ body, bodyText } as unknown as PreparedRequest)).toBe(want)
})

it('script events come as logs, the pre error, the post error, then tests, all at one time', () => {
  const events = scriptEvents('s', 12.5, {
    tests: [
      { name: 'ok', passed: true },
      { name: 'bad', passed: false, error: 'expected 1 to be 2' },
      { name: 'later', passed: true, skipped: true },
    ],
    logs: [
      { level: 'warn', phase: 'pre', source: 'Folder “f”', text: 'careful' },
      { level: 'log', phase: 'post', source: 'Request', text: 'done' },
    ],
    preError: 'p',
    postError: 'q',
  })
  expect(events.map((e) => [e.kind, e.message, e.tMs])).toEqual([
    ['script', 'careful', 12.5],
    ['script', 'done', 12.5],
    ['script', 'Pre-request script error: p', 12.5],
    ['script', 'Test script error: q', 12.5],
    ['test', 'PASS  ok', 12.5],
    ['test', 'FAIL  bad — expected 1 to be 2', 12.5],
    ['test', 'SKIP  later', 12.5],
  ])
  expect(events[0].data).toEqual({ level: 'warn', where: 'Pre-request · Folder “f”' })
  expect(events[1].data).toEqual({ level: 'log', where: 'Test · Request' })
  expect(events[5].data).toEqual({ name: 'bad', passed: false, error: 'expected 1 to be 2' })
  expect(testMessage({ name: 'n', passed: false })).toBe('FAIL  n')
})

describe('consoleEntryJson', () => {
  /** An entry of a real preparation, its "send" trace and a response that echoes the request. */
  async function entryFor(secret: string, draft: Partial<Request>): Promise<ConsoleEntry> {
    const workspace = workspaceWith(secret)
    const request = newRequest({ name: 'Masked', url: 'http://{{host}}/p', ...draft })
    const p = await prepared(request, workspace)
    const curl = (x: PreparedRequest) => [`curl --url '${x.url}'`, ...x.headers.map(([n, v]) => `--header '${`${n}: ${v}`.replace(/'/g, `'\\''`)}'`)].join(' ')
    const entry = newConsoleEntry('s', tabOf(request), p.url, p, null, { workspace, curl })
    entry.events.push({ id: 's', tMs: 1, kind: 'send', message: `GET ${p.url}`, data: { headers: p.headers, url: p.url } })
    entry.response = textResponse(200, `you sent ${JSON.stringify(p.headers)}`, { requestHeaders: p.headers, url: p.url })
    return entry
  }

  it.each([
    ['a bearer token', 'tok-123', { auth: { ...newAuth('bearer'), token: '{{token}}' } }],
    ['a token with quotes and a backslash', `it's "a\\b"`, { auth: { ...newAuth('bearer'), token: '{{token}}' } }],
    ['an API key placed in the query', 'k y&=', { auth: { ...newAuth('apikey'), key: 'key', value: '{{token}}', addTo: 'query' } }],
    ['the password of a Basic credential', 'pw-9', { auth: { ...newAuth('basic'), username: 'ann', password: '{{token}}' } }],
    ['a value in a header of its own', 'hdr-val', { headers: [newRow('X-Key', 'pre {{token}} post')] }],
    ['a value in a text body', 'body-val', { method: 'POST', body: { ...newRequest().body, mode: 'text', raw: 'k={{token}}' } }],
  ])('masks %s wherever the copied text holds it', async (_, secret, draft) => {
    const entry = await entryFor(secret, draft as Partial<Request>)
    const text = consoleEntryJson(entry)
    const copied = JSON.parse(text) as ConsoleEntry
    // Before masking, the secret (in some spelling) stood outside the variables list too.
    expect(JSON.stringify({ ...entry, variables: [] })).not.toBe(JSON.stringify({ ...copied, variables: [] }))
    for (const form of [secret, encodeURIComponent(secret), JSON.stringify(secret).slice(1, -1), btoa(`ann:${secret}`)])
      expect(text).not.toContain(form)
    expect(copied.variables.find((v) => v.name === 'token')!.value).toBe(secretMask)
    expect(copied.variables.find((v) => v.name === 'host')!.value).toBe('h.test')
    expect(text).toContain(secretMask)
    expect(text.startsWith('{\n  "id": "s",')).toBe(true)
  })

  it('leaves an entry without secrets as it is, and does not mask placeholder values', async () => {
    const entry = await entryFor('', { url: 'http://{{host}}/{{token}}/(undefined)' })
    entry.variables = entry.variables.map((v) => (v.name === 'token' ? { ...v, value: '(undefined)' } : v))
    expect(consoleEntryJson(entry)).toBe(JSON.stringify({ ...entry, variables: entry.variables.map((v) => (v.secret ? { ...v, value: secretMask } : v)) }, null, 2))
  })
})
