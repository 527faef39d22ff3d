import { describe, expect, it, vi } from 'vitest'
import { BridgeError } from '../api/failure'
import type { HttpResponse, SendRequest } from '../api/wire'
import { newCollection, newFolder, newRequest, newRow } from '../model/factories'
import type { Request, Workspace } from '../model/records'
import { defaultSettings } from '../model/settings'
import { removeNode } from '../model/tree'
import type { ConsoleEntry } from '../send/console-entry'
import type { ScriptContext, ScriptResult } from '../send/script-host'
import { fakeScriptHost, textResponse, writeBackChanges } from '../testing/fake-script-host'
import { DataTable, parseCsv, parseDataFile, scanDataFile } from './data-file'
import { DataLoadCancelled, loadDataFile } from './data-file-load'
import { createRunStore, isFailedResult, keptBody, keptBodyLimit, runExportFileName, runExportJson, runnableRequests, resultPool, runSummary, textPool, type RunOptions } from './run'

const scripted = { pre: '// pre', post: '// post' }

/** Collection "C" with requests a, b (in folder F) and c, all with scripts, and a run host over
 * it whose phases are answered by `answer`. */
function world(answer: (ctx: ScriptContext) => Partial<ScriptResult> | Promise<Partial<ScriptResult>> = () => ({}), o: { sleep?: (ms: number, s: AbortSignal) => Promise<void>; send?: (r: SendRequest) => Promise<HttpResponse> | undefined } = {}) {
  const req = (id: string, extra: Partial<Request> = {}) => newRequest({ id, name: id, url: `http://h.test/${id}?i={{i}}`, scripts: scripted, ...extra })
  const folder = { ...newFolder('F'), id: 'F', items: [req('b')] }
  const mcp = newRequest({ id: 'm', name: 'm', protocol: 'mcp' })
  const c = { ...newCollection('C'), id: 'C', variables: [newRow('v', 'old')], items: [req('a'), folder, mcp, req('c')] }
  let workspace: Workspace = { version: 1, collections: [c], environments: [], globals: [], activeEnvironmentId: null }
  const { scripts, phases } = fakeScriptHost((_, ctx) => answer(ctx))
  const sent: SendRequest[] = []
  const entries: ConsoleEntry[] = []
  const cancel = vi.fn(async () => true)
  // Called with the run's status as the store holds it when the run tells the window it ended.
  const ended = vi.fn<(status: string | undefined) => void>()
  const store = createRunStore({
    getWorkspace: () => workspace,
    applyScriptChanges: (cid, changes) => void (workspace = writeBackChanges(workspace, cid, changes)),
    storeToken: () => {},
    getSettings: defaultSettings,
    appVersion: () => '1.0',
    pushConsoleEntry: (e) => entries.push(e),
    finishConsoleEntry: (id, patch) => Object.assign(entries.find((e) => e.id === id)!, patch),
    addScriptEvents: () => {},
    deps: {
      send: async (r) => (sent.push(r), (await o.send?.(r)) ?? textResponse(r.url.includes('/b') ? 404 : 200, `{"url":"${r.url}"}`)),
      cancel,
      authorize: async () => ({}) as never,
      scripts,
    },
    sleep: o.sleep,
    ended: () => ended(store.getState().run?.status),
  })
  const options = (extra: Partial<RunOptions> = {}): RunOptions => ({
    targetId: 'C',
    requestIds: ['a', 'b', 'c'],
    iterations: 1,
    delayMs: 0,
    data: [],
    dataName: '',
    stopOnFailure: false,
    persistVariables: true,
    keepResponses: true,
    ...extra,
  })
  const results = () => store.getState().run!.results.map((r) => `${r.iteration}:${r.name}:${r.state}`)
  return {
    store,
    options,
    results,
    sent,
    entries,
    phases,
    cancel,
    ended,
    get workspace() {
      return workspace
    },
    set workspace(w: Workspace) {
      workspace = w
    },
  }
}

