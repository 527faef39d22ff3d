// The find bar's matches in the body's text. A text up to `windowLimit` characters is searched at
// once on the page; a longer one away from the page's thread: in the formatter worker that printed
// it, else on the page in slices of a few milliseconds. Until a search ends, the last matches in
// the same text stay.
import { useEffect, useMemo, useState } from 'react'
import { findMatches, findMatchesInTurns, type FindMatch } from '../../response/find'
import { joinPieces } from '../../response/text-chunks'
import { windowLimit } from '../../response/text-lines'
import type { PrettyText } from './use-pretty-text'

const none: readonly FindMatch[] = []

const nextTurn = () => new Promise<void>((ok) => setTimeout(ok, 0))

/** The matches and whether a search is still running. `text` null searches nothing. */
export function useBodyMatches(text: PrettyText | null, pattern: RegExp | null): { matches: readonly FindMatch[]; searching: boolean } {
  const long = text !== null && text.length > windowLimit
  const small = useMemo(
    () => (text && pattern && !long ? findMatches(text.text ?? joinPieces(text.pieces), pattern) : none),
    [text, pattern, long],
  )
  const [found, setFound] = useState<{ text: PrettyText; pattern: RegExp; matches: readonly FindMatch[] } | null>(null)

  useEffect(() => {
    if (!text || !pattern || !long) return
    let cancelled = false
    const done = (matches: readonly FindMatch[] | null) => {
      if (!cancelled && matches) setFound({ text, pattern, matches })
    }
    if (text.search)
      text.search(pattern).then(done, () => done(none))
    else void findMatchesInTurns(text.text ?? joinPieces(text.pieces), pattern, nextTurn, () => cancelled).then(done)
    return () => {
      cancelled = true
    }
  }, [text, pattern, long])

  if (!text || !pattern) return { matches: none, searching: false }
  if (!long) return { matches: small, searching: false }
  const current = found?.text === text && found.pattern === pattern
  return { matches: found?.text === text ? found.matches : none, searching: !current }
}
