// This window's central store.
import { api } from '../api'
import { createSandboxWorker } from '../sandbox/worker-factory'
import { createScriptHost } from '../scripts/host'
import { dialogs } from '../shell'
import { createAppStore } from '../store/store'

export const appStore = createAppStore(api, { confirm: dialogs.confirm, openFile: (o) => dialogs.open(o), chooseSavePath: dialogs.save }, {
  // Scripts run in a sandbox worker of their own per phase; their requests go out through the
  // native send under fresh ids, which no console entry takes.
  scripts: createScriptHost({ createWorker: createSandboxWorker, send: api.send }),
  // Code generation loads on the first send, not at start.
  loadCurl: () => import('../interchange/codegen').then((m) => (prepared) => m.generateCode('curl', prepared)),
})

// Under the test bridge the end-to-end tests drive the store, as they drive the shell layer.
if ((globalThis as { __ZEMBRA_BRIDGE__?: unknown }).__ZEMBRA_BRIDGE__) Object.assign(globalThis, { __zembraStore: appStore })
