// Keeps the console window's copy of the console list in step with the main window's. The main
// window owns the entries and tells the console window of every change; the console window
// asks for a snapshot when it starts and sends back its few commands. Both sides talk through
// application events, handed in as a small bus so tests can drive them without a shell.
import type { StoreApi } from 'zustand/vanilla'
import type { TraceEvent } from '../api/wire'
import { consoleLimitOf, type Settings } from '../model/settings'
import type { ConsoleEntry } from '../send/console-entry'
import type { AppStore } from '../store/state'

/** The label of the console window. */
export const consoleWindowLabel = 'console'

/** The events between the windows, as each side needs them. */
export interface ConsoleBus {
  emit: (event: string, payload?: unknown) => void
  emitTo: (label: string, event: string, payload?: unknown) => void
  listen: <T>(event: string, handler: (payload: T) => void) => () => void
}

/** What "console-update" carries: the fields of an entry that change after it is announced. */
export interface ConsoleUpdate {
  id: string
  state: ConsoleEntry['state']
  response?: ConsoleEntry['response']
  error?: string
  mcp?: ConsoleEntry['mcp']
  events: TraceEvent[]
}

/** The messages that turn the old list into the new one: announcements of new entries, updates
 * of changed ones (any of state, response, error, MCP record or events), then the removals. */
export function consoleChanges(prev: readonly ConsoleEntry[], next: readonly ConsoleEntry[]): Array<[string, unknown]> {
  const old = new Map(prev.map((e) => [e.id, e]))
  const out: Array<[string, unknown]> = []
  for (const entry of next) {
    const before = old.get(entry.id)
    if (!before) out.push(['console-entry', entry])
    else if (
      before.state !== entry.state ||
      before.response !== entry.response ||
      before.error !== entry.error ||
      before.mcp !== entry.mcp ||
      before.events !== entry.events
    ) {
      const update: ConsoleUpdate = { id: entry.id, state: entry.state, response: entry.response, error: entry.error, mcp: entry.mcp, events: entry.events }
      out.push(['console-update', update])
    }
  }
  const kept = new Set(next.map((e) => e.id))
  const gone = prev.filter((e) => !kept.has(e.id)).map((e) => e.id)
  if (gone.length > 0) out.push(['console-remove', gone])
  return out
}

/**
 * The main window's side: answers the console window's greeting with the whole list, carries
 * out its clear and attach, and, while the console is detached and shown, sends every change
 * of the settings and the list. Everything goes to the window labelled "console" only, since
 * the list holds resolved variable values, secrets included. Returns the function that stops it.
 */
export function serveConsoleWindow(store: StoreApi<AppStore>, bus: ConsoleBus, closeWindow: () => void): () => void {
  const send = (event: string, payload: unknown) => bus.emitTo(consoleWindowLabel, event, payload)
  const stops = [
    bus.listen('console-hello', () => {
      const { console, settings } = store.getState()
      send('console-snapshot', { entries: console, settings })
    }),
    bus.listen('console-clear-request', () => store.getState().clearConsole()),
    bus.listen('console-attach', () => {
      store.getState().updateSettings({ consoleDetached: false, showConsole: true })
      closeWindow()
    }),
    store.subscribe((s, prev) => {
      if (!(s.settings.consoleDetached && s.settings.showConsole)) return
      if (s.settings !== prev.settings) send('console-settings', s.settings)
      if (s.console !== prev.console) for (const [event, payload] of consoleChanges(prev.console, s.console)) send(event, payload)
    }),
  ]
  return () => stops.forEach((stop) => stop())
}

/** Bounds of the console window's buffer of trace events that came before their entry. Events
 * of script requests and token renewals never get an entry, so they must not pile up. */
export interface EarlyTraceLimits {
  /** Events older than this (ms since their send's first buffered event) are dropped. */
  maxAgeMs: number
  /** The most events kept over all sends; the oldest sends go first. */
  maxEvents: number
}

export const earlyTraceLimits: EarlyTraceLimits = { maxAgeMs: 30_000, maxEvents: 2_000 }

/** Trace events waiting for their entry, by send id, bounded by age and number. */
export class EarlyTraces {
  // Insertion order is arrival order of each send's first event, so the oldest come first.
  private readonly bySend = new Map<string, { at: number; events: TraceEvent[] }>()
  private count = 0

  constructor(
    private readonly limits: EarlyTraceLimits = earlyTraceLimits,
    private readonly now: () => number = Date.now,
  ) {}

  /** The number of events held. */
  get size(): number {
    return this.count
  }

  add(event: TraceEvent): void {
    const now = this.now()
    this.prune(now)
    const held = this.bySend.get(event.id)
    if (held) held.events.push(event)
    else this.bySend.set(event.id, { at: now, events: [event] })
    this.count++
    while (this.count > this.limits.maxEvents) this.dropOldest()
  }

