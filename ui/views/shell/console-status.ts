// What the status bar shows of the console. Every send changes the list several times (the
// entry, each trace event, its end), and a collection run sends hundreds of requests a second;
// the bar takes the console as these texts and counts, and draws only when one of them changed,
// at most once per `statusRedrawMs` (`followThrottled`).
import type { ConsoleEntry } from '../../send/console-entry'
import { entrySummary, isFailedEntry } from './texts'

export const statusRedrawMs = 250

/** The console as the status bar draws it. */
export interface ConsoleStatus {
  count: number
  running: boolean
  failed: number
  /** The last entry's summary and its tooltip; null without entries. */
  summary: { text: string; title: string } | null
}

export function consoleStatus(list: readonly ConsoleEntry[]): ConsoleStatus {
  let running = false
  let failed = 0
  for (const e of list) {
    if (e.state === 'running') running = true
    if (isFailedEntry(e)) failed++
  }
  const last = list[list.length - 1]
  return { count: list.length, running, failed, summary: last ? entrySummary(last) : null }
}

export function sameStatus(a: ConsoleStatus, b: ConsoleStatus): boolean {
  return (
    a.count === b.count &&
    a.running === b.running &&
    a.failed === b.failed &&
    a.summary?.text === b.summary?.text &&
    a.summary?.title === b.summary?.title
  )
}
