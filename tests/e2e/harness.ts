// End-to-end harness: the test bridge host (the real UI and native command handler on
// loopback) driven through Debian's Chromium.
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core'
import WebSocket from 'ws'

const root = fileURLToPath(new URL('../..', import.meta.url))
const bridgeProgram = process.env.ZEMBRA_BRIDGE ?? join(root, 'build/tests/zembra_test_bridge')
const chromiumPath = process.env.ZEMBRA_CHROMIUM ?? '/usr/bin/chromium'

/** Whether the browser is missing on a developer's machine (in CI a missing browser fails). */
export function browserMissing(): boolean {
  if (existsSync(chromiumPath)) return false
  if (process.env.CI) throw new Error(`Chromium is not installed at ${chromiumPath} (run scripts/setup)`)
  return true
}

type ControlMessage = Record<string, unknown> & { type: string }

/** How a bridge starts. */
export interface BridgeOptions {
  /** Reuses the home (and data) folder of an earlier bridge, as a restart would. */
  home?: string
  /** Set over the bridge's environment (the linked services' API bases, say). */
  env?: Record<string, string>
  /** Runs the bridge with a Secret Service of its own, so keys and tokens can be saved. */
  keyring?: boolean
  /** A command the bridge runs under (e.g. one giving it a keyring set up by the test). */
  wrapper?: string[]
}

const keyringScript =
  'printf "test-only-password" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null && exec "$@"'

function keyringRuntimeDir(home: string): string {
  const dir = join(home, 'run')
  mkdirSync(dir, { recursive: true, mode: 0o700 })
  return dir
}

/** One running bridge with its own data and home folders. */
export class Bridge {
  readonly pages = new Map<string, Page>()
  readonly messages: ControlMessage[] = []
  private readonly opening = new Map<string, Promise<Page>>()
  private waiters: Array<() => void> = []

  private constructor(
    private readonly child: ChildProcess,
    private readonly control: WebSocket,
    readonly port: number,
    readonly token: string,
    readonly home: string,
    private readonly context: BrowserContext,
  ) {
    control.on('message', (data) => {
      const msg = JSON.parse(String(data)) as ControlMessage
      this.messages.push(msg)
      // A page that is still loading when the bridge stops is simply gone.
      if (msg.type === 'open-window') this.open(String(msg.label)).catch(() => {})
      if (msg.type === 'close-window') void this.closePage(String(msg.label))
      for (const wake of this.waiters.splice(0)) wake()
    })
  }