  /** Removes and returns the events held for a send. */
  take(id: string): TraceEvent[] {
    const held = this.bySend.get(id)
    if (!held) return []
    this.bySend.delete(id)
    this.count -= held.events.length
    return held.events
  }

  private prune(now: number): void {
    for (const [id, held] of this.bySend) {
      if (now - held.at <= this.limits.maxAgeMs) break
      this.bySend.delete(id)
      this.count -= held.events.length
    }
  }

  private dropOldest(): void {
    const first = this.bySend.entries().next()
    if (first.done) return
    const [id, held] = first.value
    // A send holding more than the whole bound loses its oldest events only.
    if (this.bySend.size === 1) {
      const excess = this.count - this.limits.maxEvents
      held.events.splice(0, excess)
      this.count -= excess
      return
    }
    this.bySend.delete(id)
    this.count -= held.events.length
  }
}

const eventKey = (e: TraceEvent) => `${e.kind}\u0000${e.tMs}`
const sameEvent = (a: TraceEvent, b: TraceEvent) => a.kind === b.kind && a.tMs === b.tMs && a.message === b.message

/** The entry with the buffered events added: those whose kind and time differ from every event
 * it has, then all sorted by time (stable, so events of one moment keep their order). */
export function mergeEarlyTraces(entry: ConsoleEntry, early: readonly TraceEvent[]): ConsoleEntry {
  if (early.length === 0) return entry
  const have = new Set(entry.events.map(eventKey))
  const added = early.filter((e) => !have.has(eventKey(e)))
  if (added.length === 0) return entry
  return { ...entry, events: [...entry.events, ...added].sort((a, b) => a.tMs - b.tMs) }
}

/** An update's events laid over the window's copy: the main window's list, plus any trace
 * event the window got first that the main window has not got yet. */
function overlayEvents(mine: readonly TraceEvent[], theirs: readonly TraceEvent[]): TraceEvent[] {
  const extra = mine.filter((m) => !theirs.some((t) => sameEvent(m, t)))
  if (extra.length === 0) return [...theirs]
  return [...theirs, ...extra].sort((a, b) => a.tMs - b.tMs)
}

/**
 * The console window's side: fills the window's store from the main window's snapshot, follows
 * its entries, updates and removals, adds native trace events to the entries they belong to
 * (holding early ones until their entry comes), and greets the main window once it listens.
 * Returns the function that stops it.
 */
export function followMainConsole(store: StoreApi<AppStore>, bus: ConsoleBus, buffer = new EarlyTraces()): () => void {
  const setList = (fn: (list: ConsoleEntry[]) => ConsoleEntry[]) => store.setState((s) => ({ console: fn(s.console) }))
  const merge = (entry: ConsoleEntry) => mergeEarlyTraces(entry, buffer.take(entry.id))

  const stops = [
    bus.listen<{ entries: ConsoleEntry[]; settings: Settings }>('console-snapshot', (p) => {
      store.setState({ console: p.entries.map(merge), settings: p.settings, loaded: true })
    }),
    bus.listen<Settings>('console-settings', (settings) => store.setState({ settings })),
    bus.listen<ConsoleEntry>('console-entry', (entry) => {
      const s = store.getState()
      if (s.console.some((e) => e.id === entry.id)) return
      store.setState({ console: [...s.console, merge(entry)].slice(-consoleLimitOf(s.settings)) })
    }),
    bus.listen<ConsoleUpdate>('console-update', (u) =>
      setList((list) =>
        list.map((e) => {
          if (e.id !== u.id) return e
          const { events, ...fields } = u
          const next: ConsoleEntry = { ...e, state: fields.state }
          for (const key of ['response', 'error', 'mcp'] as const) {
            if (fields[key] === undefined) delete next[key]
            else (next as unknown as Record<string, unknown>)[key] = fields[key]
          }
          if (events) next.events = overlayEvents(e.events, events)
          return next
        }),
      ),
    ),
    bus.listen<string[]>('console-remove', (ids) => {
      const gone = new Set(ids)
      setList((list) => list.filter((e) => !gone.has(e.id)))
    }),
    bus.listen<TraceEvent>('request-trace', (event) => {
      const s = store.getState()
      const entry = s.console.find((e) => e.id === event.id)
      if (!entry) return buffer.add(event)
      if (event.kind === 'progress' && !s.settings.consoleShowProgress) return
      if (entry.events.some((e) => sameEvent(e, event))) return
      setList((list) => list.map((e) => (e.id === event.id ? { ...e, events: [...e.events, event] } : e)))
    }),
  ]
  bus.emit('console-hello')
  return () => stops.forEach((stop) => stop())
}
