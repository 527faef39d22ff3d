import { describe, expect, it } from 'vitest'
import { bridgePerTest } from './bridge-per-test'
import { Bridge, browserMissing } from './harness'

describe.skipIf(browserMissing())('settings, shortcuts and zoom in the main window', () => {
  const bridges = bridgePerTest()
  let bridge: Bridge | null = null

  it('zoom shortcuts set the page zoom, and a burst of changes is written once', async () => {
    bridge = await bridges.start()
    const main = await bridge.open('main')
    await main.waitForSelector('.app')
    expect(bridge.readStore('settings')).toBeNull()

    const seen: string[] = []
    const watch = setInterval(() => {
      const text = bridge?.readStore('settings')
      if (text && seen[seen.length - 1] !== text) seen.push(text)
    }, 20)
    try {
      // The three shortcuts in one task of the page: a burst however busy the machine (pressed
      // one by one, a loaded machine spread them past the write's 400 ms wait).
      await main.evaluate(() => {
        for (const [key, code] of [['=', 'Equal'], ['\\', 'Backslash'], ['-', 'Minus']])
          window.dispatchEvent(new KeyboardEvent('keydown', { key, code, ctrlKey: true, bubbles: true, cancelable: true }))
      })
      await expect.poll(() => seen.length, { timeout: 5000 }).toBe(1)
      await new Promise((ok) => setTimeout(ok, 800))
    } finally {
      clearInterval(watch)
    }
    expect(seen).toHaveLength(1)
    expect(JSON.parse(seen[0])).toMatchObject({ zoom: 1, showSidebar: false })
    // Pressed as keys, the zoom shortcuts set the page's zoom.
    await main.keyboard.press('Control+Equal')
    await bridge.waitFor((m) => m.type === 'shell-call' && m.name === 'set_zoom' && (m.args as { factor: number }).factor === 1.1)
    await main.keyboard.press('Control+Minus')
    await expect
      .poll(() => bridge!.messages.filter((m) => m.type === 'shell-call' && m.name === 'set_zoom').map((m) => (m.args as { factor: number }).factor).slice(-2))
      .toEqual([1.1, 1])
  })

  it('closing the window right after a change still stores it', async () => {
    bridge = await bridges.start()
    const main = await bridge.open('main')
    await main.waitForSelector('.app')
    // A first start opens the sample's first request: close that tab first, and wait out the
    // 250 ms in which a second Ctrl+W would be dropped.
    await main.waitForSelector('.tab')
    await main.keyboard.press('Control+w')
    await main.waitForSelector('.empty')
    await main.waitForTimeout(300)
    await main.keyboard.press('Control+Equal')
    // No tab is open, so Ctrl+W asks to close the window at once: the page may be gone before
    // the key is let go, so the press itself may fail; the close is what is waited for.
    await main.keyboard.press('Control+w').catch(() => {})
    await bridge.waitFor((m) => m.type === 'close-window' && m.label === 'main')
    await expect.poll(() => main.isClosed(), { timeout: 5000 }).toBe(true)
    expect(JSON.parse(bridge.readStore('settings') ?? '{}').zoom).toBe(1.1)
  })
})