describe('a collection run', () => {
  it('sends the selected requests in tree order for each iteration, with a console entry each', async () => {
    const w = world()
    await w.store.getState().start(w.options({ iterations: 2 }))
    expect(w.results()).toEqual(['0:a:done', '0:b:done', '0:c:done', '1:a:done', '1:b:done', '1:c:done'])
    const run = w.store.getState().run!
    expect(run.status).toBe('done')
    expect(run.results[1]).toMatchObject({ path: ['F'], method: 'GET', url: 'http://h.test/b?i={{i}}', status: 404 })
    expect(run.results[0].response?.body).toBe('{"url":"http://h.test/a?i={{i}}"}')
    expect(w.entries.map((e) => [e.name, e.tabId, e.state])).toEqual(Array(2).fill([['C › a', '', 'done'], ['C › b', '', 'done'], ['C › c', '', 'done']]).flat())
    // Each phase saw its iteration and the number of iterations.
    expect(w.phases.filter((p) => p.phase === 'pre').map((p) => p.ctx.info.iteration)).toEqual([0, 0, 0, 1, 1, 1])
    expect(runnableRequests(w.workspace.collections[0]).map((r) => r.id)).toEqual(['a', 'b', 'c'])
  })

  it('feeds each iteration its data row, cycling through the rows', async () => {
    const w = world()
    const data = [{ i: '1' }, { i: '2' }, { i: '3' }]
    await w.store.getState().start(w.options({ requestIds: ['a'], iterations: 5, data }))
    expect(w.sent.map((s) => s.url)).toEqual(['1', '2', '3', '1', '2'].map((i) => `http://h.test/a?i=${i}`))
    // Without an iteration count the rows give it.
    const again = world()
    await again.store.getState().start(again.options({ requestIds: ['a'], iterations: 0, data }))
    expect(again.store.getState().run!.iterations).toBe(3)
  })

  it.each([
    ['a name that loops back', 'a', 150],
    ['null, which ends the iteration', null, 1],
    ['a name no selected request has', 'zzz', 1],
  ])('setNextRequest with %s', async (_, next, count) => {
    const w = world((ctx) => (ctx.phase === 'post' && ctx.info.requestName === 'a' ? { nextRequest: next } : {}))
    await w.store.getState().start(w.options({ iterations: 2 }))
    const perIteration = w.store.getState().run!.results.filter((r) => r.iteration === 0)
    expect(perIteration).toHaveLength(count)
    // The next iteration starts again with the first request.
    expect(w.store.getState().run!.results.find((r) => r.iteration === 1)?.name).toBe('a')
  })

  it('a skipped request is no failure and has no console entry', async () => {
    const w = world((ctx) => (ctx.phase === 'pre' && ctx.info.requestName === 'b' ? { skipped: true } : {}))
    await w.store.getState().start(w.options({ stopOnFailure: true }))
    const run = w.store.getState().run!
    expect(w.results()).toEqual(['0:a:done', '0:b:skipped', '0:c:done'])
    expect(run.results[1].error).toBe('Skipped by pm.execution.skipRequest()')
    expect(isFailedResult(run.results[1])).toBe(false)
    expect(w.entries.map((e) => e.name)).toEqual(['C › a', 'C › c'])
    expect(run.status).toBe('done')
  })

  it.each([
    [true, 'failed', ['0:a:done']],
    [false, 'done', ['0:a:done', '0:b:done', '0:c:done']],
  ])('a failing test with stop on failure %s ends %s', async (stopOnFailure, status, results) => {
    const w = world((ctx) => (ctx.phase === 'post' && ctx.info.requestName === 'a' ? { tests: [{ name: 'ok', passed: false, error: 'no' }, { name: 's', passed: false, skipped: true }] } : {}))
    await w.store.getState().start(w.options({ stopOnFailure }))
    expect(w.results()).toEqual(results)
    expect(w.store.getState().run!.status).toBe(status)
    expect(w.ended.mock.calls).toEqual([[status]])
    expect(runSummary(w.store.getState().run!.results)).toMatchObject({ failed: 1, skipped: 1, passed: 0, errors: 0 })
  })

  it('stopping during a delay ends the run at once, stopped', async () => {
    let waiting: () => void = () => {}
    const started = new Promise<void>((ok) => (waiting = ok))
    // A delay that only a stop ends.
    const sleep = (_: number, signal: AbortSignal) => new Promise<void>((ok) => (waiting(), signal.addEventListener('abort', () => ok())))
    const w = world(() => ({}), { sleep })
    const done = w.store.getState().start(w.options({ delayMs: 60_000 }))
    await started
    w.store.getState().stop()
    await done
    expect(w.store.getState().run!.status).toBe('stopped')
    expect(w.ended.mock.calls).toEqual([['stopped']])
    expect(w.results()).toEqual(['0:a:done'])
    // A finished run can be cleared.
    w.store.getState().clear()
    expect(w.store.getState().run).toBeNull()
  })

  it('a stop resolves once the run has ended, with what its finished requests kept in the workspace', async () => {
    let waiting: () => void = () => {}
    const started = new Promise<void>((ok) => (waiting = ok))
    const sleep = (_: number, signal: AbortSignal) => new Promise<void>((ok) => (waiting(), signal.addEventListener('abort', () => ok())))
    const set = { set: { v: 'kept' }, unset: [], cleared: false }
    const none = { set: {}, unset: [], cleared: false }
    const w = world((ctx) => (ctx.phase === 'post' ? { changes: { globals: none, collection: set, environment: none } } : {}), { sleep })
    void w.store.getState().start(w.options({ delayMs: 60_000 }))
    await started
    await w.store.getState().stop()
    expect(w.store.getState().run!.status).toBe('stopped')
    expect(w.ended).toHaveBeenCalledTimes(1)
    expect(w.sent).toHaveLength(1)
    expect(w.workspace.collections[0].variables[0].value).toBe('kept')
    // Nothing runs: a stop answers at once.
    await w.store.getState().stop()
  })

  it('stopping during a send cancels it natively and records it cancelled', async () => {
    let stop = () => {}
    const w = world(() => ({}), {
      // The send of "b" answers only when the native side is told to cancel it.
      send: (r) => (r.url.includes('/b') ? (stop(), new Promise((_, fail) => (cancelled = () => fail(new BridgeError('cancelled', 'Request cancelled'))))) : undefined),
    })
    let cancelled = () => {}
    w.cancel.mockImplementation(async () => (cancelled(), true))
    stop = () => queueMicrotask(() => w.store.getState().stop())
    await w.store.getState().start(w.options())
    expect(w.store.getState().run!.status).toBe('stopped')
    expect(w.results()).toEqual(['0:a:done', '0:b:cancelled'])
    expect(w.cancel).toHaveBeenCalledWith(w.sent[1].id)
  })

  it('with variables not kept, script changes last for the run only', async () => {
    const set = { set: { v: 'new' }, unset: [], cleared: false }
    const none = { set: {}, unset: [], cleared: false }
    const w = world((ctx) =>
      ctx.phase === 'post' && ctx.info.requestName === 'a' ? { changes: { globals: none, collection: set, environment: none } } : {},
    )
    await w.store.getState().start(w.options({ persistVariables: false }))
    const seen = w.phases.filter((p) => p.phase === 'pre').map((p) => p.ctx.vars.collection.v)
    expect(seen).toEqual(['old', 'new', 'new'])
    expect(w.workspace.collections[0].variables[0].value).toBe('old')
    // Kept: the live workspace takes the change.
    const kept = world((ctx) =>
      ctx.phase === 'post' && ctx.info.requestName === 'a' ? { changes: { globals: none, collection: set, environment: none } } : {},
    )
    await kept.store.getState().start(kept.options())
    expect(kept.workspace.collections[0].variables[0].value).toBe('new')
  })

  it('passes over a request deleted while the run goes on', async () => {
    const w = world((ctx) => {
      if (ctx.phase === 'post' && ctx.info.requestName === 'a') w.workspace = { ...w.workspace, collections: removeNode(w.workspace.collections, 'b') }
      return {}
    })
    await w.store.getState().start(w.options())
    expect(w.results()).toEqual(['0:a:done', '0:c:done'])
  })

  it('exports the run with the keys in order and a safe file name', async () => {
    const w = world()
    await w.store.getState().start(w.options({ requestIds: ['b'] }))
    const run = w.store.getState().run!
    const out = JSON.parse(runExportJson(run, w.workspace.collections[0]))
    expect(Object.keys(out)).toEqual(['zembra', 'name', 'collection', 'startedAt', 'finishedAt', 'status', 'iterations', 'summary', 'results'])
    expect(out.results).toEqual([{ iteration: 1, name: 'F / b', method: 'GET', url: 'http://h.test/b?i={{i}}', status: 404, timeMs: 1.5, state: 'done', tests: [] }])
    expect(runExportFileName('Smoke: API / v2')).toBe('Smoke_API_v2-run.json')
  })
})