  /** Starts a bridge and connects the runner's control connection. `home` reuses the home
   * (and data) folder of an earlier bridge, as a restart of the program would. */
  static async start(browser: Browser, options: BridgeOptions = {}): Promise<Bridge> {
    const home = options.home ?? mkdtempSync(join(tmpdir(), 'zembra-e2e-'))
    const env: NodeJS.ProcessEnv = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), ...options.env }
    const command = [...(options.wrapper ?? []), bridgeProgram]
    // A Secret Service of the bridge's own: a private session bus and a keyring daemon with an
    // unlocked, empty keyring under the throw-away home, gone with the bus when the bridge ends.
    const child = options.keyring
      ? spawn('dbus-run-session', ['--', 'sh', '-c', keyringScript, 'sh', ...command], {
          env: { ...env, XDG_RUNTIME_DIR: keyringRuntimeDir(home), DBUS_SESSION_BUS_ADDRESS: '' },
          stdio: ['pipe', 'pipe', 'inherit'],
        })
      : spawn(command[0], command.slice(1), { env, stdio: ['pipe', 'pipe', 'inherit'] })
    const line = await new Promise<string>((ok, fail) => {
      const lines = createInterface({ input: child.stdout! })
      lines.once('line', ok)
      child.once('exit', (code) => fail(new Error(`the bridge exited with ${code} before it was ready`)))
    })
    const m = /^BRIDGE READY port=(\d+) token=([0-9a-f]{64})$/.exec(line)
    if (!m) throw new Error(`unexpected first line from the bridge: ${line}`)
    const port = Number(m[1])
    const token = m[2]
    const control = await connect(port, { origin: `http://127.0.0.1:${port}` })
    control.send(JSON.stringify({ type: 'hello', token, role: 'control' }))
    await nextMessage(control)
    const context = await browser.newContext()
    return new Bridge(child, control, port, token, home, context)
  }

  get origin(): string {
    return `http://127.0.0.1:${this.port}`
  }

  /** Opens the application page as the window `label`, once its shell layer is up.
   * `prepare` runs on the new page before it loads (e.g. to add init scripts of its own). */
  open(label: string, prepare?: (page: Page) => Promise<void>): Promise<Page> {
    // A second caller (the test, and the bridge's open-window message) waits for the same load.
    let opening = this.opening.get(label)
    if (!opening) {
      opening = this.load(label, prepare)
      this.opening.set(label, opening)
      opening.catch(() => this.opening.delete(label))
    }
    return opening
  }

  private async load(label: string, prepare?: (page: Page) => Promise<void>): Promise<Page> {
    const page = await this.context.newPage()
    this.pages.set(label, page)
    page.on('close', () => {
      this.pages.delete(label)
      this.opening.delete(label)
    })
    await prepare?.(page)
    // The token reaches the page the way the desktop shell's label does: by an init script.
    await page.addInitScript(
      ({ label, url, token }) => {
        Object.assign(globalThis, { __ZEMBRA_WINDOW__: { label }, __ZEMBRA_BRIDGE__: { url, token } })
      },
      { label, url: `ws://127.0.0.1:${this.port}/bridge`, token: this.token },
    )
    await page.goto(`${this.origin}/`)
    // Polled on a timer: animation frames do not run in a page the browser does not show.
    await page.waitForFunction(() => '__zembraShell' in globalThis, undefined, { polling: 50 })
    // A call answers only once the bridge counts this page as a window, so events sent from
    // now on reach it (under load the connection can still be opening at this point).
    await page.evaluate(() => (globalThis as any).__zembraShell.windows.all())
    return page
  }

  /** Closes a window's page the way the desktop shell does: the page first gets about a second
   * to store what it still holds. */
  async closePage(label: string): Promise<void> {
    const page = this.pages.get(label)
    if (!page) return
    await Promise.race([
      page.evaluate(() => (globalThis as { __zembraBeforeClose?: () => Promise<void> }).__zembraBeforeClose?.()),
      new Promise((ok) => setTimeout(ok, 1000)),
    ]).catch(() => {})
    await page.close()
  }

  /** Waits for a control message that `match` accepts (bounded). */
  async waitFor(match: (m: ControlMessage) => boolean, timeoutMs = 10000): Promise<ControlMessage> {
    const deadline = Date.now() + timeoutMs
    for (;;) {
      const found = this.messages.find(match)
      if (found) return found
      if (Date.now() > deadline) throw new Error(`no such control message; got ${JSON.stringify(this.messages)}`)
      await new Promise<void>((wake) => {
        this.waiters.push(wake)
        setTimeout(wake, 200)
      })
    }
  }

  /** Queues the answers the bridge's native dialogs give next, in order: paths (or null for
   * cancel) for the open and save dialogs, true or false for a confirmation. Resolves once the
   * bridge has queued them. */
  async answerDialogs(answers: { open?: Array<string | null>; save?: Array<string | null>; message?: boolean[] }): Promise<void> {
    const before = this.messages.length
    this.control.send(JSON.stringify({ type: 'dialog-answers', ...answers }))
    await this.waitFor((m) => m.type === 'queued' && this.messages.indexOf(m) >= before)
  }

  /** The program's data folder under `home`. */
  static dataDirOf(home: string): string {
    return join(home, 'data', 'com.kestrov.zembra')
  }

  get dataDir(): string {
    return Bridge.dataDirOf(this.home)
  }

  /** The text of a store file the native side wrote, or null. */
  readStore(name: string): string | null {
    const file = join(this.dataDir, `${name}.json`)
    return existsSync(file) ? readFileSync(file, 'utf8') : null
  }

  /** Ends the bridge and removes its home folder, unless `keepHome` (for a restart). */
  async stop(options: { keepHome?: boolean } = {}): Promise<void> {
    await this.context.close()
    this.control.close()
    this.child.stdin?.end()
    await new Promise((ok) => (this.child.exitCode !== null ? ok(null) : this.child.once('exit', ok)))
    if (!options.keepHome) rmSync(this.home, { recursive: true, force: true })
  }
}

