// The pretty text of one body, for bodies large enough to be formatted away from the page: the
// JSON tree is read once and every filter is evaluated on it; and the first lines of a JSON
// text, printed in the same layout without reading the whole text, to show while that runs.
import { jsonTokens, printJsonTokens } from './beautify'
import { layoutLimit, prettyBody, prettyMarkupPieces, printedDocument, printedValues, type BodyKind, type PrettyBody } from './body'
import { evalJsonPath, parseJsonPath } from './json-path'
import { isJsonText } from './json-print'
import { jsonTreeReader, type JsonSource, type JsonTreeReader } from './json-source'

/** The tree filters need is read ahead, between streams, for bodies up to this many characters;
 * a longer body's when a filter first asks for it. The tree weighs four to ten times its text
 * (a node and a member for each value): read ahead, a body of tens of megabytes held hundreds
 * more of them in the window whether or not a filter was ever typed. */
export const treeAheadChars = 6 * 1024 * 1024

/** Formats one body again and again (per filter and indent), reading its JSON once. */
export interface FormatSession {
  /** Markup comes in pieces of whole lines (see `prettyMarkupPieces`). */
  format: (filter: string, indent: number) => PrettyBody
  /** Whether the text is the whole document as printed by `format`. */
  isWhole: (text: string) => boolean
  /** Reads on in the JSON tree filters need, for about `ms` milliseconds, while nothing else is
   * asked; true once there is nothing left to read ahead (a body over `treeAheadChars` is not
   * read ahead). */
  prepare: (ms: number) => boolean
}

/** A session for a body of the kind; the same texts and notes as `prettyBody`. Its tree is read
 * ahead only for a body up to `treeAhead` characters. */
export function formatSession(kind: BodyKind, raw: string, treeAhead = treeAheadChars): FormatSession {
  let json: boolean | undefined
  const isJson = () => (json ??= isJsonText(raw))
  // The tree is only needed for a filter: the whole document prints from the text itself.
  let reader: JsonTreeReader | null = null
  const tree = (): JsonSource => {
    reader ??= jsonTreeReader(raw)
    reader.read(Infinity)
    return reader.source()
  }
  // The whole document printed, the costliest text, kept for the indent it was printed with:
  // "$" (as typed on the way to a longer filter) and the empty filter print it again.
  let whole: { indent: number; printed: PrettyBody } | null = null
  const printWhole = (indent: number): PrettyBody => {
    if (whole?.indent !== indent) whole = { indent, printed: printedDocument(raw, indent) }
    return whole.printed
  }
  return {
    format(filter, indent) {
      // Not JSON: the texts of `prettyBody`, which re-reads only to find the reason.
      if (kind === 'html' || kind === 'xml') return prettyMarkupPieces(kind, raw, indent)
      if (kind !== 'json' || !isJson()) return prettyBody(kind, raw, filter, indent)
      if (filter.trim() === '') return printWhole(indent)
      const parsed = parseJsonPath(filter)
      if ('error' in parsed) return { text: `// ${parsed.error}` }
      if (parsed.steps.length === 0) return printWhole(indent)
      const source = tree()
      const result = evalJsonPath(source.root, filter, source.objects, source.named)
      if ('error' in result) return { text: `// ${result.error}` }
      return result.values.length === 1 && result.values[0] === source.root ? printWhole(indent) : printedValues(source, result.values, indent, layoutLimit(raw.length))
    },
    isWhole: (text) => whole !== null && whole.printed.text === text,
    prepare(ms) {
      if (kind !== 'json' || raw.length > treeAhead || !isJson()) return true
      reader ??= jsonTreeReader(raw)
      return reader.read(ms)
    },
  }
}

/**
 * The start of a JSON text in the pretty layout, read from its first `maxChars` characters
 * without checking the rest: what the viewer shows at once while the whole text is formatted.
 * Ends at the last whole line.
 */
export function firstPrettyLines(text: string, indent: number, maxChars = 16384): string {
  const tokens = jsonTokens(text.slice(0, maxChars))
  // The last token may be cut where the head ends: it is left out (save as the close of an
  // empty pair, which only a cut line can hold), and the last line is dropped below. A head
  // nested thousands deep stops at a few times its length.
  const out = printJsonTokens(tokens, indent, tokens.length - 1, 4 * maxChars)
  const lastBreak = out.lastIndexOf('\n')
  return lastBreak < 0 ? out : out.slice(0, lastBreak)
}

/**
 * What the viewer shows of a body whose start only has come (its rest still on its way), in
 * pretty (`pretty`) or raw layout: the first lines the whole body shows first, as far as the
 * start holds them. JSON without a filter: its first pretty lines; a filter's text waits for the
 * whole body; other texts shown as they are (plain text, raw): the start to its last line
 * break; XML and HTML are beautified whole, so they wait too.
 */
export function arrivingStartText(kind: BodyKind, start: string, filter: string, indent: number, pretty: boolean): string {
  if (pretty && kind === 'json') return filter.trim() === '' ? firstPrettyLines(start, indent) : ''
  if (pretty && kind !== 'text') return ''
  const lastBreak = start.lastIndexOf('\n')
  return lastBreak < 0 ? start : start.slice(0, lastBreak)
}
