// Checks every message that comes from a sandbox worker before the page acts on it. Scripts run
// in that worker and can post messages of their own, so nothing it sends is trusted: the kind
// and every field's type are checked, sizes are bounded, and variable values are turned into
// text, so only plain records of the expected shape reach the workspace.
import { logLevels, type PhaseProgress, type SandboxRequest, type SandboxRow, type ScopeChanges, type ScriptLog, type ScriptResult, type TestResult, type TextMap, type VariableChanges, type WorkerMessage } from './records'
import { variableText } from './text'

/** The most characters of text one message may carry, all fields together. */
export const maxMessageChars = 64 * 1024 * 1024
/** The most entries of any one list or object in a message. */
export const maxEntries = 100000
/** How deeply a script request's data may nest. */
export const maxDepth = 64

class Refused extends Error {}

/** Counts the characters a message carries and stops at the limit. */
class Budget {
  private chars = 0
  take(text: string): string {
    this.chars += text.length
    if (this.chars > maxMessageChars) throw new Refused('it is too large')
    return text
  }
}

const isRecord = (v: unknown): v is Record<string, unknown> =>
  v !== null && typeof v === 'object' && !Array.isArray(v) && Object.getPrototypeOf(v) === Object.prototype

function record(v: unknown, what: string): Record<string, unknown> {
  if (!isRecord(v)) throw new Refused(`${what} is not an object`)
  return v
}

function text(v: unknown, what: string, budget: Budget): string {
  if (typeof v !== 'string') throw new Refused(`${what} is not text`)
  return budget.take(v)
}

function list(v: unknown, what: string): unknown[] {
  if (!Array.isArray(v)) throw new Refused(`${what} is not a list`)
  if (v.length > maxEntries) throw new Refused(`${what} has too many entries`)
  return v
}

function entries(v: unknown, what: string): Array<[string, unknown]> {
  const all = Object.entries(record(v, what))
  if (all.length > maxEntries) throw new Refused(`${what} has too many entries`)
  return all
}

/** Name → text; values are turned into text. A null-prototype object keeps "__proto__" and the
 * like as plain names. */
function textMap(v: unknown, what: string, budget: Budget): TextMap {
  const out: TextMap = Object.create(null)
  for (const [k, value] of entries(v, what)) out[budget.take(k)] = budget.take(variableText(value))
  return { ...out }
}

function changes(v: unknown, what: string, budget: Budget): VariableChanges {
  const c = record(v, what)
  if (typeof c.cleared !== 'boolean') throw new Refused(`${what}.cleared is not true or false`)
  return {
    set: textMap(c.set, `${what}.set`, budget),
    unset: list(c.unset, `${what}.unset`).map((n) => text(n, `${what}.unset`, budget)),
    cleared: c.cleared,
  }
}

function scopeChanges(v: unknown, budget: Budget): ScopeChanges {
  const c = record(v, 'changes')
  return {
    globals: changes(c.globals, 'changes.globals', budget),
    collection: changes(c.collection, 'changes.collection', budget),
    environment: changes(c.environment, 'changes.environment', budget),
  }
}

function testResult(v: unknown, budget: Budget): TestResult {
  const t = record(v, 'a test')
  if (typeof t.passed !== 'boolean') throw new Refused('a test has no outcome')
  const out: TestResult = { name: text(t.name, 'a test name', budget), passed: t.passed }
  if (t.skipped === true) out.skipped = true
  if (t.error !== undefined) out.error = text(t.error, 'a test error', budget)
  return out
}

function scriptLog(v: unknown, budget: Budget): ScriptLog {
  const l = record(v, 'a log')
  if (!(logLevels as readonly unknown[]).includes(l.level)) throw new Refused('a log has no known level')
  if (l.phase !== 'pre' && l.phase !== 'post') throw new Refused('a log has no known phase')
  return { level: l.level as ScriptLog['level'], phase: l.phase, source: text(l.source, 'a log source', budget), text: text(l.text, 'a log text', budget) }
}

function rows(v: unknown, what: string, budget: Budget): SandboxRow[] {
  return list(v, what).map((item) => {
    const r = record(item, what)
    const row: SandboxRow = { key: text(r.key, `${what} key`, budget), value: text(r.value, `${what} value`, budget) }
    if (r.disabled === true) row.disabled = true
    return row
  })
}

