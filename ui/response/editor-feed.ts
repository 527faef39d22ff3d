// How the body editor is brought to a text given in pieces, a slice of up to `pieceChars`
// characters per task, so even a text of many megabytes never holds the page for long. Pieces
// the editor already holds, in the same places, are kept, so a text that begins like the one
// shown only adds its tail; a newer text cuts the hand-over of an older one short.
import { pieceChars, piecesToKeep } from './text-chunks'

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

/** Brings an editor to a text's pieces, a task at a time; one per editor. */
export class EditorFeed {
  /** The pieces the editor holds, in order. */
  private held: string[] = []
  /** How many leading pieces of the stream were found the same as those held. */
  private known = { stream: 0, same: 0 }

  /** `nextTask` runs a function on a task of its own and returns what cancels it; a task
   * takes about `taskChars` characters (a piece at least). */
  constructor(
    private readonly target: FeedTarget,
    private readonly nextTask: (fn: () => void) => () => void,
    private readonly taskChars = pieceChars,
  ) {}

  /**
   * Starts bringing the editor to `pieces` (given under `stream`, more to come while `complete`
   * is false): the first task now, the others later. `filled` is called once the editor holds
   * every piece. Returns what stops the hand-over (a newer text is then given with `show`).
   */
  show(pieces: readonly string[], stream: number, complete: boolean, filled: () => void): () => void {
    const have = this.held
    const { keep, same } = piecesToKeep(have, pieces, complete, this.known.stream === stream ? this.known.same : 0)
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
      let insert = ''
      while (have.length < pieces.length && (insert === '' || insert.length + pieces[have.length].length <= this.taskChars)) {
        insert += pieces[have.length]
        have.push(pieces[have.length])
      }
      this.known.same = have.length
      if (fresh) {
        fresh = false
        if (insert !== '' || this.target.length() > 0) this.target.reset(insert)
      } else if (insert !== '') this.target.append(insert)
      if (have.length < pieces.length) cancel = this.nextTask(step)
      else filled()
    }
    step()
    return () => cancel?.()
  }
}