/** A WebSocket to the bridge; resolves once open, rejects with the HTTP status when refused. */
export function connect(port: number, options: WebSocket.ClientOptions = {}): Promise<WebSocket> {
  return new Promise((ok, fail) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/bridge`, 'zembra-bridge', options)
    ws.once('open', () => ok(ws))
    ws.once('unexpected-response', (_req, res) => fail(new Error(`refused with ${res.statusCode}`)))
    ws.once('error', fail)
  })
}

/** The next message on a socket, or how it closed. */
export function nextMessage(ws: WebSocket): Promise<ControlMessage> {
  return new Promise((ok, fail) => {
    ws.once('message', (data) => ok(JSON.parse(String(data))))
    ws.once('close', (code) => fail(new Error(`closed with ${code}`)))
  })
}

/** Holds back the page's requests for a lazily loaded script (`pattern`, a glob of its asset's
 * URL): `asked` settles when the page asks for it, and nothing reaches the page until `release`. */
export function holdAsset(page: Page, pattern: string): { asked: Promise<void>; release: () => void } {
  let release = () => {}
  const asked = new Promise<void>((ask) => {
    void page.route(pattern, async (route) => {
      ask()
      await new Promise<void>((go) => (release = go))
      await route.continue()
    })
  })
  return { asked, release: () => release() }
}

/** Debian's Chromium, headless, with nothing that reaches the network by itself. */
export async function launchBrowser(): Promise<Browser> {
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--no-first-run', '--disable-quic', '--disable-sync'],
  })
  const delay = Number(process.env.ZEMBRA_E2E_PAGE_DELAY ?? 0)
  if (delay > 0) {
    const newContext = browser.newContext.bind(browser)
    browser.newContext = async (options) => {
      const context = await newContext(options)
      await context.addInitScript(delayPageWork, delay)
      return context
    }
  }
  return browser
}

/**
 * Run in a page before its own scripts with ZEMBRA_E2E_PAGE_DELAY=<ms> set: the page's timers,
 * the messages it posts to itself (React's scheduler runs on them) and the messages of its
 * sockets (the bridge's answers) all come that much later, each kind in its order. A test that
 * reads a result once, right after an action, instead of waiting for what the action promises
 * then fails on any machine, not only on a fast one. A tool for finding such reads; the suite
 * runs without it.
 */
function delayPageWork(delay: number): void {
  const timeout = globalThis.setTimeout
  globalThis.setTimeout = ((fn: TimerHandler, ms?: number, ...rest: unknown[]) =>
    timeout(fn, (Number(ms) || 0) + delay, ...rest)) as typeof setTimeout
  const post = MessagePort.prototype.postMessage
  MessagePort.prototype.postMessage = function (this: MessagePort, ...args: unknown[]) {
    timeout(() => (post as (...a: unknown[]) => void).apply(this, args), delay)
  } as typeof post
  const later = new WeakMap<object, EventListener>()
  const lateListener = (f: EventListenerOrEventListenerObject) => {
    let wrapped = later.get(f)
    if (!wrapped) {
      wrapped = function (this: unknown, e: Event) {
        timeout(() => (typeof f === 'function' ? f.call(this, e) : f.handleEvent(e)), delay)
      }
      later.set(f, wrapped)
    }
    return wrapped
  }
  const add = WebSocket.prototype.addEventListener
  const remove = WebSocket.prototype.removeEventListener
  WebSocket.prototype.addEventListener = function (this: WebSocket, type: string, f: EventListenerOrEventListenerObject | null, o?: unknown) {
    Reflect.apply(add, this, [type, type === 'message' && f ? lateListener(f) : f, o])
  } as typeof add
  WebSocket.prototype.removeEventListener = function (this: WebSocket, type: string, f: EventListenerOrEventListenerObject | null, o?: unknown) {
    Reflect.apply(remove, this, [type, type === 'message' && f ? lateListener(f) : f, o])
  } as typeof remove
  const onmessage = Object.getOwnPropertyDescriptor(WebSocket.prototype, 'onmessage')!
  Object.defineProperty(WebSocket.prototype, 'onmessage', {
    configurable: true,
    get() {
      return onmessage.get!.call(this)
    },
    set(f: ((e: MessageEvent) => void) | null) {
      onmessage.set!.call(this, f ? lateListener(f as EventListener) : f)
    },
  })
}
