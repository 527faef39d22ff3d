// The script libraries belong to the sandbox worker's bundle: no module outside ui/sandbox/
// imports them, and the page's entry does not reach them through its static imports.
import { describe, expect, it } from 'vitest'
import { importsOf } from '../../testing/layering'
import { uiModules } from '../../testing/ui-modules'

const scriptLibraries = /^(chai|crypto-js|lodash)(\/|$)/

const isTest = (path: string) => /\.test\.tsx?$/.test(path) || path.startsWith('testing/')

/** The module a relative specifier names, or null. */
function resolve(from: string, specifier: string, files: ReadonlyMap<string, string>): string | null {
  const parts = from.split('/').slice(0, -1)
  for (const piece of specifier.replace(/\?.*$/, '').split('/')) {
    if (piece === '..') parts.pop()
    else if (piece !== '.' && piece !== '') parts.push(piece)
  }
  const base = parts.join('/')
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`])
    if (files.has(candidate)) return candidate
  return null
}

/** The packages `entry` loads at start-up: static, non-type imports followed through ui/. */
function startupPackages(entry: string, files: ReadonlyMap<string, string>): Map<string, string> {
  const packages = new Map<string, string>()
  const seen = new Set<string>()
  const queue = [entry]
  while (queue.length > 0) {
    const path = queue.pop()!
    if (seen.has(path)) continue
    seen.add(path)
    for (const ref of importsOf(path, files.get(path) ?? '')) {
      if (ref.typeOnly || ref.dynamic) continue
      if (!ref.specifier.startsWith('.')) packages.set(ref.specifier, path)
      else {
        const target = resolve(path, ref.specifier, files)
        if (target) queue.push(target)
      }
    }
  }
  return packages
}

describe('the script libraries', () => {
  const files = uiModules()

  it('are imported by the sandbox alone', () => {
    const outside = [...files].flatMap(([path, text]) =>
      path.startsWith('sandbox/') || isTest(path)
        ? []
        : importsOf(path, text)
            .filter((ref) => !ref.typeOnly && scriptLibraries.test(ref.specifier))
            .map((ref) => `${path} imports ${ref.specifier}`),
    )
    expect(outside).toEqual([])
  })

  it('are not reached from the page entry', () => {
    expect(files.has('window/boot.tsx')).toBe(true)
    const reached = [...startupPackages('window/boot.tsx', files)].filter(([pkg]) => scriptLibraries.test(pkg))
    expect(reached).toEqual([])
  })

  it('would be caught if the page imported the script API', () => {
    const planted = new Map(files)
    planted.set('window/boot.tsx', `${files.get('window/boot.tsx')}\nimport '../sandbox/api'\n`)
    // Named by package: a library may be imported by one of its files (lodash as its source text).
    const reached = [...startupPackages('window/boot.tsx', planted).keys()].filter((pkg) => scriptLibraries.test(pkg)).map((pkg) => pkg.replace(/[/?].*$/, ''))
    expect(reached.sort()).toEqual(['chai', 'crypto-js', 'lodash'])
  })
})
