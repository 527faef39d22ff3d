// Starts the script sandbox as the page's worker. The build bundles the worker on its own, with
// its own copy of everything it uses (the page's start-up chunk shares nothing with it), under a
// fixed name that the asset handler serves with the sandbox's policy header (a worker does not
// inherit the page's policy).
import type { SandboxWorker } from '../scripts/host'

/** A new sandbox worker; throws when the page cannot start one. */
export function createSandboxWorker(): SandboxWorker {
  return new Worker(new URL('./sandbox.worker.ts', import.meta.url), { type: 'module', name: 'script-sandbox' }) as unknown as SandboxWorker
}
