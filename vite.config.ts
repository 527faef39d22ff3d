import { defineConfig } from 'vitest/config'

export default defineConfig({
  root: 'ui',
  publicDir: 'public',
  esbuild: { jsx: 'automatic' },
  worker: { format: 'es' },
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
      // The script sandbox is an entry of its own under a fixed name: the page starts it by that
      // path, and the asset handler serves that one file with the sandbox's policy header.
      input: { index: 'ui/index.html', 'sandbox.worker': 'ui/sandbox/sandbox.worker.ts' },
      output: {
        experimentalMinChunkSize: 1000,
        entryFileNames: (chunk) => (chunk.name === 'sandbox.worker' ? 'assets/sandbox.worker.js' : 'assets/[name]-[hash].js'),
      },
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
