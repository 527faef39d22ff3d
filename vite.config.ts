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
  },
  test: {
    include: ['**/*.test.ts', '**/*.test.tsx'],
    environment: 'node',
    // Some tests run real tools (curl, HTTPie, newman, compilers, a browser); a loaded machine
    // makes them slow, not wrong.
    testTimeout: 30000,
  },
})
