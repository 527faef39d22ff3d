// The state one phase builds up in the worker: its logs, tests, variable scopes with their
// change tracking, local variables and run-control choices. Every change is reported at once
// (`PhaseProgress`), so that the page keeps what a phase did even when it is stopped while a
// script is still running.
import type { PhaseProgress, ScopeChanges, ScriptContext, ScriptLog, TestResult, TextMap, VariableChanges } from '../scripts/records'
import { safeText, variableText } from '../scripts/text'

/** An empty name → text table that treats every name, "__proto__" included, as a plain key. */
const table = (from?: TextMap | null): TextMap => Object.assign(Object.create(null) as TextMap, from ?? {})
const has = (o: object, name: string) => Object.prototype.hasOwnProperty.call(o, name)

/** A scope value: a text unchanged, undefined as the empty text, an object as its JSON text,
 * anything else as its text form. */
const scopeText = (value: unknown) => (value === undefined ? '' : variableText(value))

/** One variable scope (globals, collection or environment) with its change tracking. A scope
 * that is not writable keeps changes for the rest of the phase only and warns at each. */
export class VariableScope {
  private values: TextMap
  private changeSet: VariableChanges = { set: table(), unset: [], cleared: false }

  constructor(
    readonly label: string,
    values: TextMap | null,
    readonly writable: boolean,
    private readonly changed: () => void,
    private readonly warn: (text: string) => void,
  ) {
    this.values = table(values)
  }

  /** The value, or undefined. */
  get(name: unknown): string | undefined {
    const key = safeText(name)
    return has(this.values, key) ? this.values[key] : undefined
  }

  has(name: unknown): boolean {
    return has(this.values, safeText(name))
  }

  set(name: unknown, value?: unknown): void {
    const key = safeText(name)
    const text = scopeText(value)
    this.values[key] = text
    if (!this.record()) return
    this.changeSet.set[key] = text
    this.changeSet.unset = this.changeSet.unset.filter((n) => n !== key)
    this.changed()
  }

  unset(name: unknown): void {
    const key = safeText(name)
    delete this.values[key]
    if (!this.record()) return
    delete this.changeSet.set[key]
    if (!this.changeSet.unset.includes(key)) this.changeSet.unset.push(key)
    this.changed()
  }

  clear(): void {
    this.values = table()
    if (!this.record()) return
    this.changeSet = { set: table(), unset: [], cleared: true }
    this.changed()
  }

  /** A copy of the values. */
  toObject(): TextMap {
    return { ...this.values }
  }

  /** The changes so far, as plain data. */
  changes(): VariableChanges {
    return { set: { ...this.changeSet.set }, unset: [...this.changeSet.unset], cleared: this.changeSet.cleared }
  }

  private record(): boolean {
    if (!this.writable) this.warn(`No ${this.label} is active, so the change was not saved.`)
    return this.writable
  }
}

/** What a phase has built up, and its reports to the page. */
export class PhaseState {
  readonly logs: ScriptLog[] = []
  readonly tests: TestResult[] = []
  readonly scopes: { globals: VariableScope; collection: VariableScope; environment: VariableScope }
  /** The label of the script now running, stamped on its logs. */
  source = ''
  /** Undefined until a script chooses; null ends the iteration of a collection run. */
  nextRequest: string | null | undefined = undefined
  skipped = false
  /** The first error of the phase. */
  error: string | undefined = undefined
  /** Test completions not waited for yet. */
  readonly completions: Array<Promise<unknown>> = []
  /** The older interface's `tests` object: name → outcome. */
  readonly legacyTests: Record<string, unknown> = {}

  private localValues: TextMap
  private reportedLogs = 0
  private readonly changedTests = new Set<number>()
  private varsChanged = false
  private localChanged = false

  constructor(
    readonly ctx: ScriptContext,
    private readonly report: (progress: PhaseProgress) => void,
  ) {
    const warn = (text: string) => this.log('warn', text)
    const changed = () => this.touchVars()
    this.scopes = {
      globals: new VariableScope('globals', ctx.vars.globals, true, changed, warn),
      collection: new VariableScope('collection', ctx.vars.collection, true, changed, warn),
      environment: new VariableScope('environment', ctx.vars.environment, ctx.vars.environment !== null, changed, warn),
    }
    this.localValues = table(ctx.vars.local)
  }

  log(level: ScriptLog['level'], text: string): void {
    this.logs.push({ level, phase: this.ctx.phase, source: this.source, text })
    this.flush()
  }

  /** Records a test and returns its position, for later updates. */
  addTest(test: TestResult): number {
    this.tests.push(test)
    this.changedTests.add(this.tests.length - 1)
    this.flush()
    return this.tests.length - 1
  }

  updateTest(at: number, test: TestResult): void {
    this.tests[at] = test
    this.changedTests.add(at)
    this.flush()
  }

  getLocal(name: string): string | undefined {
    return has(this.localValues, name) ? this.localValues[name] : undefined
  }

  setLocal(name: string, text: string): void {
    this.localValues[name] = text
    this.localChanged = true
    this.flush()
  }

  unsetLocal(name: string): void {
    delete this.localValues[name]
    this.localChanged = true
    this.flush()
  }

  local(): TextMap {
    return { ...this.localValues }
  }

  changes(): ScopeChanges {
    return { globals: this.scopes.globals.changes(), collection: this.scopes.collection.changes(), environment: this.scopes.environment.changes() }
  }

  private touchVars(): void {
    this.varsChanged = true
    this.flush()
  }

  /** Reports what changed since the last report. Runs at each change, not later: a script that
   * then loops forever never gives a later moment back. */
  private flush(): void {
    const progress: PhaseProgress = {
      logs: this.logs.slice(this.reportedLogs),
      tests: [...this.changedTests].map((at): [number, TestResult] => [at, this.tests[at]]),
    }
    if (this.varsChanged) progress.changes = this.changes()
    if (this.localChanged) progress.local = this.local()
    this.reportedLogs = this.logs.length
    this.changedTests.clear()
    this.varsChanged = false
    this.localChanged = false
    this.report(progress)
  }
}
