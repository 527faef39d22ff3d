// The console's texts and choices that do not need React: event icons and classes, the clock,
// which entries a filter shows, the header count, and bodies formatted for reading.
import type { TraceEvent } from '../../api/wire'
import type { ConsoleEntry } from '../../send/console-entry'
import { beautifyJson, beautifyMarkup } from '../../response/beautify'

/** Texts longer than this are cut in the detail view until the user asks for all. */
export const consoleBodyLimit = 200_000

/** The icon of each event kind; any other kind shows "•". */
export const traceEventIcons: Record<string, string> = {
  prepare: '⚙',
  cookies: '🍪',
  send: '→',
  redirect: '↪',
  response: '←',
  progress: '…',
  complete: '✓',
  error: '✕',
  cancelled: '■',
  local: '!',
  script: '›',
  test: '✓',
}

export function traceEventIcon(e: TraceEvent): string {
  if (e.kind === 'test' && e.data && e.data.passed === false && !e.data.skipped) return '✕'
  return traceEventIcons[e.kind] ?? '•'
}

/** "ev-{kind}", plus "lvl-{level}" for a script event and "skip", "pass" or "fail" for a test. */
export function traceEventClass(e: TraceEvent): string {
  const classes = [`ev`, `ev-${e.kind}`]
  if (e.kind === 'script') classes.push(`lvl-${typeof e.data?.level === 'string' ? e.data.level : 'log'}`)
  if (e.kind === 'test') classes.push(e.data?.skipped ? 'skip' : e.data?.passed ? 'pass' : 'fail')
  return classes.join(' ')
}

const two = (n: number) => String(n).padStart(2, '0')

/** The local time of day as "HH:MM:SS.mmm". */
export function formatClock(at: number): string {
  const d = new Date(at)
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, '0')}`
}

/** Whether an entry counts as an error for the errors-only switch. */
export const isErrorEntry = (e: ConsoleEntry) => e.state === 'error' || (e.response?.status ?? 0) >= 400

/** The entries the panel shows for its switch and filter text. */
export function shownEntries(entries: readonly ConsoleEntry[], errorsOnly: boolean, filter: string): ConsoleEntry[] {
  const needle = filter.trim().toLowerCase()
  return entries.filter((e) => {
    if (errorsOnly && !isErrorEntry(e)) return false
    if (!needle) return true
    return `${e.method} ${e.url} ${e.name} ${e.response?.status ?? ''}`.toLowerCase().includes(needle)
  })
}

/** "{n} request(s)", with " · {k} running" when some run. */
export function consoleCountText(entries: readonly ConsoleEntry[]): string {
  const running = entries.filter((e) => e.state === 'running').length
  return `${entries.length} ${entries.length === 1 ? 'request' : 'requests'}${running ? ` · ${running} running` : ''}`
}

/** A body made readable for its content type: JSON re-indented, HTML and XML beautified,
 * anything else (or anything that does not parse) unchanged. */
export function formatBodyText(text: string, contentType: string, indent: number): string {
  const type = contentType.toLowerCase()
  const start = text.trimStart()
  if (type.includes('json') || start.startsWith('[') || start.startsWith('{')) {
    const json = beautifyJson(text, indent)
    if (json !== null) return json
    if (type.includes('json')) return text
  }
  const lower = start.slice(0, 16).toLowerCase()
  if (type.includes('html') || lower.startsWith('<!doctype html') || lower.startsWith('<html')) return beautifyMarkup(text, indent, true)
  if (type.includes('xml') || start.startsWith('<')) return beautifyMarkup(text, indent, false)
  return text
}

/** A header's value, case-insensitive by name; empty when absent. */
export function headerValue(headers: ReadonlyArray<[string, string]>, name: string): string {
  const lower = name.toLowerCase()
  return headers.find(([n]) => n.toLowerCase() === lower)?.[1] ?? ''
}

/** The headers the engine sent, from the entry's "send" event, else the prepared ones. */
export function sentHeaders(entry: ConsoleEntry): Array<[string, string]> {
  const send = entry.events.find((e) => e.kind === 'send')
  const headers = send?.data?.headers
  if (Array.isArray(headers)) return headers.filter((h): h is [string, string] => Array.isArray(h) && h.length === 2).map(([n, v]) => [String(n), String(v)])
  return entry.request.headers
}
