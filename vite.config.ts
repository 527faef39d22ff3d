import { readFile } from 'node:fs/promises'
import { transform } from 'esbuild'
import type { Plugin } from 'vite'
import { defineConfig } from 'vitest/config'

/** `import text from 'file.js?minified'`: the file's text, minified (the sandbox evaluates some
 * script libraries from their text on first use, and keeps the text small to load). */
const minifiedText = (): Plugin => ({
  name: 'minified-text',
  enforce: 'pre',
  async load(id) {
    if (!id.endsWith('?minified')) return null
    const file = id.slice(0, -'?minified'.length)
    const { code } = await transform(await readFile(file, 'utf8'), { minify: true, target: 'es2022', charset: 'utf8' })
    return `export default ${JSON.stringify(code)}`
  },
})

export default defineConfig({
  root: 'ui',
  publicDir: 'public',
  esbuild: { jsx: 'automatic' },
  plugins: [minifiedText()],
  worker: {
    format: 'es',
    plugins: () => [minifiedText()],
    // Each worker is built on its own. The script sandbox keeps a fixed name: the asset handler
    // serves that one file with the sandbox's policy header.
    rollupOptions: {
      output: {
        entryFileNames: (chunk) => (chunk.name === 'sandbox.worker' ? 'assets/sandbox.worker.js' : 'assets/[name]-[hash].js'),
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
