// Test support: the real sandbox worker entry, bundled as the build bundles it, run in a Node
// worker thread behind the page's worker interface, so the script host can be tested in Node.
import { readFile } from 'node:fs/promises'
import { fileURLToPath } from 'node:url'
import { Worker } from 'node:worker_threads'
import { build } from 'esbuild'
import type { SandboxWorker, SandboxWorkerFactory } from '../scripts/host'
import type { SandboxResponse, ScriptContext, ScriptResult, ScriptSource, WorkerMessage } from '../scripts/records'

let bundled: Promise<string> | undefined

/** The sandbox worker entry as one script (bundled once per test file). */
function sandboxCode(): Promise<string> {
  bundled ??= build({
    entryPoints: [fileURLToPath(new URL('../sandbox/sandbox.worker.ts', import.meta.url))],
    bundle: true,
    format: 'iife',
    target: 'es2022',
    write: false,
    // A "?library" or "?library-text" import gives the library's text, as the build does outside
    // the window's worker (the build also minifies it; the text behaves the same either way).
    plugins: [
      {
        name: 'library',
        setup(b) {
          b.onResolve({ filter: /\?library(-text)?$/ }, async (args) => {
            const found = await b.resolve(args.path.replace(/\?library(-text)?$/, ''), { resolveDir: args.resolveDir, kind: args.kind })
            return { path: found.path, namespace: 'library' }
          })
          b.onLoad({ filter: /.*/, namespace: 'library' }, async (args) => ({
            contents: `export default ${JSON.stringify({ text: await readFile(args.path, 'utf8') })}`,
            loader: 'js',
          }))
        },
      },
    ],
  }).then((r) => r.outputFiles[0].text)
  return bundled
}

// A browser worker's global has postMessage and message events; a Node worker thread has its
// parent port. This gives the entry the browser's form.
const browserLike = `
const { parentPort, workerData } = require('node:worker_threads');
const listeners = [];
globalThis.name = workerData?.name;
globalThis.postMessage = (m) => parentPort.postMessage(m);
globalThis.addEventListener = (type, fn) => { if (type === 'message') listeners.push(fn) };
parentPort.on('message', (data) => { for (const fn of listeners) fn({ data }) });
`

/** A worker factory for the script host; `prelude` runs in the thread before the entry (to
 * take the place of a script misbehaving, or of a platform whose lockdown fails). */
export async function nodeSandboxFactory(prelude = ''): Promise<{ factory: SandboxWorkerFactory; started: () => number }> {
  const code = browserLike + prelude + (await sandboxCode())
  let count = 0
  const factory: SandboxWorkerFactory = (expected) => {
    count++
    // The name a page's worker gets, with the phase it is started for.
    const thread = new Worker(code, { eval: true, workerData: { name: expected ? `script-sandbox ${expected}` : 'script-sandbox' } })
    // A worker started ahead of its phase must not keep the process alive on its own; a phase
    // in progress keeps it alive by its time limit.
    thread.unref()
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

/** Runs one phase in a worker of `factory` the way the host drives it: one "run", each "send"
 * served by `send` (a failure answered with its text), until "done"; the worker is ended after. */
export function runInWorker(
  factory: SandboxWorkerFactory,
  scripts: readonly ScriptSource[],
  ctx: ScriptContext,
  send: (request: unknown) => Promise<unknown>,
): Promise<ScriptResult> {
  const worker = factory()
  return new Promise<ScriptResult>((resolve, reject) => {
    worker.onerror = (e) => reject(new Error(e.message))
    worker.onmessage = ({ data }) => {
      const m = data as WorkerMessage
      if (m.type === 'done') {
        worker.terminate()
        resolve(m.result)
      } else if (m.type === 'send')
        send(m.request).then(
          (response) => worker.postMessage({ type: 'sendResult', id: m.id, response: response as SandboxResponse }),
          (e: unknown) => worker.postMessage({ type: 'sendResult', id: m.id, error: e instanceof Error ? e.message : String(e) }),
        )
    }
    worker.postMessage({ type: 'run', scripts: [...scripts], ctx })
  })
}
