// The page's view of the desktop shell: commands, events, windows, dialogs, the opener.
// It picks its transport once: the test bridge's WebSocket when the bridge announced
// itself, else the desktop program's own bridge.
import type { Transport } from './transport'
export { ArrivingText } from './transport'
export { BridgeError, failureKind, type FailureKind } from './failure'
import { webkitTransport } from './webkit-transport'
import { websocketTransport, type BridgeConfig } from './websocket-transport'

interface ShellGlobals {
  __ZEMBRA_WINDOW__?: { label: string }
  __ZEMBRA_BRIDGE__?: BridgeConfig
  __zembraBeforeClose?: () => Promise<void>
  __zembraCloseProgress?: () => { steps: number; unsaved: string[]; failed: Record<string, string> }
}
const globals = globalThis as typeof globalThis & ShellGlobals

/** An event as listeners receive it. */
export interface ShellEvent<T = unknown> {
  event: string
  payload: T
}
type Handler = (e: ShellEvent) => void

let transport: Transport | null = null
const handlers = new Map<string, Set<Handler>>()

function dispatch(event: string, payload: unknown) {
  for (const handler of [...(handlers.get(event) ?? [])]) {
    try {
      handler({ event, payload })
    } catch (e) {
      console.error(`A listener of "${event}" failed`, e)
    }
  }
}

function connected(): Transport {
  if (!transport) {
    const bridge = globals.__ZEMBRA_BRIDGE__
    useTransport(bridge ? websocketTransport(bridge, windowLabel()) : webkitTransport())
  }
  return transport!
}

/** Replaces the transport; tests hand in a fake. */
export function useTransport(t: Transport): void {
  transport = t
  t.onEvent(dispatch)
}

/** The label of the window that shows this page; "main" when the shell named none. */
export function windowLabel(): string {
  return globals.__ZEMBRA_WINDOW__?.label ?? 'main'
}

/** Calls a native command; rejects with a `BridgeError`: the failure's kind, and as its
 * message the command's error text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return connected().invoke(cmd, args) as Promise<T>
}

/** `invoke` of a command that answers a text, which comes as the parts it crossed in, in order:
 * a large text is read on this page a part at a time and never held twice. */
export async function invokeInParts(cmd: string, args: Record<string, unknown> = {}): Promise<string[]> {
  const t = connected()
  return t.invokeInParts ? t.invokeInParts(cmd, args) : [(await t.invoke(cmd, args)) as string]
}

/** Calls one of the shell's built-in commands, e.g. `builtin('window', 'set_title', …)`. */
function builtin<T = unknown>(group: string, command: string, args: Record<string, unknown> = {}) {
  return invoke<T>(`plugin:${group}|${command}`, args)
}

/** Listens to an event from native code or another window; returns the function that stops it. */
export function listen<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void): () => void {
  connected()
  const set = handlers.get(event) ?? new Set<Handler>()
  handlers.set(event, set)
  // A wrapper of our own, so listening twice with one function needs two stops.
  const entry: Handler = (e) => handler(e as ShellEvent<T>)
  set.add(entry)
  return () => {
    set.delete(entry)
    if (set.size === 0) handlers.delete(event)
  }
}

/** Sends an event to every window, this one included. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return builtin('event', 'emit', { event, payload: payload ?? null })
}

/** Sends an event to the window `label` only. */
export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return builtin('event', 'emit_to', { target: label, event, payload: payload ?? null })
}

/** Options of a window the page opens (only the console window can be). */
export interface WindowOptions {
  label: string
  title: string
  url?: string
  width: number
  height: number
  minWidth?: number
  minHeight?: number
}

/** Window operations; `label` defaults to this page's own window. */
export const windows = {
  all: () => builtin<string[]>('window', 'get_all_windows'),
  create: (o: WindowOptions) => builtin<null>('webview', 'create_webview_window', { options: { url: 'index.html', ...o } }),
  close: (label = windowLabel()) => builtin<null>('window', 'close', { label }),
  focus: (label = windowLabel()) => builtin<null>('window', 'set_focus', { label }),
  unminimize: (label = windowLabel()) => builtin<null>('window', 'unminimize', { label }),
  setTitle: (value: string, label = windowLabel()) => builtin<null>('window', 'set_title', { label, value }),
  setZoom: (value: number, label = windowLabel()) => builtin<null>('webview', 'set_webview_zoom', { label, value }),
}

/** A named set of file extensions (without dots) for the file dialogs. */
export interface FileFilter {
  name: string
  extensions: string[]
}

