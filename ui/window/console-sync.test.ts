import { describe, expect, it } from 'vitest'
import type { TraceEvent } from '../api/wire'
import type { ConsoleEntry } from '../send/console-entry'
import { createAppStore } from '../store/store'
import { fakeApi } from '../testing/fake-api'
import { textResponse } from '../testing/fake-script-host'
import { EarlyTraces, followMainConsole, serveConsoleWindow, type ConsoleBus } from './console-sync'

/** Two windows' event buses joined as the shell joins them: `emit` reaches every window,
 * `emitTo` the labelled one. Each delivery is recorded with its receiver. */
function eventHub() {
  const listeners = new Map<string, Map<string, Set<(p: unknown) => void>>>()
  const delivered: Array<{ to: string; event: string; payload: unknown }> = []
  const deliver = (to: string, event: string, payload: unknown) => {
    delivered.push({ to, event, payload })
    for (const h of [...(listeners.get(to)?.get(event) ?? [])]) h(payload === undefined ? null : payload)
  }
  const busOf = (label: string): ConsoleBus => ({
    emit: (event, payload) => [...listeners.keys()].forEach((to) => deliver(to, event, payload)),
    emitTo: (to, event, payload) => deliver(to, event, payload),
    listen: (event, handler) => {
      const own = listeners.get(label) ?? new Map()
      listeners.set(label, own)
      const set = own.get(event) ?? new Set()
      own.set(event, set)
      set.add(handler as (p: unknown) => void)
      return () => set.delete(handler as (p: unknown) => void)
    },
  })
  // Each window is known to the hub once it exists.
  const windowBus = (label: string) => {
    if (!listeners.has(label)) listeners.set(label, new Map())
    return busOf(label)
  }
  return { windowBus, delivered, native: (event: string, payload: unknown) => busOf('native').emit(event, payload) }
}

const entry = (id: string, extra: Partial<ConsoleEntry> = {}): ConsoleEntry => ({
  id,
  tabId: 't',
  name: id,
  method: 'GET',
  url: `http://h.test/${id}`,
  startedAt: 1,
  state: 'running',
  request: { headers: [], bodyMode: 'none', body: null, curl: '' },
  variables: [],
  events: [],
  ...extra,
})
const trace = (id: string, kind: string, tMs: number, message = kind): TraceEvent => ({ id, tMs, kind, message, data: null })

async function twoWindows(settings = { consoleDetached: true, showConsole: true }) {
  const hub = eventHub()
  const main = createAppStore(fakeApi().api)
  main.getState().updateSettings(settings)
  const closed: string[] = []
  const mainBus = hub.windowBus('main')
  serveConsoleWindow(main, mainBus, () => closed.push('console'))
  // The main window's own trace listener, as its frame wires it.
  mainBus.listen('request-trace', (e) => main.getState().addTrace(e as TraceEvent))
  const consoleStore = createAppStore(fakeApi().api)
  const consoleBus = hub.windowBus('console')
  const stop = followMainConsole(consoleStore, consoleBus)
  return { hub, main, consoleStore, closed, stop, ids: () => consoleStore.getState().console.map((e) => e.id) }
}

