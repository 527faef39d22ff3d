// The rows of a key-value table as text and back: the bulk edit, the counts and the names that
// the header key inputs offer.
import type { KeyValRow } from '../../model/records'

/** Header names offered while typing a header's name, in list order. */
export const headerNameSuggestions: readonly string[] = [
  'Accept',
  'Accept-Encoding',
  'Accept-Language',
  'Authorization',
  'Cache-Control',
  'Connection',
  'Content-Type',
  'Cookie',
  'If-Match',
  'If-Modified-Since',
  'If-None-Match',
  'Origin',
  'Pragma',
  'Referer',
  'User-Agent',
  'X-API-Key',
  'X-Correlation-ID',
  'X-Request-ID',
  'X-Forwarded-For',
]

/** What every table row has, whatever else it carries (secret mark, kind). */
export type TableRow = Pick<KeyValRow, 'id' | 'key' | 'value' | 'enabled'>

/** The rows as bulk text: one "key: value" line a row, "//" before a disabled one. */
export function rowsToBulkText(rows: readonly TableRow[]): string {
  return rows.map((r) => `${r.enabled ? '' : '//'}${r.key}: ${r.value}`).join('\n')
}

/** One parsed line of bulk text. */
export interface BulkLine {
  key: string
  value: string
  enabled: boolean
}

/** The lines of bulk text: blank ones dropped; "//" after trimming marks a disabled row; the
 * key runs to the first ":" (the whole line without one), the value after it; both trimmed. */
export function parseBulkText(text: string): BulkLine[] {
  const lines: BulkLine[] = []
  for (const raw of text.split(/\r?\n/)) {
    let line = raw.trim()
    if (line === '') continue
    const enabled = !line.startsWith('//')
    if (!enabled) line = line.slice(2)
    const colon = line.indexOf(':')
    lines.push(
      colon < 0
        ? { key: line.trim(), value: '', enabled }
        : { key: line.slice(0, colon).trim(), value: line.slice(colon + 1).trim(), enabled },
    )
  }
  return lines
}

/**
 * The rows after a bulk edit: the n-th line updates the n-th row (its id and other fields
 * kept), further lines become rows made by `makeRow`, rows beyond the lines are dropped.
 */
export function applyBulkText<R extends TableRow>(text: string, rows: readonly R[], makeRow: (line: BulkLine) => R): R[] {
  return parseBulkText(text).map((line, i) => (i < rows.length ? { ...rows[i], ...line } : makeRow(line)))
}

/** The rows that take part in a request: enabled, with a key that is not blank. */
export const activeRowCount = (rows: readonly TableRow[] | undefined) =>
  (rows ?? []).filter((r) => r.enabled && r.key.trim() !== '').length

/** The file name of a path: the part after its last "/" or "\". */
export const fileNameOf = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1)
