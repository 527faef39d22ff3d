// What the send benchmarks share: their arguments, the median, the small loopback answer they
// time, and the main page of a fresh test bridge in Chromium.
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import type { Browser, Page } from 'playwright-core'
import { Bridge, launchBrowser } from '../../tests/e2e/harness'

/** The number after `name` on the command line, else `fallback`. */
export const arg = (name: string, fallback: number) => {
  const i = process.argv.indexOf(name)
  return i > 0 ? Number(process.argv[i + 1]) : fallback
}

export const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b)
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}

/** A keep-alive loopback server answering 13 bytes of text, like the engine benchmark's /small. */
export async function smallTextServer(): Promise<{ server: http.Server; url: string }> {
  const server = http.createServer((_req, res) => {
    res.setHeader('Content-Type', 'text/plain')
    res.end('hello, world\n')
  })
  server.keepAliveTimeout = 60000
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
  return { server, url: `http://127.0.0.1:${(server.address() as AddressInfo).port}/small` }
}

/** Chromium, a fresh test bridge and its main page; `close` stops the bridge and the browser. */
export interface MainPage {
  bridge: Bridge
  page: Page
  close(): Promise<void>
}

export async function openMainPage(): Promise<MainPage> {
  const browser: Browser = await launchBrowser()
  let bridge: Bridge | undefined
  try {
    bridge = await Bridge.start(browser)
    const page = await bridge.open('main')
    const started = bridge
    return {
      bridge,
      page,
      async close() {
        await started.stop()
        await browser.close()
      },
    }
  } catch (e) {
    await bridge?.stop()
    await browser.close()
    throw e
  }
}
