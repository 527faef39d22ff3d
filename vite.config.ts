import { readFile } from 'node:fs/promises'
import { basename } from 'node:path'
import { transform } from 'esbuild'
import type { Plugin } from 'vite'
import { defineConfig } from 'vitest/config'

/** A library's source file, minified. */
async function minified(file: string): Promise<string> {
  const { code } = await transform(await readFile(file, 'utf8'), { minify: true, target: 'es2022', charset: 'utf8' })
  return code
}

/** `import library from 'file.js?library'`: a script library the sandbox worker loads on its first
 * use (see `libraryLoader` in ui/sandbox/api/lazy-library.ts). The build writes it beside the
 * worker as a script of its own (`assets/sandbox-lib-<name>.js`: the minified CommonJS source
 * inside a function, with the parameters the loader passes, that the script hands to the
 * worker's `zembraScriptLibrary`), and the import is that file's name; the worker's own bundle
 * holds none of the library's text. Elsewhere (the tests, the dev server) the import is the
 * minified text itself. `?library-text` gives the text in the build too, for a worker script that
 * carries the library (ui/sandbox/sandbox-post.worker.ts). */
const scriptLibrary = (): Plugin => {
  let build = false
  return {
    name: 'script-library',
    enforce: 'pre',
    configResolved(config) {
      build = config.command === 'build'
    },
    async load(id) {
      const query = /\?library(-text)?$/.exec(id)
      if (!query) return null
      const file = id.slice(0, query.index)
      const code = await minified(file)
      if (!build || query[1]) return `export default ${JSON.stringify({ text: code })}`
      const name = `sandbox-lib-${basename(file).replace(/(\.min)?\.js$/, '')}.js`
      this.emitFile({ type: 'asset', fileName: `assets/${name}`, source: `zembraScriptLibrary(function(module,exports,define,global,self){${code}\n});\n` })
      return `export default ${JSON.stringify({ file: name })}`
    },
  }
}

/** The script sandbox's worker scripts, by entry: fixed names that start as the asset handler's
 * (`worker_policy_for`) for the sandbox's policy. The second is the worker for test phases. */
const sandboxFiles: Record<string, string> = {
  'sandbox.worker': 'assets/sandbox.worker.js',
  'sandbox-post.worker': 'assets/sandbox.worker.post.js',
}

export default defineConfig({
  root: 'ui',
  publicDir: 'public',
  esbuild: { jsx: 'automatic' },
  plugins: [scriptLibrary()],
  worker: {
    format: 'es',
    plugins: () => [scriptLibrary()],
    // Each worker is built on its own. The script sandbox keeps fixed names: the asset handler
    // serves its files with the sandbox's policy header. It runs as a classic script (its
    // libraries are loaded with `importScripts`), one file without imports; wrapped in a function,
    // its own names stay out of the global scope the user's scripts share.
    rollupOptions: {
      output: {
        entryFileNames: (chunk) => sandboxFiles[chunk.name] ?? 'assets/[name]-[hash].js',
        banner: (chunk) => (chunk.name in sandboxFiles ? '(function(){"use strict";' : ''),
        footer: (chunk) => (chunk.name in sandboxFiles ? '})();' : ''),
      },
    },
  },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'es2022',
    // WebKit supports modulepreload; the polyfill would only add code.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    // A chunk under 1 kB costs a request and saves next to nothing: rollup folds it into the
    // chunk that always loads with it (today the helpers both window roots share and the
    // console window's root, into the entry).
    rollupOptions: {
      output: { experimentalMinChunkSize: 1000 },
    },
  },
  test: {
    include: ['**/*.test.ts', '**/*.test.tsx'],
    environment: 'node',
    // Some tests run real tools (curl, HTTPie, newman, compilers, a browser); a loaded machine
    // makes them slow, not wrong.
    testTimeout: 30000,
  },
})