describe('the results of a long run', () => {
  it('stay in order across blocks, and a run taken during the run keeps what it had', async () => {
    const w = world()
    const seen: Array<{ run: NonNullable<ReturnType<typeof w.store.getState>['run']>; results: string[] }> = []
    const stop = w.store.subscribe((s) => {
      // Take a run now and then, with its results as they were at that moment.
      if (s.run && s.run.results.length % 60 === 1 && seen.every((x) => x.results.length !== s.run!.results.length))
        seen.push({ run: s.run, results: s.run.results.map((r) => `${r.iteration}:${r.name}:${r.state}`) })
    })
    await w.store.getState().start(w.options({ iterations: 120 }))
    stop()
    const run = w.store.getState().run!
    expect(run.results).toHaveLength(360)
    expect(run.results).toBe(run.results)
    expect(w.results()).toEqual(Array.from({ length: 360 }, (_, i) => `${Math.floor(i / 3)}:${'abc'[i % 3]}:done`))
    expect(run.results.map((r) => r.url)).toEqual(w.sent.map((r) => r.url))
    expect(new Set(run.results.map((r) => r.key)).size).toBe(360)
    expect(seen.length).toBeGreaterThan(3)
    for (const { run: then, results } of seen) {
      expect(then.results.map((r) => `${r.iteration}:${r.name}:${r.state}`)).toEqual(results)
      expect(results.at(-1)).toMatch(/:running$/)
    }
    // The export and the summary read the same results as a plain list would give.
    const plain = { ...run, results: [...run.results] }
    expect(runExportJson(run, null)).toBe(runExportJson(plain, null))
    expect(JSON.parse(JSON.stringify(run)).results).toHaveLength(360)
  })
})