/** Native dialogs; each answers once the user has chosen. */
export const dialogs = {
  /** One file to open; null when cancelled. */
  open: (o: { title?: string; filters?: FileFilter[] } = {}) => builtin<string | null>('dialog', 'open', o),
  /** Where to save, starting from a proposed name; null when cancelled. */
  save: (o: { title?: string; defaultPath?: string; filters?: FileFilter[] } = {}) =>
    builtin<string | null>('dialog', 'save', o),
  /** A warning with two buttons; true for the confirming one. */
  confirm: (o: { title: string; message: string; okLabel: string; cancelLabel: string }) =>
    builtin<boolean>('dialog', 'message', {
      title: o.title,
      message: o.message,
      kind: 'warning',
      buttons: { ok: o.okLabel, cancel: o.cancelLabel },
    }),
}

/** Opens a URL with the system's default handler (http, https, mailto and tel only). */
export function openUrlInSystem(url: string, withApp?: string): Promise<void> {
  return builtin('opener', 'open_url', withApp === undefined ? { url } : { url, with: withApp })
}

/** Shows files in the file manager. */
export function revealPaths(paths: string[]): Promise<void> {
  return builtin('opener', 'reveal_item_in_dir', { paths })
}

/** A newer release the shell's updater offers; `rid` is its handle until `close`d. */
export interface UpdaterOffer {
  rid: number
  version: string
  currentVersion: string
  date: string
  body: string
}

/** One event of an update's download, as the shell reports it to this window. */
export interface UpdaterEvent {
  rid: number
  event: 'Started' | 'Progress' | 'Finished'
  data: { contentLength?: number | null; chunkLength?: number }
}

/** The shell's self-updater. */
export const updater = {
  /** A newer signed release, or null when this is the latest. */
  check: (timeout: number) => builtin<UpdaterOffer | null>('updater', 'check', { timeout }),
  /** Downloads, verifies and installs the offer; its progress goes to `onEvent`. */
  downloadAndInstall: async (rid: number, onEvent: (e: UpdaterEvent) => void): Promise<void> => {
    const stop = listen<UpdaterEvent>('updater-progress', (e) => {
      if (e.payload && e.payload.rid === rid) onEvent(e.payload)
    })
    try {
      await builtin('updater', 'download_and_install', { rid })
    } finally {
      stop()
    }
  },
  /** Lets the shell forget an offer. */
  close: (rid: number) => builtin<null>('resources', 'close', { rid }),
}

/** The running program's version. */
export function appVersion(): Promise<string> {
  return builtin('app', 'version')
}

/** Ends the program and starts it again. */
export function restartProcess(): Promise<void> {
  return builtin('process', 'restart')
}

type CloseFlush = (progress: () => void) => Promise<void> | void
const beforeClose = new Set<CloseFlush>()
// The steps the flushes have taken; the desktop program reads it while it waits.
let closeSteps = 0
// What the page has not yet stored, and what of it could not be stored and why, asked by the
// desktop program while it waits and once the flushes have ended.
let unsavedNow: () => string[] = () => []
let failedNow: () => Record<string, string> = () => ({})

/**
 * Runs `flush` before the main window closes. The program waits for all of them as long as
 * they go on: a flush calls `progress` at each step it takes, and one that takes no step for ten
 * seconds (or runs past a minute) is given up. `unsaved` names what is not yet stored, and
 * `failed` gives, for each of those whose write failed, the failure's text: a close that gives
 * up, or whose flushes end with something unstored, says so, and the program's exit is then a
 * failed one. Returns the function that removes the flush.
 */
export function onBeforeClose(flush: CloseFlush, unsaved?: () => string[], failed?: () => Record<string, string>): () => void {
  beforeClose.add(flush)
  if (unsaved) unsavedNow = unsaved
  if (failed) failedNow = failed
  globals.__zembraBeforeClose = async () => {
    const progress = () => void closeSteps++
    await Promise.allSettled([...beforeClose].map(async (f) => f(progress)))
  }
  globals.__zembraCloseProgress = () => ({ steps: closeSteps, unsaved: unsavedNow(), failed: failedNow() })
  return () => {
    beforeClose.delete(flush)
    if (unsavedNow === unsaved) unsavedNow = () => []
    if (failedNow === failed) failedNow = () => ({})
  }
}

// Under the test bridge the end-to-end tests drive the page's own shell layer.
if (globals.__ZEMBRA_BRIDGE__) {
  Object.assign(globalThis, { __zembraShell: { invoke, listen, emit, emitTo, windows, windowLabel } })
}
