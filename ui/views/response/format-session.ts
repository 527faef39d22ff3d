// The pretty text of one body, for bodies large enough to be formatted away from the page: the
// JSON tree is read once and every filter is evaluated on it; and the first lines of a JSON
// text, printed in the same layout without reading the whole text, to show while that runs.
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
  return {
    format(filter, indent) {
      if (kind !== 'json') return prettyBodyText(kind, raw, filter, indent)
      if (source === undefined) source = readJsonSource(raw)
      // Without a tree (not JSON) the texts are those of `prettyBodyText`, which re-reads only
      // to find the reason.
      if (!source) return prettyBodyText(kind, raw, filter, indent)
      if (filter.trim() === '') return printValues(source, [source.root], indent)
      const result = evalJsonPath(source.root, filter)
      return 'error' in result ? `// ${result.error}` : printValues(source, result.values, indent)
    },
  }
}

/**
 * The start of a JSON text in the pretty layout, read from its first `maxChars` characters
 * without checking the rest: what the viewer shows at once while the whole text is formatted.
 * Ends at the last whole line.
 */
export function firstPrettyLines(text: string, indent: number, maxChars = 65536): string {
  const head = text.slice(0, maxChars)
  const tokens = head.match(/"(?:[^"\\]|\\.)*"|[{}[\],:]|[^\s{}[\],:"]+/g) ?? []
  let out = ''
  let level = 0
  const newline = () => '\n' + ' '.repeat(Math.max(0, level) * indent)
  for (let i = 0; i < tokens.length - 1; i++) {
    const token = tokens[i]
    if (token === '{' || token === '[') {
      const close = token === '{' ? '}' : ']'
      if (tokens[i + 1] === close) {
        out += token + close
        i += 1
      } else {
        level += 1
        out += token + newline()
      }
    } else if (token === '}' || token === ']') {
      level -= 1
      out += newline() + token
    } else if (token === ',') out += ',' + newline()
    else if (token === ':') out += ': '
    else out += token
  }
  const lastBreak = out.lastIndexOf('\n')
  return lastBreak < 0 ? out : out.slice(0, lastBreak)
}
