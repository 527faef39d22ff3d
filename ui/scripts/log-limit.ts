// How much console output one script phase keeps. A script may log in a loop (once per data row,
// or by mistake a hundred thousand times); every kept line travels from the sandbox to the page,
// lands in the console entry and is drawn there. A phase keeps its first lines up to a count and
// a size, and counts the rest, which end the list as one line that says how many were left out.
import type { ScriptLog } from './records'

/** The most log lines one phase keeps. */
export const maxPhaseLogs = 1000
/** The most characters of log text one phase keeps, all its lines together (1 Mi characters). */
export const maxPhaseLogChars = 1 << 20

/** The line that ends a phase's logs when `count` lines were left out. */
export const moreLinesText = (count: number) => `… ${count} more ${count === 1 ? 'line' : 'lines'} not shown`

/** A text cut to at most `length` characters, never inside a surrogate pair. */
function cutText(text: string, length: number): string {
  const end = length > 0 && /[\uD800-\uDBFF]/.test(text[length - 1]) ? length - 1 : length
  return text.slice(0, end)
}

/** The bounds of a `LogLimit`: the number of lines and the characters of their texts. */
export interface LogBounds {
  lines: number
  chars: number
}

export const phaseLogBounds: LogBounds = { lines: maxPhaseLogs, chars: maxPhaseLogChars }

/**
 * The logs of one phase, bounded: lines are kept in order until the count or the size is
 * reached (the line that reaches the size is kept cut to what is left of it, ending in "…");
 * every line after that is only counted.
 */
export class LogLimit {
  private readonly kept: ScriptLog[] = []
  private chars = 0
  private last: ScriptLog | undefined
  /** Lines left out so far. */
  leftOut = 0

  constructor(private readonly bounds: LogBounds = phaseLogBounds) {}

  /** Whether a further line would only be counted. */
  get full(): boolean {
    return this.leftOut > 0 || this.kept.length >= this.bounds.lines || this.chars >= this.bounds.chars
  }

  /** Keeps `log` when there is room, else counts it; answers whether it was kept. */
  add(log: ScriptLog): boolean {
    if (this.full) return this.skip(log.level, log.phase, log.source, 1)
    const room = this.bounds.chars - this.chars
    const line = log.text.length <= room ? log : { ...log, text: `${cutText(log.text, room)}…` }
    this.chars += Math.min(log.text.length, room)
    this.kept.push(line)
    return true
  }

  /** Counts `count` lines that were left out elsewhere (by the sandbox, say) or here. */
  skip(level: ScriptLog['level'], phase: ScriptLog['phase'], source: string, count: number): false {
    if (count > 0) {
      this.leftOut += count
      this.last = { level, phase, source, text: '' }
    }
    return false
  }

  /** The lines kept, in order, from `from` on. */
  keptFrom(from: number): ScriptLog[] {
    return this.kept.slice(from)
  }

  /** How many lines are kept. */
  get length(): number {
    return this.kept.length
  }

  /** The kept lines, followed by the line that tells how many were left out, when any were. */
  list(): ScriptLog[] {
    if (this.leftOut === 0 || !this.last) return [...this.kept]
    const { phase, source } = this.last
    return [...this.kept, { level: 'info', phase, source, text: moreLinesText(this.leftOut) }]
  }
}