describe('data files', () => {
  it.each([
    ['header spaces, quoted comma and quotes, blank line', 'name , note\r\nann,"a, ""b"""\n\nbob,x\n', [{ name: 'ann', note: 'a, "b"' }, { name: 'bob', note: 'x' }]],
    ['missing and extra fields, repeated column', 'a,b,a\n1\n2,3,4,5', [{ a: '', b: '' }, { a: '4', b: '3' }]],
    ['values kept untrimmed', '\uFEFFk\n  x  \n', [{ k: '  x' }]],
    ['a line break inside quotes', 'k,v\n"two\nlines",1', [{ k: 'two\nlines', v: '1' }]],
    ['JSON rows keep their types', '[{"n":1,"b":true}]', [{ n: 1, b: true }]],
  ])('%s', (_, text, rows) => {
    expect(parseDataFile(text, 'data.csv')).toEqual(rows)
  })

  it.each([
    ['', 'x.csv', 'The data file is empty'],
    ['only,a,header', 'x.csv', 'A CSV data file needs a header row and at least one row of values'],
    ['{"a":1}', 'x.json', 'A JSON data file must be an array of objects'],
    ['[1,2]', 'x.txt', 'A JSON data file must be an array of objects'],
    ['[{"a":1},', 'x.json', 'Not valid JSON: '],
    ['k,v\n"open,1\n2,3', 'x.csv', 'unclosed quote at line 2'],
    ['k\n"a"\n"b\n\n', 'x.csv', 'unclosed quote at line 3'],
  ])('%j fails', (text, name, message) => {
    expect(() => parseDataFile(text, name)).toThrow(message)
  })

  // The rows found by the scan and read one at a time are the rows `parseDataFile` gives, and
  // the scan fails where it fails, with the same message.
  // The text may also come in pieces, cut anywhere: the outcome is that of the whole text.
  const sameAsParse = (text: string, name: string, pieces: readonly string[] | string = text) => {
    let expected: unknown
    try {
      expected = { rows: parseDataFile(text, name) }
    } catch (e) {
      expected = { error: (e as Error).message }
    }
    let got: unknown
    try {
      const table = new DataTable(pieces, scanDataFile(pieces, name))
      got = { rows: Array.from({ length: table.length }, (_, i) => table.row(i)) }
    } catch (e) {
      got = { error: (e as Error).message }
    }
    expect(got, JSON.stringify(pieces)).toEqual(expected)
  }
  /** `text` cut at `cuts` (offsets, ascending). */
  const cutAt = (text: string, cuts: number[]) => [0, ...cuts].map((from, i) => text.slice(from, [...cuts, text.length][i]))

  const scanned: Array<[string, string]> = [
    ['name , note\r\nann,"a, ""b"""\n\nbob,x\n', 'data.csv'],
    ['a,b,a\n1\n2,3,4,5', 'd.csv'],
    ['\uFEFF  k\n  x  \n\n', 'd.csv'],
    ['k,v\n"two\r\nlines",1\r\n,\n"",""\n"x"y,\r', 'd.csv'],
    ['"h\n1",b\n1,2', 'd.csv'],
    ['', 'd.csv'],
    [' \n ', 'd.csv'],
    ['only,a,header', 'd.csv'],
    ['k\n\n\n', 'd.csv'],
    ['k,v\n"open,1\n2,3', 'd.csv'],
    ['k\n"a"\n"b\n\n', 'd.csv'],
    ['[{"n":1,"b":true,"s":"}]{\\"\\\\"}, {"o":{"p":[1,{"q":null}]}} ,\n{}]', 'd.json'],
    [' [ ] ', 'd.json'],
    ['[{"a":1}', 'd.json'],
    ['[{"a":1},]', 'd.json'],
    ['[{"a":1} {"b":2}]', 'd.json'],
    ['[{"a":1}]x', 'd.txt'],
    ['{"a":1}', 'd.json'],
    ['[1,2]', 'd.txt'],
    ['[{"a":1},null]', 'd.json'],
    ['[{"a":1},[]]', 'd.json'],
    ['[{"a":tru}]', 'd.json'],
    ['[{"__proto__":{"x":1},"a":"\\u00e9"}]', 'd.json'],
    ['k\n1', 'd.json'],
  ]

  it.each(scanned)('scanned as parsed: %j', (text, name) => sameAsParse(text, name))

  // Every place a piece can end: inside quotes, between the two quotes of a doubled one and
  // the two characters of a CR LF, after the byte order mark, in leading and trailing space.
  it.each(scanned)('scanned as parsed in pieces: %j', (text, name) => {
    for (let cut = 0; cut <= text.length; cut++) sameAsParse(text, name, cutAt(text, [cut]))
    sameAsParse(text, name, text.split(''))
    sameAsParse(text, name, ['', ...text.split('').flatMap((c) => [c, ''])])
  })

  it('reads space the way trim does, in pieces too', () => {
    const spaces = ['\t', '\n', '\v', '\f', '\r', ' ', '\u00a0', '\u1680', '\u2000', '\u200a', '\u2028', '\u2029', '\u202f', '\u205f', '\u3000', '\ufeff']
    for (const space of spaces) {
      const text = `${space}\uFEFFk${space}\n1${space}`
      sameAsParse(text, 'd.csv')
      sameAsParse(text, 'd.csv', text.split(''))
    }
    // Not space: kept, as parse keeps it.
    sameAsParse('\u200bk\n1\u200b', 'd.csv', ['\u200bk', '\n1\u200b'])
  })

  it('scanned as parsed: random CSV texts of quotes, commas and line breaks', () => {
    let seed = 7
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648
    const pieces = ['a', 'b', ' ', ',', '"', '""', '\n', '\r', '\r\n', 'é', '😀']
    for (let n = 0; n < 2000; n++) {
      const text = Array.from({ length: 1 + Math.floor(next() * 24) }, () => pieces[Math.floor(next() * pieces.length)]).join('')
      sameAsParse(text, 'r.csv')
      const cuts = [...new Set(Array.from({ length: 3 }, () => Math.floor(next() * (text.length + 1))))].sort((a, b) => a - b)
      sameAsParse(text, 'r.csv', cutAt(text, cuts))
    }
  })

  it('a large file is found in one pass, with progress told along the way', async () => {
    const text = 'id,name\n' + Array.from({ length: 200_000 }, (_, i) => `${i},n${i}`).join('\n')
    const told: number[] = []
    const table = await loadDataFile(text, 'big.csv', (d) => told.push(d)).table
    expect(table.length).toBe(200_000)
    expect(table.row(199_999)).toEqual({ id: '199999', name: 'n199999' })
    expect(told.length).toBeGreaterThan(0)
    expect(told.every((d, i) => d > 0 && d < 1 && (i === 0 || d > told[i - 1]))).toBe(true)
  })

  it('a load stopped part way ends as cancelled and reads no further', async () => {
    const text = '[' + Array.from({ length: 100_000 }, (_, i) => `{"id":${i},"note":"${'x'.repeat(40)}"}`).join(',') + ']'
    let told = 0
    const load = loadDataFile(text, 'big.json', () => {
      if (++told === 1) load.cancel()
    })
    await expect(load.table).rejects.toBeInstanceOf(DataLoadCancelled)
    await new Promise((r) => setTimeout(r, 50))
    expect(told).toBe(1)
  })

  it('reads a final line break as a last row of one empty field', () => {
    expect(parseCsv('a,b\n1,2\n')).toEqual([['a', 'b'], ['1', '2'], ['']])
    expect(parseCsv('a\r\rb')).toEqual([['a'], [''], ['b']])
  })
})