function sandboxRequest(v: unknown, budget: Budget): SandboxRequest {
  const r = record(v, 'request')
  const body = record(r.body, 'request.body')
  const graphql = record(body.graphql, 'request.body.graphql')
  return {
    method: text(r.method, 'request.method', budget),
    url: text(r.url, 'request.url', budget),
    headers: rows(r.headers, 'request.headers', budget),
    body: {
      mode: text(body.mode, 'request.body.mode', budget),
      raw: text(body.raw, 'request.body.raw', budget),
      urlencoded: rows(body.urlencoded, 'request.body.urlencoded', budget),
      graphql: { query: text(graphql.query, 'the GraphQL query', budget), variables: text(graphql.variables, 'the GraphQL variables', budget) },
    },
  }
}

function scriptResult(v: unknown, budget: Budget): ScriptResult {
  const r = record(v, 'result')
  if (typeof r.requestChanged !== 'boolean') throw new Refused('result.requestChanged is not true or false')
  const out: ScriptResult = {
    changes: scopeChanges(r.changes, budget),
    local: textMap(r.local, 'result.local', budget),
    requestChanged: r.requestChanged,
    tests: list(r.tests, 'result.tests').map((t) => testResult(t, budget)),
    logs: list(r.logs, 'result.logs').map((l) => scriptLog(l, budget)),
  }
  if (r.request !== undefined) out.request = sandboxRequest(r.request, budget)
  if (r.error !== undefined) out.error = text(r.error, 'result.error', budget)
  if (r.nextRequest !== undefined) out.nextRequest = r.nextRequest === null ? null : text(r.nextRequest, 'result.nextRequest', budget)
  if (r.skipped === true) out.skipped = true
  return out
}

function progress(v: unknown, budget: Budget): PhaseProgress {
  const p = record(v, 'progress')
  const out: PhaseProgress = { logs: list(p.logs, 'progress.logs').map((l) => scriptLog(l, budget)) }
  if (p.leftOut !== undefined) {
    const left = record(p.leftOut, 'progress.leftOut')
    if (!Number.isSafeInteger(left.count) || (left.count as number) < 0) throw new Refused('progress.leftOut has no valid count')
    out.leftOut = { count: left.count as number, source: text(left.source, 'progress.leftOut.source', budget) }
  }
  return out
}

/** Plain JSON data only (what `pm.sendRequest` may pass), bounded in depth and size. */
function plainData(v: unknown, depth: number, budget: Budget): unknown {
  if (depth > maxDepth) throw new Refused('the request nests too deeply')
  if (v === null || typeof v === 'boolean') return v
  if (typeof v === 'number') return Number.isFinite(v) ? v : null
  if (typeof v === 'string') return budget.take(v)
  if (Array.isArray(v)) return list(v, 'the request').map((x) => plainData(x, depth + 1, budget))
  const out: Record<string, unknown> = Object.create(null)
  for (const [k, x] of entries(v, 'the request')) if (x !== undefined) out[budget.take(k)] = plainData(x, depth + 1, budget)
  return { ...out }
}

/** The message when it is one the worker may send, in a fresh copy holding only the expected
 * fields; else the reason it was refused. */
export function readWorkerMessage(data: unknown): { ok: true; message: WorkerMessage } | { ok: false; reason: string } {
  try {
    const m = record(data, 'the message')
    const budget = new Budget()
    switch (m.type) {
      case 'send':
        if (!Number.isSafeInteger(m.id) || (m.id as number) < 1) throw new Refused('a script request has no valid id')
        if (typeof m.request !== 'string' && !isRecord(m.request)) throw new Refused('a script request is neither a URL nor an object')
        return { ok: true, message: { type: 'send', id: m.id as number, request: plainData(m.request, 0, budget) } }
      case 'done':
        return { ok: true, message: { type: 'done', result: scriptResult(m.result, budget) } }
      case 'progress':
        return { ok: true, message: { type: 'progress', progress: progress(m.progress, budget) } }
      default:
        throw new Refused('its kind is unknown')
    }
  } catch (e) {
    if (e instanceof Refused) return { ok: false, reason: e.message }
    // Anything else (a getter cannot be here: structured clones hold data only) is still a refusal.
    return { ok: false, reason: 'it could not be read' }
  }
}
