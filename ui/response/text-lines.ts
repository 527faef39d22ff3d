// The lines of a long text held in pieces (see text-chunks.ts), found without joining the pieces
// or listing every line: each piece remembers where it starts and how many line breaks come
// before it, so a line or an offset is found by a binary search over the pieces and a scan of one
// piece. Pieces given again with more at the end are indexed only for what was added.

import { formatCount } from '../model/format'
import type { FindMatch } from './find'

/** One line: where it starts in the whole text, its length without the line break, and the part
 * of it that is drawn (all of it but for a very long line), from `from` characters into it. */
export interface TextLine {
  start: number
  length: number
  from: number
  text: string
}

/** The most of one line that is drawn: a line of many megabytes (a compact JSON body, a form)
 * laid out whole held the page for seconds, and again whenever the view changed. */
export const maxDrawnChars = 10_000

/** The part of a line (offsets in it) that is drawn: a line up to `max` characters whole; of a
 * longer one its first `max` characters, or, when the current find match starts past them,
 * `max` characters around that match's start. */
export function drawnPart(start: number, length: number, current: FindMatch | undefined, max = maxDrawnChars): { from: number; to: number } {
  if (length <= max) return { from: 0, to: length }
  const at = current ? current.from - start : -1
  if (at < max - 80 || at >= length) return { from: 0, to: max }
  const from = Math.max(0, Math.min(length - max, at - (max >> 1)))
  return { from, to: from + max }
}

/** What stands in a line's drawing for the characters of it not drawn. */
export const undrawnText = (count: number, side: 'before' | 'after'): string =>
  side === 'before' ? `${formatCount(count)} characters before \u2026 ` : ` \u2026 ${formatCount(count)} more characters on this line`

export class TextLines {
  private pieces: readonly string[] = []
  /** Offset of each piece's first character in the whole text. */
  private starts: number[] = []
  /** Line breaks before each piece, for the pieces counted so far. */
  private breaksBefore: number[] = []
  private total = 0
  /** Line breaks in the pieces counted so far. */
  private breaks = 0

  /** Indexes `pieces`; when they begin with the pieces indexed before (the same strings), only
   * the new ones are read. The line breaks are counted in the first pieces up to about `budget`
   * characters, and the rest by `indexMore`: tens of megabytes counted at once held the page.
   * True when they are another text: not the one indexed before, nor a longer text beginning
   * with its first piece. */
  update(pieces: readonly string[], budget = Infinity): boolean {
    let keep = 0
    const old = this.pieces
    while (keep < old.length && keep < pieces.length && old[keep] === pieces[keep]) keep++
    const other = keep === 0 && old.length > 0 && !(pieces[0] ?? '').startsWith(old[0])
    if (keep < old.length) {
      this.starts.length = keep
      this.total = keep > 0 ? this.starts[keep - 1] + old[keep - 1].length : 0
    }
    if (keep < this.breaksBefore.length) {
      this.breaksBefore.length = keep
      this.breaks = keep > 0 ? this.breaksBefore[keep - 1] + countBreaks(old[keep - 1]) : 0
    }
    for (let i = keep; i < pieces.length; i++) {
      this.starts.push(this.total)
      this.total += pieces[i].length
    }
    this.pieces = pieces
    this.indexMore(budget)
    return other
  }

  /** Counts the line breaks of further pieces, about `budget` characters of them (one piece at
   * least); true once every piece is counted. */
  indexMore(budget = Infinity): boolean {
    let read = 0
    for (let i = this.breaksBefore.length; i < this.pieces.length && (read === 0 || read < budget); i++) {
      this.breaksBefore.push(this.breaks)
      this.breaks += countBreaks(this.pieces[i])
      read += this.pieces[i].length
    }
    return this.indexed
  }

  /** Whether the line breaks of every piece are counted: until then the lines are those
   * counted so far, the last of them running to the next line break wherever it is. */
  get indexed(): boolean {
    return this.breaksBefore.length === this.pieces.length
  }

  /** The whole text's length. */
  get length(): number {
    return this.total
  }

  /** The number of lines: one more than the line breaks (a text ending in a break ends with
   * an empty line, as in the code editor). */
  get lineCount(): number {
    return this.breaks + 1
  }

