// Compares our reference resolution with newman's, the reference runner of Postman
// collections, on one table. Newman runs for real: it sends each text as the raw body of a
// request to a loopback server, which records what arrived.
//
// Only what both programs define alike is compared. By design they differ in:
// - depth: we resolve 5 levels, newman 19;
// - names: we trim "{{ name }}", newman looks up " name ";
// - dynamic variables: $uuid, $timestampMs and $randomId are ours only, and newman has many more.
import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { createRequire } from 'node:module'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { newRow } from './factories'
import type { Variable, Workspace } from './records'
import { buildVariableMap, resolveVariables } from './variables'

interface Newman {
  run(options: object, done: (err: Error | null) => void): unknown
}
const newman = createRequire(import.meta.url)('newman') as Newman

// One scope for both: our globals, newman's environment.
const variables: Array<{ key: string; value: string; enabled?: boolean }> = [
  { key: 'host', value: 'api.test' },
  { key: 'url', value: 'https://{{host}}/v1' },
  { key: 'l1', value: '{{l2}}' },
  { key: 'l2', value: '{{l3}}' },
  { key: 'l3', value: '{{l4}}' },
  { key: 'l4', value: '{{l5}}' },
  { key: 'l5', value: 'deep' },
  { key: 'self', value: '{{self}}' },
  { key: 'open', value: '{{' },
  { key: 'close', value: 'host}}' },
  { key: 'dollar', value: "$& $1 $' $$" },
  { key: 'empty', value: '' },
  { key: 'off', value: 'hidden', enabled: false },
  { key: '$guid', value: 'mine' },
  { key: 'id', value: '{{$randomInt}}' },
  { key: 'a.b-c', value: 'dotted' },
  { key: 'ü', value: 'umlaut' },
]

const exact = [
  'plain text',
  '{{host}}',
  '{{url}}/users?q={{host}}',
  '{{l1}}',
  '{{l3}}-{{l4}}-{{l5}}',
  '{{self}}',
  '{{open}}{{close}}',
  '{{dollar}}',
  '[{{empty}}]',
  '{{off}}',
  '{{missing}} and {{host}}',
  '{{}}',
  '{{ }}',
  '{ {host} } {{{host}}}',
  '{{$guid}}',
  '{{a.b-c}} {{ü}}',
]

const uuid = /[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}/
const shapes: Array<[string, RegExp]> = [
  ['{{$randomUUID}}', new RegExp(`^${uuid.source}$`)],
  ['{{$timestamp}}', /^\d{10}$/],
  ['{{$isoTimestamp}}', /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/],
  ['{{$randomInt}}', /^(\d|[1-9]\d{1,2}|1000)$/],
  ['n={{id}}', /^n=(\d|[1-9]\d{1,2}|1000)$/],
]

let server: Server
let received: Map<string, string>

/** Runs newman over the texts; answers what the server received for each, in order. */
async function newmanResolves(texts: string[], vars = variables): Promise<string[]> {
  received = new Map()
  const port = (server.address() as AddressInfo).port
  const collection = {
    info: { name: 'oracle', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
    item: texts.map((raw, i) => ({
      name: `case ${i}`,
      request: { method: 'POST', url: `http://127.0.0.1:${port}/${i}`, body: { mode: 'raw', raw } },
    })),
  }
  const environment = { values: vars.map((v) => ({ key: v.key, value: v.value, disabled: v.enabled === false })) }
  await new Promise<void>((ok, fail) => newman.run({ collection, environment, reporters: [] }, (e) => (e ? fail(e) : ok())))
  return texts.map((_, i) => received.get(`/${i}`) ?? '(nothing arrived)')
}

function ourMap(vars = variables) {
  const globals: Variable[] = vars.map((v) => newRow(v.key, v.value, v.enabled !== false))
  const ws: Workspace = { version: 1, collections: [], environments: [], globals, activeEnvironmentId: null }
  return buildVariableMap(ws, null)
}

beforeAll(async () => {
  server = createServer((req, res) => {
    let body = ''
    req.setEncoding('utf8')
    req.on('data', (chunk: string) => (body += chunk))
    req.on('end', () => {
      received.set(req.url ?? '', body)
      res.end()
    })
  })
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
})
afterAll(() => new Promise<void>((ok) => server.close(() => ok())))

describe('reference resolution against newman', () => {
  it('gives the same text for nesting, unresolved references and look-ups', { timeout: 30000 }, async () => {
    const theirs = await newmanResolves(exact)
    const map = ourMap()
    const rows = exact.map((text, i) => ({ text, ours: resolveVariables(text, map), theirs: theirs[i] }))
    for (const row of rows) expect(row.ours, JSON.stringify(row)).toBe(row.theirs)
  })

  it('gives dynamic variables the same shapes, fresh at every use', { timeout: 30000 }, async () => {
    const texts = [...shapes.map(([t]) => t), '{{$randomUUID}} {{$randomUUID}}']
    const theirs = await newmanResolves(texts)
    const map = ourMap()
    // $randomUUID is newman's name for what we call $uuid (and both call $guid).
    const ours = texts.map((t) => resolveVariables(t.replaceAll('$randomUUID', '$uuid'), map))
    shapes.forEach(([text, shape], i) => {
      expect(theirs[i], `newman: ${text}`).toMatch(shape)
      expect(ours[i], `ours: ${text}`).toMatch(shape)
    })
    for (const pair of [theirs[shapes.length], ours[shapes.length]]) {
      const [a, b] = pair.split(' ')
      expect(a).toMatch(uuid)
      expect(b).toMatch(uuid)
      expect(a).not.toBe(b)
    }
  })

  it('differs where the designs differ: depth and trimming', { timeout: 30000 }, async () => {
    // l0 makes the chain six links long.
    const vars = [...variables, { key: 'l0', value: '{{l1}}' }]
    const texts = ['{{l0}}', '{{ host }}']
    expect(await newmanResolves(texts, vars)).toEqual(['deep', '{{ host }}'])
    expect(texts.map((t) => resolveVariables(t, ourMap(vars)))).toEqual(['{{l5}}', 'api.test'])
  })
})
