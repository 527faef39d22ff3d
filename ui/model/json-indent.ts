// JSON laid out again token by token, re-indented or compact: every string, number and repeated
// key stays as written, where parsing and printing again would round big numbers and keep only
// the last of repeated keys.

/** The tokens of a JSON text: strings, punctuation and the runs between (numbers, literals). A
 * string cut off by the end of the text is one token, so its commas and colons stay inside it. */
export const jsonTokens = (text: string): string[] =>
  text.match(/"(?:[^"\\]|\\.)*"?|[{}[\],:]|[^\s{}[\],:"]+/g) ?? []

/** JSON without its white space, in the compact layout `JSON.stringify` gives, every string and
 * number as written and repeated keys kept. Meant for text that is JSON (check it first). */
export const compactJson = (text: string): string => jsonTokens(text).join('')

/**
 * JSON tokens printed in the layout `JSON.stringify` gives, `indent` spaces per level, each
 * token as written. Only the first `end` tokens are printed; the rest are only looked at, so an
 * empty object or array that starts before `end` still prints as "{}" or "[]". Printing stops
 * at the first token that takes the text past `maxLength` characters.
 */
export function printJsonTokens(tokens: readonly string[], indent: number, end = tokens.length, maxLength = Infinity): string {
  let out = ''
  let level = 0
  // A cut or broken text may close more than it opened.
  const newline = () => '\n' + ' '.repeat(Math.max(0, level) * indent)
  for (let i = 0; i < end && out.length <= maxLength; i++) {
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
  return out
}

/**
 * JSON re-indented (`indent` spaces per level, default 2) in the layout `JSON.stringify` gives,
 * with every string and number kept exactly as written: parsing and printing again would turn
 * an id such as 12345678901234567890 into 12345678901234567000 and drop all but the last of
 * repeated keys. Null when the text is not JSON, or when the layout would be longer than
 * `maxLength` characters.
 */
export function beautifyJson(text: string, indent = 2, maxLength = Infinity): string | null {
  try {
    JSON.parse(text)
  } catch {
    return null
  }
  const pretty = printJsonTokens(jsonTokens(text), indent, undefined, maxLength)
  return pretty.length > maxLength ? null : pretty
}
