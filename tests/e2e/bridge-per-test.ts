// Test-file lifecycle on top of the harness (which benches use outside vitest, so it imports
// nothing of vitest itself).
import type { Browser } from 'playwright-core'
import { afterAll, afterEach, beforeAll } from 'vitest'
import { Bridge, launchBrowser, type BridgeOptions } from './harness'

/** One browser for the tests of a `describe`, and the bridges each test starts, stopped when that
 * test ends (a test may stop one itself first, as a restart does). Call inside the `describe`. */
export function bridgePerTest(): { start(options?: BridgeOptions): Promise<Bridge> } {
  let browser: Browser | undefined
  let started: Bridge[] = []
  beforeAll(async () => {
    browser = await launchBrowser()
  })
  afterEach(async () => {
    for (const bridge of started.reverse()) await bridge.stop()
    started = []
  })
  afterAll(async () => {
    await browser?.close()
  })
  return {
    async start(options = {}) {
      if (!browser) throw new Error('bridgePerTest: the browser is not running')
      const bridge = await Bridge.start(browser, options)
      started.push(bridge)
      return bridge
    },
  }
}
