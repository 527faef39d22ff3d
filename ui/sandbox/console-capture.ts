// The `console` scripts are given: each call becomes a log line of the phase.
import { formatLogArgs } from './api/format'
import type { PhaseState } from './phase-state'

/** The script console over `state`: log, dir and table at "log"; info, warn, error; debug and
 * trace at "debug"; assert logs "Assertion failed:" and its arguments at "error" when the
 * condition is falsy; the grouping and timing methods do nothing. */
export function scriptConsole(state: PhaseState) {
  const at =
    (level: 'log' | 'info' | 'warn' | 'error' | 'debug') =>
    (...args: unknown[]) =>
      state.log(level, () => formatLogArgs(args))
  const nothing = () => {}
  return {
    log: at('log'),
    dir: at('log'),
    table: at('log'),
    info: at('info'),
    warn: at('warn'),
    error: at('error'),
    debug: at('debug'),
    trace: at('debug'),
    assert: (condition?: unknown, ...args: unknown[]) => {
      if (!condition) state.log('error', () => formatLogArgs(['Assertion failed:', ...args]))
    },
    clear: nothing,
    group: nothing,
    groupEnd: nothing,
    time: nothing,
    timeEnd: nothing,
  }
}

/** The console object scripts get. */
export type ScriptConsole = ReturnType<typeof scriptConsole>
