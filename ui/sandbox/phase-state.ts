// What the phase runner itself holds of a phase: its logs, the label of the script now running
// and the first error. The variables and tests belong to the script API, which tells of each
// change as it happens; every change, a log included, is reported to the page at once
// (`PhaseProgress`), so that the page keeps what a phase did even when it is stopped while a
// script is still running.
import type { PhaseProgress, ScriptContext, ScriptLog } from '../scripts/records'
import type { PhaseChange } from './api'

export class PhaseState {
  readonly logs: ScriptLog[] = []
  /** The label of the script now running, stamped on its logs. */
  source = ''
  /** The first error of the phase. */
  error: string | undefined = undefined

  /** How many tests have been reported, counted from the first. */
  testsReported = 0

  private reportedLogs = 0

  constructor(
    readonly ctx: ScriptContext,
    private readonly report: (progress: PhaseProgress) => void,
  ) {}

  log(level: ScriptLog['level'], text: string): void {
    this.logs.push({ level, phase: this.ctx.phase, source: this.source, text })
    this.flush({ logs: [], tests: [] })
  }

  /** Reports a change of the script API's variables or tests. */
  changed(change: PhaseChange): void {
    const progress: PhaseProgress = { logs: [], tests: [] }
    if ('changes' in change) progress.changes = change.changes
    else if ('local' in change) progress.local = change.local
    else {
      progress.tests.push(change.test)
      this.testsReported = Math.max(this.testsReported, change.test[0] + 1)
    }
    this.flush(progress)
  }

  /** Reports `progress` with the logs written since the last report. Runs at each change, not
   * later: a script that then loops forever never gives a later moment back. */
  private flush(progress: PhaseProgress): void {
    progress.logs = this.logs.slice(this.reportedLogs)
    this.reportedLogs = this.logs.length
    this.report(progress)
  }
}
