// The messages between the script host (the page) and the sandbox worker, and the phase's time
// limit. The records a phase takes and gives are declared beside the send pipeline, which comes
// before this folder; they are re-exported here for the host and the sandbox worker. Everything
// here crosses the thread boundary as plain data.
import type { SandboxResponse, ScriptContext, ScriptLog, ScriptResult, ScriptSource } from '../send/script-host'

export {
  logLevels,
  type LogLevel,
  type SandboxRequest,
  type SandboxResponse,
  type SandboxRow,
  type ScopeChanges,
  type ScopeVariables,
  type ScriptContext,
  type ScriptLog,
  type ScriptPhase,
  type ScriptResult,
  type ScriptSource,
  type TestResult,
  type TextMap,
  type VariableChanges,
} from '../send/script-host'

/** The time limit of one phase, in milliseconds. */
export const scriptTimeoutMs = 60000

/** What the page sends the worker. */
export type HostMessage =
  | { type: 'run'; scripts: ScriptSource[]; ctx: ScriptContext }
  | { type: 'sendResult'; id: number; response: SandboxResponse }
  | { type: 'sendResult'; id: number; error: string }

/**
 * What the worker sends the page. Besides one "done" per "run" and a "send" per script request,
 * the worker reports the lines logged so far ("progress") as they come, so that a phase stopped
 * by its time limit or cancelled still returns the logs written before (its tests and changes
 * are not applied).
 */
export type WorkerMessage =
  | { type: 'send'; id: number; request: unknown }
  | { type: 'done'; result: ScriptResult }
  | { type: 'progress'; progress: PhaseProgress }

/** The lines logged since the previous "progress". Lines past the phase's log bounds are only
 * counted (`leftOut`, with the label of the script that logged the last of them). */
export interface PhaseProgress {
  logs: ScriptLog[]
  leftOut?: { count: number; source: string }
}