describe('a kept response body', () => {
  it('is cut to the limit as a text of its own, a pair cut in two kept as it was cut', () => {
    const long = 'a'.repeat(keptBodyLimit - 1) + '😀tail'
    const kept = keptBody(long)
    expect(kept).toHaveLength(keptBodyLimit)
    expect(kept).toBe(long.slice(0, keptBodyLimit))
    const short = '{"ok":true}'
    expect(keptBody(short)).toBe(short)
  })
})

describe('the texts a run shares between its results', () => {
  it('keeps every response as it came, headers in their order, with or without kept bodies', async () => {
    const headers: Array<[string, string]> = [['Content-Type', 'application/json'], ['Date', 'Mon, 14 Dec 2026 02:00:00 GMT'], ['X-Twice', 'a'], ['X-Twice', 'a'], ['Empty', '']]
    for (const keepResponses of [true, false]) {
      const w = world(() => ({}), { send: async (r) => textResponse(201, `{"u":"${r.url}"}`, { statusText: 'Created', headers, contentType: 'application/json' }) })
      await w.store.getState().start(w.options({ iterations: 3, keepResponses }))
      const results = w.store.getState().run!.results
      expect(results).toHaveLength(9)
      for (const r of results) {
        expect([r.status, r.statusText]).toEqual([201, 'Created'])
        if (keepResponses) expect(r.response).toEqual({ headers, contentType: 'application/json', body: `{"u":"${r.url}"}` })
        else expect(r.response).toBeUndefined()
      }
    }
  })

  it('holds equal answers of different iterations once, and the export and results read the same', async () => {
    // Every answer is a fresh copy, as when it arrives from the native side in a message of its own.
    const answer = (r: SendRequest) => {
      const body = r.url.includes('/a') ? `{"same":${'1'.repeat(20)}}` : `{"u":"${r.url}"}`
      return textResponse(200, body.split('').join(''), { headers: [['Content-Type'.split('').join(''), 'application/json'.split('').join('')], ['Server', 'x']], contentType: 'application/json'.split('').join('') })
    }
    const w = world(() => ({}), { send: async (r) => answer(r) })
    await w.store.getState().start(w.options({ iterations: 3 }))
    const results = w.store.getState().run!.results
    const a = results.filter((r) => r.name === 'a')
    expect(a).toHaveLength(3)
    // Request a answers the same each time: the kept response record itself is shared.
    expect(a[1].response).toBe(a[0].response)
    expect(a[2].response).toBe(a[0].response)
    // Request c's body differs (its URL counts up i), its header list is still the one list.
    const c = results.filter((r) => r.name === 'c')
    expect(c[0].response!.headers).toBe(a[0].response!.headers)
    expect(c[1].response!.body).toBe(`{"u":"${c[1].url}"}`)
    // The same URL each iteration is held once; the results read exactly as the answers.
    expect(new Set(a.map((r) => r.url)).size).toBe(1)
    for (const r of results) {
      expect(r.response).toEqual({ headers: [['Content-Type', 'application/json'], ['Server', 'x']], contentType: 'application/json', body: answer({ url: r.url } as SendRequest).bodyText })
      expect(r.scripts).toEqual({ tests: [], logs: [] })
    }
    // Scripts that reported nothing share one report; the export is unchanged by it.
    expect(results[1].scripts).toBe(results[0].scripts)
    expect(Object.isFrozen(results[0].scripts!.tests)).toBe(true)
    expect(JSON.parse(runExportJson(w.store.getState().run!, null)).results[0].tests).toEqual([])
  })

  it('shares bodies only up to a size and within a budget, and keeps a report with anything in it', () => {
    const pool = resultPool({ lists: 1, bodies: 2, bodyChars: 10, totalBodyChars: 15 })
    const res = (body: string, headers: Array<[string, string]> = [['a', '1']]) => textResponse(200, body.split('').join(''), { headers })
    // Shared: equal and short enough, within the count and the budget.
    expect(pool.response('x', res('0123456789')).body).toBe(pool.response('y', res('0123456789')).body)
    // Too long to share, and past the budget: each result keeps its own text, equal as it came.
    for (const body of ['x'.repeat(11), 'abcdefg']) {
      const first = pool.response('x', res(body)).body
      const second = pool.response('y', res(body)).body
      expect([first, second]).toEqual([body, body])
    }
    // One header list is held; another list is kept as given.
    const other: Array<[string, string]> = [['b', '2']]
    expect(pool.response('z', res('q', other)).headers).toEqual(other)
    expect(pool.response('z', res('q')).headers).toBe(pool.response('x', res('0123456789')).headers)
    const report = { tests: [{ name: 't', passed: true }], logs: [] }
    expect(pool.scripts(report)).toBe(report)
    expect(pool.scripts({ tests: [], logs: [], nextRequest: null })).toEqual({ tests: [], logs: [], nextRequest: null })
  })

  it('gives back every text it is given, holding no more than its limit', () => {
    const pool = textPool(2)
    const texts = ['a', 'b', 'c', 'a', 'c', 'x'.repeat(300), 'x'.repeat(300)]
    expect(texts.map(pool)).toEqual(texts)
  })
})

