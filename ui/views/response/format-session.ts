// The pretty text of one body, for bodies large enough to be formatted away from the page: the
// JSON tree is read once and every filter is evaluated on it; and the first lines of a JSON
// text, printed in the same layout without reading the whole text, to show while that runs.
import { jsonTokens, printJsonTokens } from '../editor/beautify'
import { prettyBodyText, type BodyKind } from './body'
import { evalJsonPath } from './json-path'
import { printValues, readJsonSource, type JsonSource } from './json-source'

/** Formats one body again and again (per filter and indent), reading its JSON once. */
export interface FormatSession {
  format: (filter: string, indent: number) => string
}

/** A session for a body of the kind; the same texts as `prettyBodyText`. */
export function formatSession(kind: BodyKind, raw: string): FormatSession {
  let source: JsonSource | null | undefined
  // The whole document printed, the costliest text, kept for the indent it was printed with:
  // "$" (as typed on the way to a longer filter) and the empty filter print it again.
  let whole: { indent: number; text: string } | null = null
  const printWhole = (src: JsonSource, indent: number) => {
    if (whole?.indent !== indent) whole = { indent, text: printValues(src, [src.root], indent) }
    return whole.text
  }
  return {
    format(filter, indent) {
      if (kind !== 'json') return prettyBodyText(kind, raw, filter, indent)
      if (source === undefined) source = readJsonSource(raw)
      // Without a tree (not JSON) the texts are those of `prettyBodyText`, which re-reads only
      // to find the reason.
      if (!source) return prettyBodyText(kind, raw, filter, indent)
      if (filter.trim() === '') return printWhole(source, indent)
      const result = evalJsonPath(source.root, filter)
      if ('error' in result) return `// ${result.error}`
      return result.values.length === 1 && result.values[0] === source.root ? printWhole(source, indent) : printValues(source, result.values, indent)
    },
  }
}

/**
 * The start of a JSON text in the pretty layout, read from its first `maxChars` characters
 * without checking the rest: what the viewer shows at once while the whole text is formatted.
 * Ends at the last whole line.
 */
export function firstPrettyLines(text: string, indent: number, maxChars = 65536): string {
  const tokens = jsonTokens(text.slice(0, maxChars))
  // The last token may be cut where the head ends: it is left out (save as the close of an
  // empty pair, which only a cut line can hold), and the last line is dropped below.
  const out = printJsonTokens(tokens, indent, tokens.length - 1)
  const lastBreak = out.lastIndexOf('\n')
  return lastBreak < 0 ? out : out.slice(0, lastBreak)
}
