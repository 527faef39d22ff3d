// The run store as the window has it, over the benchmark's five requests without scripts, with a
// send answered at once the way the loopback server answers (its four headers, the date changing
// every 300 sends, the body naming the path). Bundled by heap_jsc.py and run in a bare
// JavaScriptCore VM, so that what the finished run holds can be read from the engine's GC log.
import type { HttpResponse, SendRequest } from '../../ui/api/wire'
import { newCollection, newRequest, newRow } from '../../ui/model/factories'
import type { Workspace } from '../../ui/model/records'
import { fakeScriptHost } from '../../ui/testing/fake-script-host'
import { createHeadlessRunStore } from '../../ui/testing/headless-run'

const names = ['one', 'two', 'three', 'four', 'five']
const requests = names.map((name) => newRequest({ name, url: `{{base}}/${name}?id={{$randomInt}}` }))
const collection = { ...newCollection('Bench'), variables: [newRow('base', 'http://127.0.0.1:40000')], items: requests }
const workspace: Workspace = { version: 1, collections: [collection], environments: [], globals: [], activeEnvironmentId: null }

let sent = 0
/** The answer as it arrives from the native side: a message of its own, every text a fresh copy. */
function answer(r: SendRequest): HttpResponse {
  const path = r.url.slice(r.url.indexOf('/', 8))
  const body = JSON.stringify({ path })
  const second = Math.floor(sent++ / 300)
  const date = `Mon, 14 Dec 2026 ${String(10 + Math.floor(second / 3600)).padStart(2, '0')}:${String(Math.floor(second / 60) % 60).padStart(2, '0')}:${String(second % 60).padStart(2, '0')} GMT`
  const headers = [['Server', 'BaseHTTP/0.6 Python/3.11.2'], ['Date', date], ['Content-Type', 'application/json'], ['Content-Length', String(body.length)]]
  return JSON.parse(
    JSON.stringify({
      status: 200, statusText: 'OK', httpVersion: 'HTTP/1.1', url: r.url, headers, requestHeaders: [], bodyText: body, bodyBase64: null,
      contentType: 'application/json', size: body.length, headersSize: 120, truncated: false, timeMs: 0.5 + Math.random(), ttfbMs: 0.4, redirects: [], remoteAddr: '127.0.0.1:40000',
    }),
  ) as HttpResponse
}

const { store } = createHeadlessRunStore({
  workspace,
  deps: { send: async (r) => answer(r), cancel: async () => true, authorize: async () => ({}) as never, scripts: fakeScriptHost(() => ({})).scripts },
  appVersion: 'bench',
})

/** Runs `iterations` of the five requests, keeping response bodies unless `keep` is false; the
 * run stays in the store, and its results are read once as the dialog reads them. */
export async function run(iterations: number, keep = true) {
  await store.getState().start({
    targetId: collection.id,
    requestIds: requests.map((r) => r.id),
    iterations,
    delayMs: 0,
    data: [],
    dataName: '',
    stopOnFailure: false,
    persistVariables: true,
    keepResponses: keep,
  })
  const run = store.getState().run!
  return `${run.status} ${run.results.length}`
}
