// The records a script phase receives and returns. They are the host's records, declared beside
// the send pipeline; the script API names them from here.
import type { ScriptResult } from '../../send/script-host'

export type {
  SandboxRequest,
  SandboxResponse,
  SandboxRow,
  ScopeChanges,
  ScriptContext,
  ScriptLog,
  ScriptResult,
  TestResult,
  TextMap,
  VariableChanges,
} from '../../send/script-host'

/** What the script API hands back after the scripts ran: the result without the logs, which the
 * worker's console capture holds. Its `error` is present only when the request object could not
 * be read back or the `tests` object could not be read. */
export type PhaseOutcome = Omit<ScriptResult, 'logs'>
