// This window's central store.
import { api } from '../api'
import { createSandboxWorker } from '../sandbox/worker-factory'
import { createScriptHost } from '../scripts/host'
import { dialogs, openUrlInSystem } from '../shell'
import { createRunStore } from '../run/run'
import type { CurlRenderer } from '../send/console-entry'
import { createAppStore } from '../store/store'
import { takeStoredDocuments } from './early-read'

// Scripts run in a sandbox worker of their own per phase; their requests go out through the
// native send under fresh ids, which no console entry takes. Two workers are started ahead of
// the phases to come, so that their start overlaps the phase before and the send between; while
// phases follow one another (a run), one per core but one, up to seven, start side by side.
const busySpares = Math.max(2, Math.min(7, (globalThis.navigator?.hardwareConcurrency || 4) - 1))
const scripts = createScriptHost({ createWorker: createSandboxWorker, send: api.send, spareWorkers: 2, busySpareWorkers: busySpares })
// Code generation loads on the first send, not at start.
const loadCurl = () => import('../interchange/codegen').then((m): CurlRenderer => m.consoleCurl)

export const appStore = createAppStore(
  api,
  { confirm: dialogs.confirm, openFile: (o) => dialogs.open(o), chooseSavePath: dialogs.save, openUrl: (url) => openUrlInSystem(url) },
  { scripts, loadCurl, storedDocuments: takeStoredDocuments },
)

/** The collection run of this window: its sends go the way a tab's go, through the same
 * script host and native commands, and its console entries into this window's console. */
export const runStore = createRunStore({
  getWorkspace: () => appStore.getState().workspace,
  applyScriptChanges: (collectionId, changes) => appStore.getState().applyScriptChanges(collectionId, changes),
  storeToken: (owner, auth) => appStore.getState().storeToken(owner, auth),
  getSettings: () => appStore.getState().settings,
  appVersion: () => appStore.getState().appInfo?.version ?? '',
  pushConsoleEntry: (entry) => appStore.getState().pushConsoleEntry(entry),
  finishConsoleEntry: (id, patch) => appStore.getState().finishConsoleEntry(id, patch),
  addScriptEvents: (id, startedAt, events) => appStore.getState().addScriptEvents(id, startedAt, events),
  loadCurl,
  deps: { send: api.send, cancel: api.cancel, authorize: api.oauthAuthorize, scripts },
  // The run's sends and script workers leave the web process's allocator holding freed memory,
  // which it would hand back only after seconds unused: have it hand that back now.
  ended: () => void api.releaseFreeMemory().catch(() => {}),
})

// Under the test bridge the end-to-end tests drive the store, as they drive the shell layer.
if ((globalThis as { __ZEMBRA_BRIDGE__?: unknown }).__ZEMBRA_BRIDGE__) Object.assign(globalThis, { __zembraStore: appStore, __zembraRunStore: runStore })
