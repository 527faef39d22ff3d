// Test support: the real sandbox worker entry, bundled as the build bundles it, run in a Node
// worker thread behind the page's worker interface, so the script host can be tested in Node.
import { fileURLToPath } from 'node:url'
import { Worker } from 'node:worker_threads'
import { build } from 'esbuild'
import type { SandboxWorker, SandboxWorkerFactory } from '../scripts/host'

let bundled: Promise<string> | undefined

/** The sandbox worker entry as one script (bundled once per test file). */
function sandboxCode(): Promise<string> {
  bundled ??= build({
    entryPoints: [fileURLToPath(new URL('../sandbox/sandbox.worker.ts', import.meta.url))],
    bundle: true,
    format: 'iife',
    target: 'es2022',
    write: false,
  }).then((r) => r.outputFiles[0].text)
  return bundled
}

// A browser worker's global has postMessage and message events; a Node worker thread has its
// parent port. This gives the entry the browser's form.
const browserLike = `
const { parentPort } = require('node:worker_threads');
const listeners = [];
globalThis.postMessage = (m) => parentPort.postMessage(m);
globalThis.addEventListener = (type, fn) => { if (type === 'message') listeners.push(fn) };
parentPort.on('message', (data) => { for (const fn of listeners) fn({ data }) });
`

/** A worker factory for the script host; `prelude` runs in the thread before the entry (to
 * take the place of a script misbehaving, or of a platform whose lockdown fails). */
export async function nodeSandboxFactory(prelude = ''): Promise<{ factory: SandboxWorkerFactory; started: () => number }> {
  const code = browserLike + prelude + (await sandboxCode())
  let count = 0
  const factory = (): SandboxWorker => {
    count++
    const thread = new Worker(code, { eval: true })
    const worker: SandboxWorker = {
      postMessage: (m) => thread.postMessage(m),
      terminate: () => void thread.terminate(),
      onmessage: null,
      onerror: null,
    }
    thread.on('message', (data: unknown) => worker.onmessage?.({ data }))
    thread.on('error', (e: Error) => worker.onerror?.({ message: e.message, preventDefault: () => {} }))
    return worker
  }
  return { factory, started: () => count }
}
