import { defineConfig } from 'vitest/config'

// The collection run beside newman: long (every script phase starts a sandbox worker thread,
// newman runs the same collections), so it runs on its own, one file at a time.
export default defineConfig({
  test: {
    include: ['ui/**/*.peer.ts'],
    environment: 'node',
    testTimeout: 180000,
    fileParallelism: false,
  },
})
