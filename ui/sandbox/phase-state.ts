// What the phase runner itself holds of a phase: its logs, the label of the script now running
// and the first error. The variables and tests belong to the script API and come to the page
// with the phase's result only: a phase stopped while a script still runs changes nothing. Its
// log lines are reported to the page as they come (`PhaseProgress`), so that they stay with a
// phase that is stopped.
//
// Logs are bounded (`LogLimit`). The first `eagerLogLines` lines of a phase are reported one by
// one, as they come; after them, lines go out in batches: a line goes out at once when nothing
// was reported for `logReportMs`, else with the next report, which comes at the latest
// `logReportMs` later. A script that logs in a loop thus costs the page a message every
// `logReportMs`, not one per line. The reports are made from inside the script's own calls (the
// clock is read there), so a script that then loops forever without logging has had all its
// lines reported when it logged few, and all but its last `logReportMs` of them when it logged
// many.
import { LogLimit } from '../scripts/log-limit'
import type { PhaseProgress, ScriptContext, ScriptLog } from '../scripts/records'

/** The longest a logged line waits before it is reported, in milliseconds. */
export const logReportMs = 25
/** The lines of a phase that are reported one by one. */
export const eagerLogLines = 100

export class PhaseState {
  readonly logs = new LogLimit()
  /** The label of the script now running, stamped on its logs. */
  source = ''
  /** The first error of the phase. */
  error: string | undefined = undefined

  private reportedLogs = 0
  private leftOutSince = 0
  private leftOutSource = ''
  private lastReport = -Infinity
  private timer: ReturnType<typeof setTimeout> | undefined

  constructor(
    readonly ctx: ScriptContext,
    private readonly report: (progress: PhaseProgress) => void,
  ) {}

  /** Logs a line of the script `source` (by default the one now running); `text` is asked for
   * only when the line can still be kept. */
  log(level: ScriptLog['level'], text: () => string, source = this.source): void {
    const kept = !this.logs.full
    if (kept) {
      this.logs.add({ level, phase: this.ctx.phase, source, text: text() })
    } else {
      this.logs.skip(level, this.ctx.phase, source, 1)
      this.leftOutSince++
      this.leftOutSource = source
    }
    const waited = performance.now() - this.lastReport
    if (waited >= logReportMs || (kept && this.logs.length <= eagerLogLines)) this.flush()
    else this.timer ??= setTimeout(() => this.flush(), logReportMs - waited)
  }

  /** Reports the lines not reported yet, if any. */
  reportLogs(): void {
    if (this.timer !== undefined) this.flush()
  }

  /** The phase's logs: the kept lines and the line telling how many were left out. */
  allLogs(): ScriptLog[] {
    return this.logs.list()
  }

  /** Stops the pending report; the phase's result carries every line. */
  close(): void {
    clearTimeout(this.timer)
    this.timer = undefined
  }

  /** Reports the logs written since the last report. */
  private flush(): void {
    this.close()
    const progress: PhaseProgress = { logs: this.logs.keptFrom(this.reportedLogs) }
    this.reportedLogs = this.logs.length
    if (this.leftOutSince > 0) progress.leftOut = { count: this.leftOutSince, source: this.leftOutSource }
    this.leftOutSince = 0
    this.lastReport = performance.now()
    this.report(progress)
  }
}
