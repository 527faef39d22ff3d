// Starts the script sandbox as the page's worker. The worker script is its own build entry,
// served with its own policy header (a worker does not inherit the page's policy).
import type { SandboxWorker } from '../scripts/host'

/** Where the build puts the sandbox worker, relative to the application's origin. */
export const sandboxWorkerPath = '/assets/sandbox.worker.js'

/** A new sandbox worker; throws when the page cannot start one. */
export function createSandboxWorker(): SandboxWorker {
  return new Worker(new URL(sandboxWorkerPath, location.href), { type: 'module', name: 'script-sandbox' }) as unknown as SandboxWorker
}