describe('the console window following the main window', () => {
  it('starts from a snapshot and follows new entries, script events, the finish and removals', async () => {
    const w = await twoWindows()
    w.main.getState().pushConsoleEntry(entry('a', { state: 'done' }))
    expect(w.consoleStore.getState().loaded).toBe(true)
    expect(w.ids()).toEqual(['a'])

    // A tab send: announced, then its pre-request logs, a native trace, tests, the finish.
    const m = w.main.getState()
    m.pushConsoleEntry(entry('b', { startedAt: Date.now() }))
    m.addScriptEvents('b', Date.now(), { tests: [], logs: [{ phase: 'pre', source: 'Request', level: 'log', text: 'pre log' }] })
    w.hub.native('request-trace', trace('b', 'send', 3))
    m.addScriptEvents('b', Date.now(), { tests: [{ name: 'ok', passed: true }], logs: [] })
    m.finishConsoleEntry('b', { state: 'done', response: textResponse(404, 'nope') })

    const b = w.consoleStore.getState().console.find((e) => e.id === 'b')!
    expect(b.state).toBe('done')
    expect(b.response?.status).toBe(404)
    expect(b.events.map((e) => e.message)).toEqual(w.main.getState().console[1].events.map((e) => e.message))
    expect(b.events.map((e) => e.kind).sort()).toEqual(['script', 'send', 'test'])

    // Clear in the console window clears both; the running entry stays in both.
    m.pushConsoleEntry(entry('c'))
    w.hub.windowBus('console').emit('console-clear-request')
    expect(w.main.getState().console.map((e) => e.id)).toEqual(['c'])
    expect(w.ids()).toEqual(['c'])
  })

  it('answers a greeting only to the console window, and sends nothing while the console is docked', async () => {
    const w = await twoWindows({ consoleDetached: false, showConsole: true })
    w.main.getState().pushConsoleEntry(entry('secret-holder'))
    const before = w.hub.delivered.length
    w.hub.windowBus('other').emit('console-hello')
    const answers = w.hub.delivered.slice(before).filter((d) => d.event === 'console-snapshot')
    expect(answers.map((d) => d.to)).toEqual(['console'])
    // Every main → console event, from the start, went to the console window alone.
    const fromMain = w.hub.delivered.filter((d) => d.event.startsWith('console-') && !['console-hello', 'console-clear-request', 'console-attach'].includes(d.event))
    expect(new Set(fromMain.map((d) => d.to))).toEqual(new Set(['console']))
    const count = w.hub.delivered.length
    w.main.getState().pushConsoleEntry(entry('docked'))
    expect(w.hub.delivered.length).toBe(count)
  })

  it('attach from the console window docks the console and closes the window', async () => {
    const w = await twoWindows()
    w.hub.windowBus('console').emit('console-attach')
    expect(w.main.getState().settings).toMatchObject({ consoleDetached: false, showConsole: true })
    expect(w.closed).toEqual(['console'])
  })

  it('keeps trace events that come before their entry, merged once in time order', async () => {
    const w = await twoWindows()
    w.hub.native('request-trace', trace('x', 'response', 9))
    w.hub.native('request-trace', trace('x', 'prepare', 1))
    // The main window announces the entry with the prepare event it already had.
    w.main.setState((s) => ({ console: [...s.console, entry('x', { events: [trace('x', 'prepare', 1)] })] }))
    expect(w.consoleStore.getState().console[0].events.map((e) => e.kind)).toEqual(['prepare', 'response'])
    // A trace both windows get after the main window's update does not show twice.
    w.hub.native('request-trace', trace('x', 'complete', 12))
    expect(w.consoleStore.getState().console[0].events.map((e) => e.kind)).toEqual(['prepare', 'response', 'complete'])
  })

  it('cuts its copy to the console limit from the settings', async () => {
    const w = await twoWindows()
    w.main.getState().updateSettings({ consoleLimit: 2 })
    for (const id of ['1', '2', '3']) w.main.getState().pushConsoleEntry(entry(id))
    expect(w.ids()).toEqual(['2', '3'])
    expect(w.consoleStore.getState().settings.consoleLimit).toBe(2)
  })
})

describe('the early trace buffer', () => {
  it('drops sends older than its age bound and the oldest sends beyond its size bound', () => {
    let now = 0
    const buffer = new EarlyTraces({ maxAgeMs: 1000, maxEvents: 3 }, () => now)
    buffer.add(trace('old', 'send', 1))
    now = 1500
    buffer.add(trace('a', 'send', 1))
    expect(buffer.take('old')).toEqual([])
    buffer.add(trace('b', 'send', 1))
    buffer.add(trace('b', 'response', 2))
    buffer.add(trace('c', 'send', 1))
    expect(buffer.size).toBe(3)
    expect(buffer.take('a')).toEqual([])
    expect(buffer.take('b').map((e) => e.kind)).toEqual(['send', 'response'])
    // One send alone beyond the bound keeps its newest events.
    for (let i = 0; i < 5; i++) buffer.add(trace('d', 'progress', i))
    expect(buffer.size).toBe(3)
    expect(buffer.take('d').map((e) => e.tMs)).toEqual([2, 3, 4])
    expect(buffer.size).toBe(0)
  })

  it('stays bounded under many script-request sends that never get an entry', () => {
    const buffer = new EarlyTraces()
    for (let i = 0; i < 10_000; i++) buffer.add(trace(`s${i}`, 'send', 1))
    expect(buffer.size).toBeLessThanOrEqual(2000)
    expect(buffer.take('s9999')).toHaveLength(1)
  })
})
