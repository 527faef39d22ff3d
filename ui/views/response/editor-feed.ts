// How the body editor is brought to a text given in pieces, a task at a time. The editor's work
// on a text grows with the lines it takes at once, and the user sees one screen of them: a new
// text's first task takes only its first lines (up to `firstTaskChars`), so they paint at once,
// and the rest follows a slice per task. Pieces the editor already holds, in the same places,
// are kept, so a text that begins like the one shown only adds its tail; a newer text cuts the
// hand-over of an older one short.
import { cutPieces, pieceChars, pieceEnd, piecesToKeep } from './text-chunks'

/** A new text's first task takes about this many characters, cut after a line break. */
export const firstTaskChars = 32 * 1024

/** What the feed does to the editor. */
export interface FeedTarget {
  /** Starts a fresh text (the editor's state made anew). */
  reset(text: string): void
  /** Drops the text from `from` to its end. */
  cut(from: number): void
  /** Adds text at the end. */
  append(text: string): void
  /** The length of the text the editor holds. */
  length(): number
}

/** The pieces as the editor takes them: a first piece longer than `first` characters is cut
 * into its first lines and the rest in pieces of up to `max`. */
export function feedPieces(pieces: readonly string[], first = firstTaskChars, max = pieceChars): readonly string[] {
  if (pieces.length === 0 || pieces[0].length <= first) return pieces
  const head = pieceEnd(pieces[0], 0, first)
  return [pieces[0].slice(0, head), ...cutPieces(pieces[0].slice(head), max), ...pieces.slice(1)]
}

/** Brings an editor to a text's pieces, a task at a time; one per editor. */
export class EditorFeed {
  /** The pieces the editor holds, in order. */
  private held: string[] = []
  /** How many leading pieces of the stream were found the same as those held. */
  private known = { stream: 0, same: 0 }
  /** The last first piece cut (see `feedPieces`), so a growing stream is not cut again. */
  private cutFirst: { of: string; pieces: readonly string[] } | null = null

  /** `nextTask` runs a function on a task of its own, `afterPaint` on one after the next frame is
   * painted; each returns what cancels it. */
  constructor(
    private readonly target: FeedTarget,
    private readonly nextTask: (fn: () => void) => () => void,
    private readonly afterPaint: (fn: () => void) => () => void = nextTask,
    private readonly first = firstTaskChars,
    private readonly max = pieceChars,
  ) {}

  /**
   * Starts bringing the editor to `pieces` (given under `stream`, more to come while `complete`
   * is false): the first task now, the others later. `filled` is called once the editor holds
   * every piece. Returns what stops the hand-over (a newer text is then given with `show`).
   */
  show(pieces: readonly string[], stream: number, complete: boolean, filled: () => void): () => void {
    const wanted = this.feed(pieces)
    const have = this.held
    const { keep, same } = piecesToKeep(have, wanted, complete, this.known.stream === stream ? this.known.same : 0)
    this.known = { stream, same }
    // Nothing of the text held stays: the first slice of the new one starts a fresh state
    // instead of replacing the old text by a change.
    let fresh = keep === 0
    if (keep < have.length && !fresh) {
      let from = 0
      for (let i = 0; i < keep; i++) from += have[i].length
      this.target.cut(from)
    }
    have.length = keep
    let cancel: (() => void) | undefined
    const step = () => {
      const limit = fresh ? this.first : this.max
      let insert = ''
      while (have.length < wanted.length && (insert === '' || insert.length + wanted[have.length].length <= limit)) {
        insert += wanted[have.length]
        have.push(wanted[have.length])
      }
      this.known.same = have.length
      const wasFresh = fresh
      if (fresh) {
        fresh = false
        if (insert !== '' || this.target.length() > 0) this.target.reset(insert)
      } else if (insert !== '') this.target.append(insert)
      // The rest of a new text waits for its first lines to be painted: tasks queued at once
      // would run before the page draws a frame.
      if (have.length < wanted.length) cancel = (wasFresh ? this.afterPaint : this.nextTask)(step)
      else filled()
    }
    step()
    return () => cancel?.()
  }

  private feed(pieces: readonly string[]): readonly string[] {
    if (pieces.length === 0 || pieces[0].length <= this.first) return pieces
    if (this.cutFirst?.of !== pieces[0]) {
      const cut = feedPieces([pieces[0]], this.first, this.max)
      this.cutFirst = { of: pieces[0], pieces: cut }
    }
    return pieces.length === 1 ? this.cutFirst.pieces : [...this.cutFirst.pieces, ...pieces.slice(1)]
  }
}
