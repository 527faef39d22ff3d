// The console's record of one send.
import type { HttpResponse, TraceEvent } from '../api/wire'
import type { BodyMode } from '../model/records'

/** One send as the console shows it; kept in memory only. */
export interface ConsoleEntry {
  /** The send id. */
  id: string
  /** The tab that sent it; empty for collection-run sends. */
  tabId: string
  name: string
  method: string
  url: string
  /** ms since the epoch. */
  startedAt: number
  state: 'running' | 'done' | 'error' | 'cancelled'
  request: { headers: Array<[string, string]>; bodyMode: BodyMode; body: string | null; curl: string }
  variables: Array<{ name: string; value: string; secret: boolean }>
  events: TraceEvent[]
  error?: string
  response?: HttpResponse
  mcp?: Record<string, unknown>
}
