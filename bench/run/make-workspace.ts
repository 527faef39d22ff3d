// Writes a data folder whose workspace holds the benchmark's collection, for the real-window
// driver (run_window.py):
//   npx vite-node bench/run/make-workspace.ts <data folder> <base URL> <none|each|one>
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { readPostmanCollection } from '../../ui/interchange/postman'
import { benchCollection, type ScriptKind } from './collection'

const [dir, base, scripts] = process.argv.slice(2)
if (!dir || !base) throw new Error('usage: make-workspace.ts <data folder> <base URL> <none|each|one>')
mkdirSync(dir, { recursive: true, mode: 0o700 })
const collections = readPostmanCollection(benchCollection(base, (scripts ?? 'each') as ScriptKind, false) as never).collections
const workspace = { version: 1, collections, environments: [], globals: [], activeEnvironmentId: null }
writeFileSync(join(dir, 'workspace.json'), JSON.stringify(workspace), { mode: 0o600 })
writeFileSync(join(dir, 'session.json'), JSON.stringify({ tabs: [], activeTabId: null, expanded: {}, sidebarView: 'collections' }), { mode: 0o600 })
