// Writes the data folder of the typing benchmark: the 10,000-request workspace and a session
// whose one tab shows a POST request of it (with headers, a JSON body and a pre-request script,
// the one the bare pages show).
//   npx vite-node bench/typing/data.ts <data folder> [folders] [requests per folder] [empty]
// (200 folders of 50 requests unless told: fewer show what the workspace's size costs; with
// "empty", the workspace has no collection and the tab is a new request's, not saved anywhere,
// holding the same request, with the collection's variable as a global one)
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import type { Request, Tab, Workspace } from '../../ui/model/records'
import { bigWorkspace } from '../workspace/big-workspace'

const dir = process.argv[2]
if (!dir) throw new Error('usage: data.ts <data folder>')
const [folders, perFolder] = [process.argv[3], process.argv[4]].map((a) => (a ? Number(a) : undefined))
const workspace = bigWorkspace(folders, perFolder)
const collection = workspace.collections[0]
const folder = collection.items[0]
if (folder.kind !== 'folder') throw new Error('the big workspace starts with a folder')
const request = folder.items.find((r): r is Request => r.kind === 'request' && r.method === 'POST')!
request.scripts = { pre: "// Stamps the request\nconst now = Date.now()\npm.variables.set('now', String(now))\n", post: '' }
const empty = process.argv[5] === 'empty'
const tab: Tab = empty
  ? { id: 'bench-tab', requestId: null, collectionId: null, draft: structuredClone(request), dirty: false }
  : { id: 'bench-tab', requestId: request.id, collectionId: collection.id, draft: structuredClone(request), dirty: false }
const written: Workspace = empty ? { ...workspace, collections: [], globals: collection.variables } : workspace
mkdirSync(dir, { recursive: true, mode: 0o700 })
writeFileSync(join(dir, 'workspace.json'), JSON.stringify(written), { mode: 0o600 })
writeFileSync(join(dir, 'session.json'), JSON.stringify({ tabs: [tab], activeTabId: tab.id, expanded: {}, sidebarView: 'collections' }), {
  mode: 0o600,
})
