import { defineConfig } from 'vitest/config'

// The browser suite: one file at a time, each starting its own bridge and browser.
export default defineConfig({
  test: {
    include: ['tests/e2e/**/*.e2e.ts'],
    environment: 'node',
    testTimeout: 60000,
    hookTimeout: 60000,
    fileParallelism: false,
    // A window's first use of a part loads its code; on a busy machine that alone can pass the
    // default second of a polled expectation.
    expect: { poll: { timeout: 10000 } },
  },
})
