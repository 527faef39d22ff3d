import { describe, expect, it } from 'vitest'
import type { PhaseProgress, ScriptContext, ScriptSource, WorkerMessage } from '../scripts/records'
import { formatLogValue } from './api/format'
import { runPhase, ScriptRequests } from './phase'

const ctx = (fields: Partial<ScriptContext['vars']> = {}): ScriptContext => ({
  phase: 'pre',
  info: { requestName: 'R', requestId: 'r1', iteration: 0, iterationCount: 1 },
  vars: { globals: {}, collection: {}, environment: null, environmentName: '', data: {}, local: {}, ...fields },
  request: { method: 'GET', url: 'http://h/', headers: [], body: { mode: 'none', raw: '', urlencoded: [], graphql: { query: '', variables: '' } } },
})

async function run(scripts: ScriptSource[], context = ctx()) {
  const posted: WorkerMessage[] = []
  const progress: PhaseProgress[] = []
  const result = await runPhase(scripts, context, new ScriptRequests((m) => posted.push(m)), (p) => progress.push(p))
  return { result, posted, progress }
}

describe('running a phase', () => {
  it('stops at a failing script, labelled, and keeps what ran before', async () => {
    const { result } = await run([
      { source: 'Collection “C”', code: 'pm.globals.set("a", "1")' },
      { source: 'Folder “F”', code: 'this is not javascript' },
      { source: 'Request', code: 'pm.globals.set("b", "2")' },
    ])
    expect(result.error).toMatch(/^Folder “F”: SyntaxError: /)
    expect(result.changes.globals.set).toEqual({ a: '1' })
  })

  it.each([
    ['a thrown error of another name', 'null.x', /^Request: TypeError: /],
    ['an error named "Error", without its name', 'throw new Error("plain")', /^Request: plain$/],
    ['a thrown text', 'throw "just text"', /^Request: just text$/],
    ['a module outside the table', 'require("fs")', /^Request: Module 'fs' isn't available in Zembra scripts\. Available: chai, crypto-js, lodash, uuid, atob, btoa\.$/],
  ])('reports %s', async (_what, code, want) => {
    expect((await run([{ source: 'Request', code }])).result.error).toMatch(want)
  })

  it('compiles a script that declares a parameter name, as shared scripts do', async () => {
    const { result } = await run([
      {
        source: 'Request',
        code: `const CryptoJS = require('crypto-js'); let _ = require('lodash'); var pm2 = pm
               pm2.globals.set('md5', CryptoJS.MD5('a').toString()); pm2.globals.set('max', _.max([1, 3]))`,
      },
    ])
    expect(result.error).toBeUndefined()
    expect(result.changes.globals.set).toEqual({ md5: '0cc175b9c0f1b6a831c399e269772661', max: '3' })
  })

  it('keeps a variable named like an object built-in as a plain name', async () => {
    const { result } = await run(
      [{ source: 'Request', code: 'pm.globals.set("__proto__", "p"); pm.variables.set("constructor", "c"); pm.globals.set("seen", pm.globals.get("__proto__"))' }],
      ctx({ globals: JSON.parse('{"__proto__": "old"}') }),
    )
    expect(Object.entries(result.changes.globals.set)).toEqual([['__proto__', 'p'], ['seen', 'p']])
    expect(Object.entries(result.local)).toEqual([['constructor', 'c']])
  })

  it('tracks set, unset and clear per scope, and warns when no environment is active', async () => {
    const { result } = await run([
      {
        source: 'Request',
        code: `pm.globals.unset("a"); pm.globals.set("a", "again"); pm.globals.set("b", 1); pm.globals.unset("b")
               pm.collectionVariables.clear(); pm.collectionVariables.set("only", "one")
               pm.environment.set("e", "x"); console.log(pm.environment.get("e"))`,
      },
    ])
    expect(result.changes.globals).toEqual({ set: { a: 'again' }, unset: ['b'], cleared: false })
    expect(result.changes.collection).toEqual({ set: { only: 'one' }, unset: [], cleared: true })
    expect(result.changes.environment).toEqual({ set: {}, unset: [], cleared: false })
    expect(result.logs.map((l) => [l.level, l.text])).toEqual([['warn', 'No environment is active, so the change was not saved.'], ['log', 'x']])
  })

  it('adds the legacy tests after the others; only log lines are reported before the result', async () => {
    const { result, progress } = await run([
      {
        source: 'Request',
        code: 'tests["ok"] = 1; tests["no"] = 0; pm.test("first", () => { throw new Error("bad") }); pm.globals.set("g", "1"); pm.variables.set("mine", "x"); console.log("x")',
      },
    ])
    expect(result.tests).toEqual([
      { name: 'first', passed: false, error: 'bad' },
      { name: 'ok', passed: true },
      { name: 'no', passed: false },
    ])
    expect(result.changes.globals.set).toEqual({ g: '1' })
    expect(result.local).toEqual({ mine: 'x' })
    expect(progress).toEqual([{ logs: [expect.objectContaining({ text: 'x', source: 'Request' })] }])
  })

  it('waits for a script request that was not awaited, and answers by id', async () => {
    const posted: WorkerMessage[] = []
    const requests = new ScriptRequests((m) => {
      posted.push(m)
      if (m.type === 'send') queueMicrotask(() => {
        requests.settle(99, { error: 'not waiting' })
        requests.settle(m.id, { response: { code: 201, status: 'Created', headers: [], body: '', responseTime: 1, responseSize: 0 } })
      })
    })
    const result = await runPhase([{ source: 'Request', code: 'pm.sendRequest("http://h/x", (e, r) => console.log(r.code))' }], ctx(), requests, () => {})
    expect(posted).toEqual([{ type: 'send', id: 1, request: 'http://h/x' }])
    expect(result.logs.map((l) => l.text)).toEqual(['201'])
  })
})

describe('formatting logged values', () => {
  const shared = { n: 1 }
  it.each<[string, unknown, string]>([
    ['a text', 'plain', 'plain'],
    ['undefined', undefined, 'undefined'],
    ['a big integer', 12n, '12n'],
    ['a function', function named() {}, '[Function named]'],
    ['an object twice', { a: shared, b: shared }, '{\n  "a": {\n    "n": 1\n  },\n  "b": "[Circular]"\n}'],
    ['a map and a set', [new Map([['k', 1]]), new Set([2])], '[\n  {\n    "k": 1\n  },\n  [\n    2\n  ]\n]'],
    ['an object whose JSON throws', { toJSON() { throw new Error('no') } }, '[object Object]'],
    ['an object without a prototype whose JSON throws', Object.assign(Object.create(null), { toJSON() { throw new Error('no') } }), '[object Object]'],
  ])('%s', (_what, value, want) => expect(formatLogValue(value)).toBe(want))
})
