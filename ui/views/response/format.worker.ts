// Formats a large body away from the page: one worker per body, holding its text and JSON tree,
// answering each filter with the pretty text.
import type { BodyKind } from './body'
import { formatSession, type FormatSession } from './format-session'

/** What the page sends: the body once, then any number of filters. */
export type FormatRequest =
  | { type: 'load'; kind: BodyKind; raw: string }
  | { type: 'format'; id: number; filter: string; indent: number }

/** What the worker answers to a filter. */
export interface FormatAnswer {
  id: number
  text: string
}

let session: FormatSession | null = null

self.onmessage = (e: MessageEvent<FormatRequest>) => {
  const m = e.data
  if (m.type === 'load') session = formatSession(m.kind, m.raw)
  else if (session) (self as unknown as Worker).postMessage({ id: m.id, text: session.format(m.filter, m.indent) } satisfies FormatAnswer)
}
