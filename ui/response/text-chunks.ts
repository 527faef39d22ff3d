// A long text handled in pieces: the formatter worker hands its text to the page a piece per
// message, and the body editor takes a few pieces per task, so neither copies tens of megabytes
// in one go. Pieces end after a line break wherever a line is shorter than a piece.

/** The most characters one piece holds. */
export const pieceChars = 128 * 1024

/** A text up to this long is handed over whole, in one piece: the page then takes it in one
 * task instead of one per piece, each with the editor's own work on a change. */
export const oneMessageChars = 1024 * 1024

/** Where the piece that starts at `at` ends: after the last line break within `max`
 * characters, else after `max` characters (a longer line is cut), else at the text's end. */
export function pieceEnd(text: string, at: number, max = pieceChars): number {
  if (text.length - at <= max) return text.length
  const brk = text.lastIndexOf('\n', at + max - 1)
  return brk >= at ? brk + 1 : at + max
}

/** The text in pieces, in order; the empty text is one empty piece. */
export function cutPieces(text: string, max = pieceChars): string[] {
  if (text.length <= max) return [text]
  const out: string[] = []
  for (let at = 0; at < text.length; ) {
    const end = pieceEnd(text, at, max)
    out.push(text.slice(at, end))
    at = end
  }
  return out
}

/** The whole text of some pieces. */
export const joinPieces = (pieces: readonly string[]) => (pieces.length === 1 ? pieces[0] : pieces.join(''))

let streams = 0
/** A new stream number: pieces given under one number only ever grow at the end. */
export const nextStream = () => ++streams

/**
 * How to bring an editor holding the pieces `held` to the pieces `wanted`: keep the pieces both
 * begin with; drop the rest of what it holds unless `wanted` is still streaming and only
 * shorter so far. The first `known` pieces are known to be the same (compared earlier), so each
 * piece is compared once however often the list grows. Returns the count of held pieces to keep
 * and of leading pieces found the same.
 */
export function piecesToKeep(held: readonly string[], wanted: readonly string[], complete: boolean, known = 0): { keep: number; same: number } {
  let same = Math.min(known, held.length, wanted.length)
  while (same < held.length && same < wanted.length && held[same] === wanted[same]) same++
  if (same === held.length) return { keep: same, same }
  // `wanted` so far is the start of what is held: more of the same may still come.
  if (same === wanted.length && !complete) return { keep: held.length, same }
  return { keep: same, same }
}