  /** About how many lines a text of `length` characters holds that begins with this one (this
   * text itself by default): the lines counted so far, in proportion to the characters they were
   * counted in. Exact once every piece is counted and the text is whole. */
  estimatedLines(length = this.total): number {
    const counted = this.breaksBefore.length < this.starts.length ? this.starts[this.breaksBefore.length] : this.total
    if (counted >= length) return this.lineCount
    return Math.max(this.lineCount, Math.ceil((this.lineCount * length) / Math.max(1, counted)))
  }

  /** Where line `n` (from 0) starts. */
  lineStart(n: number): number {
    if (n <= 0) return 0
    if (n > this.breaks) return this.total
    // The piece holding the n-th line break: the last piece with fewer than n breaks before it.
    let lo = 0
    let hi = this.breaksBefore.length - 1
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1
      if (this.breaksBefore[mid] < n) lo = mid
      else hi = mid - 1
    }
    const piece = this.pieces[lo]
    let at = -1
    for (let k = n - this.breaksBefore[lo]; k > 0; k--) at = piece.indexOf('\n', at + 1)
    return this.starts[lo] + at + 1
  }

  /** The line (from 0) holding the offset. */
  lineAt(offset: number): number {
    if (this.pieces.length === 0 || offset <= 0) return 0
    const p = this.pieceAt(Math.min(offset, this.total - 1))
    // Past the pieces counted so far: the last line counted.
    if (p >= this.breaksBefore.length) return this.breaks
    const piece = this.pieces[p]
    const end = Math.min(offset, this.total) - this.starts[p]
    let n = this.breaksBefore[p]
    for (let at = piece.indexOf('\n'); at >= 0 && at < end; at = piece.indexOf('\n', at + 1)) n++
    return n
  }

  /** The text from `from` to `to`, across pieces. */
  slice(from: number, to: number): string {
    if (to <= from) return ''
    let p = this.pieceAt(from)
    let out = ''
    while (p < this.pieces.length && this.starts[p] < to) {
      const s = this.starts[p]
      out += this.pieces[p].slice(Math.max(0, from - s), to - s)
      p++
    }
    return out
  }

  /** Up to `count` lines from line `first` on; of each, the part `part` picks (all of it when
   * not given). */
  lines(first: number, count: number, part?: (start: number, length: number) => { from: number; to: number }): TextLine[] {
    const out: TextLine[] = []
    const last = Math.min(this.lineCount, first + count)
    if (first >= last) return out
    let start = this.lineStart(first)
    for (let n = first; n < last; n++) {
      const end = n + 1 < this.lineCount || !this.indexed ? this.nextBreak(start) : this.total
      const length = end - start
      const { from, to } = part ? part(start, length) : { from: 0, to: length }
      out.push({ start, length, from, text: this.slice(start + from, start + to) })
      start = end + 1
    }
    return out
  }

  /** The offset of the first line break at or after `from` (the text has one there). */
  private nextBreak(from: number): number {
    for (let p = this.pieceAt(from); p < this.pieces.length; p++) {
      const s = this.starts[p]
      const at = this.pieces[p].indexOf('\n', Math.max(0, from - s))
      if (at >= 0) return s + at
    }
    return this.total
  }

  /** The piece holding the offset: the last piece starting at or before it. */
  private pieceAt(offset: number): number {
    let lo = 0
    let hi = this.pieces.length - 1
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1
      if (this.starts[mid] <= offset) lo = mid
      else hi = mid - 1
    }
    return lo
  }
}

function countBreaks(text: string): number {
  let n = 0
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) n++
  return n
}

/** Texts longer than this are shown in the line window rather than the code editor, and
 * searched away from the page's thread. */
export const windowLimit = 4 * 1024 * 1024

/**
 * Whether a text goes to the line window rather than the code editor: a text longer than
 * `windowLimit`, and any text taken from a document that long (a filter's result over it), so the
 * view keeps one look while a filter is typed over a long body, and a result of many lines costs
 * only the lines in sight. A whole body on one line goes there too: the window draws a part of a
 * line that long (`drawnPart`), where the code editor, given a line of tens of megabytes, kept
 * the page busy for most of every second long after it was shown.
 */
export function showsInLineWindow(length: number, documentLength: number): boolean {
  return length > windowLimit || documentLength > windowLimit
}
