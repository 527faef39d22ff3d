// A run's data file: JSON (a list of objects) or CSV (a header row and rows of values), read
// into one row per iteration.

/** One iteration's values by column name. */
export type DataRow = Record<string, unknown>

/** Rows of fields, one character at a time: quotes group commas and line breaks into a field,
 * two quotes inside quotes give one, CR, LF and CRLF end a row. A quote left open at the end
 * of the text fails, naming the line it was opened on, rather than taking the rest of the file
 * into one field. */
export function parseCsv(text: string): string[][] {
  const rows: string[][] = []
  let row: string[] = []
  let field = ''
  let quoted = false
  let line = 1
  let openedAt = 0
  for (let i = 0; i < text.length; i++) {
    const c = text[i]
    if (quoted) {
      if (c === '"') {
        if (text[i + 1] === '"') {
          field += '"'
          i++
        } else quoted = false
      } else {
        if (c === '\n' || (c === '\r' && text[i + 1] !== '\n')) line++
        field += c
      }
      continue
    }
    if (c === '"') {
      quoted = true
      openedAt = line
    } else if (c === ',') {
      row.push(field)
      field = ''
    } else if (c === '\n' || c === '\r') {
      if (c === '\r' && text[i + 1] === '\n') i++
      row.push(field)
      rows.push(row)
      row = []
      field = ''
      line++
    } else field += c
  }
  if (quoted) throw new Error(`unclosed quote at line ${openedAt}`)
  row.push(field)
  rows.push(row)
  return rows
}

/** The rows of a data file, or a failure with the message the user sees. */
export function parseDataFile(raw: string, fileName: string): DataRow[] {
  const text = raw.replace(/^\uFEFF/, '').trim()
  if (!text) throw new Error('The data file is empty')
  if (fileName.toLowerCase().endsWith('.json') || text.startsWith('[') || text.startsWith('{')) {
    let value: unknown
    try {
      value = JSON.parse(text)
    } catch (e) {
      throw new Error(`Not valid JSON: ${e instanceof Error ? e.message : String(e)}`)
    }
    if (!Array.isArray(value) || !value.every((v) => v !== null && typeof v === 'object' && !Array.isArray(v)))
      throw new Error('A JSON data file must be an array of objects')
    return value as DataRow[]
  }
  const rows = parseCsv(text)
  if (rows.length < 2) throw new Error('A CSV data file needs a header row and at least one row of values')
  const names = rows[0].map((n) => n.trim())
  const out: DataRow[] = []
  for (const fields of rows.slice(1)) {
    if (!fields.some((f) => f !== '')) continue
    const row: DataRow = {}
    names.forEach((name, i) => (row[name] = fields[i] ?? ''))
    out.push(row)
  }
  return out
}
