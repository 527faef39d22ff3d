// Writes the benchmark's workspace (bigWorkspace(500, 20)) as full.json, lean.json and
// skeleton.json (see lean-workspace.ts) into a folder, for lazy_jsc.py:
//   npx vite-node bench/sidebar/lean-texts.ts <folder>
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { bigWorkspace } from '../workspace/big-workspace'
import { leanWorkspace, skeletonWorkspace } from './lean-workspace'

const dir = process.argv[2]
if (!dir) throw new Error('usage: lean-texts.ts <folder>')
mkdirSync(dir, { recursive: true })
const workspace = bigWorkspace(500, 20)
const full = JSON.stringify(workspace)
const texts = { full, lean: JSON.stringify(leanWorkspace(workspace)), skeleton: JSON.stringify(skeletonWorkspace(workspace, full)) }
for (const [name, text] of Object.entries(texts)) {
  writeFileSync(join(dir, `${name}.json`), text)
  console.log(`${name}.json ${(Buffer.byteLength(text) / 1048576).toFixed(2)} MB`)
}
