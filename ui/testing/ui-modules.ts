// The web UI's source texts, for tests that check what imports what.
import { readdirSync, readFileSync } from 'node:fs'
import { join, relative } from 'node:path'

const uiRoot = join(__dirname, '..')

/** Every TypeScript module under ui/, by its path relative to ui/. */
export function uiModules(): Map<string, string> {
  const files = new Map<string, string>()
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      if (entry.name === 'node_modules' || entry.name.startsWith('.')) continue
      const path = join(dir, entry.name)
      if (entry.isDirectory()) walk(path)
      else if (/\.tsx?$/.test(entry.name)) files.set(relative(uiRoot, path).split('\\').join('/'), readFileSync(path, 'utf8'))
    }
  }
  walk(uiRoot)
  return files
}
