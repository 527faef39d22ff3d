// Matching for the response's find bar: the pattern from the query and its options, and the
// matches in a text.

/** The find bar's options. */
export interface FindOptions {
  query: string
  caseSensitive: boolean
  wholeWord: boolean
  regex: boolean
}

/** The most matches collected in one text. */
export const maxFindMatches = 10000

/** The pattern of a query: none for an empty query, or the engine's reason it is invalid. */
export type FindPattern = { pattern: RegExp } | { error: string } | null

/** The pattern for the options; the error drops the engine's "Invalid regular expression: ". */
export function findPattern(options: FindOptions): FindPattern {
  if (options.query === '') return null
  // Only syntax characters: in Unicode mode escaping any other character is an error.
  let source = options.regex ? options.query : options.query.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')
  if (options.wholeWord) source = `\\b${source}\\b`
  try {
    return { pattern: new RegExp(source, options.caseSensitive ? 'gu' : 'giu') }
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e)
    return { error: message.replace(/^Invalid regular expression: /, '') }
  }
}

/** One match: `from` inclusive, `to` exclusive. */
export interface FindMatch {
  from: number
  to: number
}

/**
 * Steps through the matches left to right, at most `limit`: each match, or null for an empty one
 * stepped over (so a caller working in turns can stop between any two steps).
 */
function* matchSteps(text: string, pattern: RegExp, limit: number): Generator<FindMatch | null> {
  const global = new RegExp(pattern.source, pattern.flags.includes('g') ? pattern.flags : pattern.flags + 'g')
  let found = 0
  for (let m = global.exec(text); m && found < limit; m = global.exec(text)) {
    if (m[0] === '') {
      // Step past the empty match (by a whole code point in Unicode mode) or exec finds it again.
      global.lastIndex = m.index + (global.unicode && (text.codePointAt(m.index) ?? 0) > 0xffff ? 2 : 1)
      yield null
      continue
    }
    found++
    yield { from: m.index, to: m.index + m[0].length }
  }
}

/** The matches left to right, empty ones skipped, at most `limit`. */
export function findMatches(text: string, pattern: RegExp, limit = maxFindMatches): FindMatch[] {
  const out: FindMatch[] = []
  for (const m of matchSteps(text, pattern, limit)) if (m) out.push(m)
  return out
}

/**
 * `findMatches` on a long text in turns: matches are collected for about `sliceMs` at a time,
 * then `yieldTurn` lets the page run before the next slice. Resolves with the same matches as
 * `findMatches`, or null once `cancelled` says so.
 */
export async function findMatchesInTurns(
  text: string,
  pattern: RegExp,
  yieldTurn: () => Promise<void>,
  cancelled: () => boolean,
  limit = maxFindMatches,
  sliceMs = 8,
): Promise<FindMatch[] | null> {
  const out: FindMatch[] = []
  let sliceEnd = performance.now() + sliceMs
  for (const m of matchSteps(text, pattern, limit)) {
    if (m) out.push(m)
    if (performance.now() > sliceEnd) {
      await yieldTurn()
      if (cancelled()) return null
      sliceEnd = performance.now() + sliceMs
    }
  }
  return out
}

/** The count text: empty without a query, "No results", or "{i} of {n}" (n with "+" at the
 * limit); `current` counts from 0. */
export function findCountText(query: string, count: number, current: number): string {
  if (query === '') return ''
  if (count === 0) return 'No results'
  return `${current + 1} of ${count}${count >= maxFindMatches ? '+' : ''}`
}
