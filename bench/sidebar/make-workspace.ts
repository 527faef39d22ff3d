// Writes the sidebar benchmark's stores into a data folder: 10,000 requests in 500 folders
// (one collection of 500 folders of 20 requests, filled in like real ones), every row open.
// "lean" and "skeleton" write the same requests in the forms of lean-workspace.ts, all but the
// first (the one the window opens at load, whose details it reads): what the page would parse if
// the details stayed unparsed until used. "kept" is a skeleton line and then the stored text, for
// a build that parses the first and keeps the second (not the program as it is).
//   npx vite-node bench/sidebar/make-workspace.ts <data folder> [empty|lean|skeleton|kept]
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { bigWorkspace } from '../workspace/big-workspace'
import { leanWorkspace, skeletonWorkspace } from './lean-workspace'

const [dir, kind] = process.argv.slice(2)
if (!dir) throw new Error('usage: make-workspace.ts <data folder> [empty|lean|skeleton|kept]')
mkdirSync(dir, { recursive: true, mode: 0o700 })
const workspace = kind === 'empty' ? { version: 1, collections: [], environments: [], globals: [], activeEnvironmentId: null } : bigWorkspace(500, 20)
const expanded: Record<string, boolean> = {}
for (const c of workspace.collections) {
  expanded[c.id] = true
  for (const f of c.items) expanded[f.id] = true
}
// The request the window opens at load: the first of the first folder.
const firstFolder = workspace.collections[0]?.items[0]
const first = new Set(firstFolder?.kind === 'folder' && firstFolder.items[0] ? [firstFolder.items[0].id] : [])
let text = JSON.stringify(workspace)
if (kind === 'lean') text = JSON.stringify(leanWorkspace(workspace, first))
if (kind === 'skeleton') text = JSON.stringify(skeletonWorkspace(workspace, text, first))
if (kind === 'kept') {
  // A line of skeleton, its requests' [start, end) in this whole text listed in `ranges` in tree
  // order, then the stored text: for a build that parses the first and keeps the second.
  const full = text
  const skeleton = skeletonWorkspace(workspace, full) as Record<string, unknown>
  const ranges: number[] = []
  const strip = (items: Array<Record<string, unknown>>) => {
    for (const item of items) {
      if (item.kind === 'request') {
        ranges.push(...(item.at as number[]))
        delete item.at
      } else strip(item.items as Array<Record<string, unknown>>)
    }
  }
  for (const c of skeleton.collections as Array<Record<string, unknown>>) strip(c.items as Array<Record<string, unknown>>)
  const line = (shift: number) => JSON.stringify({ ...skeleton, ranges: ranges.map((r) => r + shift) })
  // The shift is the line's own length plus the newline; the numbers' digits may lengthen it.
  let shift = line(0).length + 1
  while (line(shift).length + 1 !== shift) shift = line(shift).length + 1
  text = line(shift) + '\n' + full
}
writeFileSync(join(dir, 'workspace.json'), text, { mode: 0o600 })
writeFileSync(join(dir, 'session.json'), JSON.stringify({ tabs: [], activeTabId: null, expanded, sidebarView: 'collections' }), { mode: 0o600 })
console.log(`${(text.length / 1048576).toFixed(1)} MB`)
