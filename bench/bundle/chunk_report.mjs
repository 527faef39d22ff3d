// Which modules the page's entry chunk holds, largest first, and every chunk's size: run by hand
// to find code that loads at start-up although it is needed only later.
//
//     node bench/bundle/chunk_report.mjs [--all] [--top 40]
//
// It builds the UI in memory (nothing is written) with the project's own vite configuration.
import { build } from 'vite'
import { fileURLToPath } from 'node:url'
import path from 'node:path'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..')
const args = process.argv.slice(2)
const top = Number(args[args.indexOf('--top') + 1]) || 40
const kB = (n) => `${(n / 1000).toFixed(2)} kB`

const report = {
  name: 'chunk-report',
  generateBundle(_, bundle) {
    const chunks = Object.values(bundle).filter((c) => c.type === 'chunk')
    chunks.sort((a, b) => b.code.length - a.code.length)
    console.log('Chunks:')
    for (const c of chunks) console.log(`  ${c.isEntry ? 'entry ' : c.isDynamicEntry ? 'lazy  ' : 'shared'} ${kB(c.code.length).padStart(11)}  ${c.fileName}`)
    for (const c of chunks.filter((c) => c.isEntry || args.includes('--all'))) {
      const mods = Object.entries(c.modules).map(([id, m]) => [path.relative(root, id).replace(/^node_modules\//, '~/'), m.renderedLength])
      mods.sort((a, b) => b[1] - a[1])
      console.log(`\n${c.fileName}: ${kB(c.code.length)}, ${mods.length} modules; the largest:`)
      for (const [id, n] of mods.slice(0, top)) console.log(`  ${kB(n).padStart(11)}  ${id}`)
      // Rendered sizes by folder, before minification of names shared across modules.
      const byDir = new Map()
      for (const [id, n] of mods) {
        const dir = id.startsWith('~/') ? id.split('/').slice(0, id.startsWith('~/@') ? 3 : 2).join('/') : path.dirname(id)
        byDir.set(dir, (byDir.get(dir) ?? 0) + n)
      }
      console.log('  by folder or package:')
      for (const [dir, n] of [...byDir].sort((a, b) => b[1] - a[1]).slice(0, top)) console.log(`  ${kB(n).padStart(11)}  ${dir}`)
    }
  },
}

await build({ configFile: path.join(root, 'vite.config.ts'), root: path.join(root, 'ui'), logLevel: 'warn', build: { write: false }, plugins: [report] })
