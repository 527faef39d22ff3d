// The script sandbox: a classic worker that runs the scripts of one phase. It locks itself down
// before it handles any message and refuses to run scripts when the lockdown did not hold.
import type { HostMessage, ScriptContext, ScriptResult, WorkerMessage } from '../scripts/records'
import { thrownText } from './api/format'
import { allowLibraryImports } from './api/lazy-library'
import { lockDown, routesLeft } from './lockdown'
import { runPhase, ScriptRequests } from './phase'
import { expectedPhase, warmUp } from './warm-up'

const scope = globalThis as unknown as {
  name?: unknown
  postMessage(message: WorkerMessage): void
  importScripts?: (...urls: string[]) => void
  addEventListener(type: 'message', listener: (event: { data: unknown }) => void): void
}
// Kept before any script runs, so a script replacing the global's postMessage changes nothing.
const post = scope.postMessage.bind(scope)

// The script libraries are scripts of their own beside this one, loaded on a script's first use
// of each; only the sandbox's own code keeps the means to load them, which the lockdown takes
// from the scripts. It is bound now: a call made through `call` when a library loads would hand
// it to a script that replaced `Function.prototype.call`. The sandbox's policy allows scripts of
// its own origin alone.
const importScripts = scope.importScripts
if (typeof importScripts === 'function') allowLibraryImports(globalThis, importScripts.bind(scope))

lockDown(globalThis)
const left = routesLeft(globalThis)

const requests = new ScriptRequests(post)
let started = false

/** The result of a phase in which no script ran. */
const notRun = (ctx: ScriptContext | undefined, error: string): ScriptResult => ({
  changes: {
    globals: { set: {}, unset: [], cleared: false },
    collection: { set: {}, unset: [], cleared: false },
    environment: { set: {}, unset: [], cleared: false },
  },
  local: { ...(ctx?.vars?.local ?? {}) },
  requestChanged: false,
  tests: [],
  logs: [],
  error,
})

/** Settles once the warm-up has run, or at once when it did not (the phase came first). */
let warm: Promise<void> = Promise.resolve()

scope.addEventListener('message', (event) => {
  const m = event.data as HostMessage
  if (m?.type === 'sendResult') return requests.settle(m.id, m)
  if (m?.type !== 'run' || started) return
  started = true
  if (left.length > 0)
    return post({ type: 'done', result: notRun(m.ctx, `The script sandbox could not be locked down (${left.join(', ')} still reachable), so no script ran.`) })
  warm
    .then(() => runPhase(m.scripts, m.ctx, requests, (progress) => post({ type: 'progress', progress })))
    .then(
      (result) => post({ type: 'done', result }),
      (e) => post({ type: 'done', result: notRun(m.ctx, `Script sandbox failed: ${thrownText(e)}`) }),
    )
})

// A worker whose phase has not come by its first turn was started ahead: it warms up meanwhile,
// for the phase its name says it was started for (see worker-factory.ts).
if (left.length === 0)
  setTimeout(() => {
    if (!started) warm = warmUp(expectedPhase(scope.name))
  }, 0)
