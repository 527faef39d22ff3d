// Starts the script sandbox as the page's worker. The build bundles the worker on its own, with
// its own copy of everything it uses (the page's start-up chunk shares nothing with it), under a
// fixed name that the asset handler serves with the sandbox's policy header (a worker does not
// inherit the page's policy); the one for test phases is the same sandbox with the assertion
// library's text. It is a classic worker: it loads the script libraries with
// `importScripts` when a script first uses one, which a module worker cannot do synchronously.
import type { SandboxWorker } from '../scripts/host'
import type { ScriptPhase } from '../send/script-host'

/** A new sandbox worker; throws when the page cannot start one. Its name carries the phase it
 * is expected to serve, which the worker reads on its own first turn to prepare for it. */
export function createSandboxWorker(expected?: ScriptPhase): SandboxWorker {
  const name = expected ? `script-sandbox ${expected}` : 'script-sandbox'
  // A worker for a test phase carries the assertion library's text (sandbox-post.worker.ts).
  const worker =
    expected === 'pre'
      ? new Worker(new URL('./sandbox.worker.ts', import.meta.url), { type: 'classic', name })
      : new Worker(new URL('./sandbox-post.worker.ts', import.meta.url), { type: 'classic', name })
  return worker as unknown as SandboxWorker
}
