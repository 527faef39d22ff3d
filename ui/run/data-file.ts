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

/** A data file's rows kept as the file's text and where each row lies in it: a large file
 * costs its text and two numbers a row, and a row is read only when an iteration asks for it
 * (with the same rules as `parseDataFile`). The text may be kept in the pieces it was read in. */
export class DataTable {
  readonly #text: PiecedText
  readonly #shape: DataShape

  constructor(text: string | readonly string[], shape: DataShape) {
    this.#text = new PiecedText(text)
    this.#shape = shape
  }

  get length(): number {
    return this.#shape.starts.length
  }

  row(i: number): DataRow {
    const { starts, ends } = this.#shape
    const piece = this.#text.slice(starts.at(i), ends.at(i))
    if (this.#shape.kind === 'json') return JSON.parse(piece) as DataRow
    return csvRow(this.#shape.names, parseCsv(piece)[0])
  }
}

/** What a run is fed: rows as read, or a table that reads them on demand. */
export type RunData = readonly DataRow[] | DataTable

/** Row `i` of a run's data. */
export const dataRowAt = (data: RunData, i: number): DataRow => (data instanceof DataTable ? data.row(i) : data[i])

/** Where the rows of a data file lie in its text: the kind, the CSV column names, and each
 * row's start and end (UTF-16 offsets into the text as it was read, before trimming; into its
 * pieces taken together when it was read in pieces). */
export interface DataShape {
  kind: 'csv' | 'json'
  names: string[]
  starts: Offsets
  ends: Offsets
}

function csvRow(names: readonly string[], fields: readonly string[]): DataRow {
  const row: DataRow = {}
  names.forEach((name, i) => (row[name] = fields[i] ?? ''))
  return row
}

/**
 * A text kept as the pieces it was read in, read as if they were joined: `charCodeAt` and
 * `slice` take offsets into the whole. A large file read in parts is then held once, never
 * copied into one string. Reads that go forward cost a string read and two comparisons.
 */
export class PiecedText {
  readonly length: number
  private readonly pieces: string[]
  private readonly starts: number[]
  // The piece the last read fell in.
  private current = ''
  private currentStart = 0

  constructor(text: string | readonly string[]) {
    this.pieces = (typeof text === 'string' ? [text] : text).filter((p) => p.length > 0)
    this.starts = []
    let at = 0
    for (const p of this.pieces) {
      this.starts.push(at)
      at += p.length
    }
    this.length = at
    if (this.pieces.length > 0) this.current = this.pieces[0]
  }

  /** The UTF-16 code unit at `i`; NaN outside the text. */
  charCodeAt(i: number): number {
    const k = i - this.currentStart
    if (k >= 0 && k < this.current.length) return this.current.charCodeAt(k)
    if (i < 0 || i >= this.length) return NaN
    const n = this.pieceOf(i)
    this.current = this.pieces[n]
    this.currentStart = this.starts[n]
    return this.current.charCodeAt(i - this.currentStart)
  }

  /** The text from `from` to `to` (both within it, `from` ≤ `to`). */
  slice(from: number, to: number): string {
    if (from >= to) return ''
    let n = this.pieceOf(from)
    const first = from - this.starts[n]
    if (to - this.starts[n] <= this.pieces[n].length) return this.pieces[n].slice(first, to - this.starts[n])
    let out = this.pieces[n].slice(first)
    for (n++; to - this.starts[n] > this.pieces[n].length; n++) out += this.pieces[n]
    return out + this.pieces[n].slice(0, to - this.starts[n])
  }

  /** The whole text as one string. */
  toString(): string {
    return this.pieces.join('')
  }

  /** The index of the piece holding offset `i`, within the text. */
  private pieceOf(i: number): number {
    let lo = 0
    let hi = this.pieces.length - 1
    while (lo < hi) {
      const mid = (lo + hi + 1) >>> 1
      if (this.starts[mid] <= i) lo = mid
      else hi = mid - 1
    }
    return lo
  }
}

/** The white space that `String.prototype.trim` removes. */
const isTrimmed = (c: number) =>
  (c >= 0x09 && c <= 0x0d) ||
  c === 0x20 ||
  c === 0xa0 ||
  c === 0x1680 ||
  (c >= 0x2000 && c <= 0x200a) ||
  c === 0x2028 ||
  c === 0x2029 ||
  c === 0x202f ||
  c === 0x205f ||
  c === 0x3000 ||
  c === 0xfeff

/** Offsets of the text `parseDataFile` reads: after a byte order mark and leading white space,
 * before trailing white space. */
function trimmedBounds(raw: PiecedText): [number, number] {
  let start = raw.charCodeAt(0) === 0xfeff ? 1 : 0
  while (start < raw.length && isTrimmed(raw.charCodeAt(start))) start++
  let end = raw.length
  while (end > start && isTrimmed(raw.charCodeAt(end - 1))) end--
  return [start, end]
}

const kBlockBits = 14
const kBlock = 1 << kBlockBits

/** A growing list of numbers kept in blocks of 16 Ki: growing never copies what is there, so
 * a million rows cost their 4 bytes a number and no more, at any time. */
export class Offsets {
  private readonly blocks: Uint32Array[] = []
  length = 0

  push(n: number) {
    const k = this.length & (kBlock - 1)
    if (k === 0) this.blocks.push(new Uint32Array(kBlock))
    this.blocks[this.blocks.length - 1][k] = n
    this.length++
  }

  at(i: number): number {
    return this.blocks[i >>> kBlockBits][i & (kBlock - 1)]
  }

  /** Ends the growing: the last block is cut to what it holds. */
  done(): Offsets {
    const last = this.blocks.length - 1
    if (last >= 0) this.blocks[last] = this.blocks[last].slice(0, this.length - last * kBlock)
    return this
  }
}

/**
 * Finds the rows of a data file without building them: the same outcome as `parseDataFile`
 * (same rows once read through a `DataTable`, same failures), in one pass that allocates two
 * numbers a row. `progress` is told the share of the text read now and then.
 */
export function scanDataFile(raw: string | readonly string[], fileName: string, progress: (done: number) => void = () => {}): DataShape {
  const steps = scanDataFileSteps(raw, fileName)
  for (;;) {
    const step = steps.next()
    if (step.done) return step.value
    progress(step.value)
  }
}

/**
 * `scanDataFile` a stretch of the text at a time: each step reads about 64 Ki characters and
 * yields the share of the text read so far, so that its caller can let the page run between
 * steps; the scan's outcome is the generator's return value, its failure thrown by `next`.
 */
export function* scanDataFileSteps(raw: string | readonly string[], fileName: string): Generator<number, DataShape, void> {
  const text = new PiecedText(raw)
  const [from, to] = trimmedBounds(text)
  if (from >= to) throw new Error('The data file is empty')
  const first = text.charCodeAt(from)
  if (fileName.toLowerCase().endsWith('.json') || first === 0x5b || first === 0x7b) {
    const shape = yield* scanJsonRows(text, from, to)
    // Whatever the quick scan does not take is read as the whole text is, for its message.
    if (shape) return shape
    parseDataFile(text.toString(), fileName)
    throw new Error('A JSON data file must be an array of objects')
  }
  return yield* scanCsvRows(text, from, to)
}

const kStepChars = 1 << 16

function* scanCsvRows(text: PiecedText, from: number, to: number): Generator<number, DataShape, void> {
  const starts = new Offsets()
  const ends = new Offsets()
  let names: string[] | null = null
  let rowStart = from
  let filled = false // a field of this row holds a character
  let quoted = false
  let line = 1
  let openedAt = 0
  let rows = 0
  let nextStep = from + kStepChars
  const endRow = (end: number) => {
    if (names === null) names = parseCsv(text.slice(rowStart, end))[0].map((n) => n.trim())
    else if (filled) {
      starts.push(rowStart)
      ends.push(end)
    }
    rows++
  }
  for (let i = from; i < to; i++) {
    if (i >= nextStep) {
      yield (i - from) / (to - from)
      nextStep = i + kStepChars
    }
    const c = text.charCodeAt(i)
    if (quoted) {
      if (c === 0x22) {
        if (i + 1 < to && text.charCodeAt(i + 1) === 0x22) {
          filled = true
          i++
        } else quoted = false
      } else {
        filled = true
        if (c === 0x0a || (c === 0x0d && !(i + 1 < to && text.charCodeAt(i + 1) === 0x0a))) line++
      }
      continue
    }
    if (c === 0x22) {
      quoted = true
      openedAt = line
    } else if (c === 0x0a || c === 0x0d) {
      endRow(i)
      if (c === 0x0d && i + 1 < to && text.charCodeAt(i + 1) === 0x0a) i++
      rowStart = i + 1
      filled = false
      line++
    } else if (c !== 0x2c) filled = true
  }
  if (quoted) throw new Error(`unclosed quote at line ${openedAt}`)
  endRow(to)
  if (rows < 2) throw new Error('A CSV data file needs a header row and at least one row of values')
  return { kind: 'csv', names: names ?? [], starts: starts.done(), ends: ends.done() }
}

const isJsonSpace = (c: number) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09

/** The rows of a JSON array of objects, each checked by parsing it on its own; null when the
 * text is anything else, or not valid JSON. */
function* scanJsonRows(text: PiecedText, from: number, to: number): Generator<number, DataShape | null, void> {
  if (text.charCodeAt(from) !== 0x5b || text.charCodeAt(to - 1) !== 0x5d) return null
  const starts = new Offsets()
  const ends = new Offsets()
  let i = from + 1
  const skipSpace = () => {
    while (i < to && isJsonSpace(text.charCodeAt(i))) i++
  }
  let nextStep = from + kStepChars
  skipSpace()
  if (i === to - 1) return { kind: 'json', names: [], starts: starts.done(), ends: ends.done() }
  for (;;) {
    if (text.charCodeAt(i) !== 0x7b) return null
    const start = i
    let depth = 0
    for (; i < to; i++) {
      const c = text.charCodeAt(i)
      if (c === 0x22) {
        for (i++; i < to; i++) {
          const s = text.charCodeAt(i)
          if (s === 0x5c) i++
          else if (s === 0x22) break
        }
      } else if (c === 0x7b || c === 0x5b) depth++
      else if (c === 0x7d || c === 0x5d) {
        if (--depth === 0) break
      }
    }
    if (i >= to) return null
    i++
    try {
      const value: unknown = JSON.parse(text.slice(start, i))
      if (value === null || typeof value !== 'object' || Array.isArray(value)) return null
    } catch {
      return null
    }
    starts.push(start)
    ends.push(i)
    if (i >= nextStep) {
      yield (i - from) / (to - from)
      nextStep = i + kStepChars
    }
    skipSpace()
    const c = text.charCodeAt(i)
    if (c === 0x5d) return i === to - 1 ? { kind: 'json', names: [], starts: starts.done(), ends: ends.done() } : null
    if (c !== 0x2c) return null
    i++
    skipSpace()
  }
}
