// The update state of the page: checks for a newer signed release (silently in the background
// or at the user's request), the download and install with its progress, and the timers of
// the background checks. The shell's updater does the network, the signature and the install.
import { createStore, type StoreApi } from 'zustand/vanilla'
import { errorText } from '../model/errors'

/** Replaced whole on every change. */
export type UpdateState =
  | { status: 'idle' }
  | { status: 'checking' }
  | { status: 'current'; version: string }
  | { status: 'available'; version: string; notes: string }
  | { status: 'downloading'; version: string; received: number; total: number | null }
  | { status: 'restarting'; version: string }
  | { status: 'error'; message: string }

export interface UpdateStoreState {
  state: UpdateState
  /** The cached answer of `updates_enabled`; null until asked. */
  enabled: boolean | null
}

/** A release the updater offers, until released. */
export interface UpdateOffer {
  rid: number
  version: string
  body: string
}

/** One event of a download. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown }

/** What the update store needs of the shell. */
export interface UpdaterHost {
  updatesEnabled: () => Promise<boolean>
  check: (timeoutMs: number) => Promise<UpdateOffer | null>
  downloadAndInstall: (offer: UpdateOffer, onEvent: (e: DownloadEvent) => void) => Promise<void>
  release: (offer: UpdateOffer) => Promise<void>
  appVersion: () => Promise<string>
  restart: () => Promise<void>
}

/** Where a build that does not update itself sends the user. */
export const downloadPage = 'https://kestrov.com/zembra'
export const notSelfUpdatingText = `This build doesn’t update itself. Download the latest version from ${downloadPage}.`

const checkTimeoutMs = 30000
const firstCheckMs = 20000
const repeatCheckMs = 360 * 60 * 1000

export interface Updates {
  store: StoreApi<UpdateStoreState>
  updatesEnabled: () => Promise<boolean>
  checkForUpdates: (explicit: boolean) => Promise<void>
  installUpdate: () => Promise<void>
  scheduleUpdateChecks: (isAutomatic: () => boolean) => () => void
}

export function createUpdates(host: UpdaterHost): Updates {
  const store = createStore<UpdateStoreState>(() => ({ state: { status: 'idle' }, enabled: null }))
  const set = (state: UpdateState) => store.setState({ state })
  let held: UpdateOffer | null = null
  let busy = false

  async function updatesEnabled(): Promise<boolean> {
    const cached = store.getState().enabled
    if (cached !== null) return cached
    let enabled = false
    try {
      enabled = (await host.updatesEnabled()) === true
    } catch {
      enabled = false
    }
    store.setState({ enabled })
    return enabled
  }

  async function checkForUpdates(explicit: boolean): Promise<void> {
    if (busy) return
    // Taken before the first wait, so a second press while this one asks is ignored.
    busy = true
    try {
      if (!(await updatesEnabled())) {
        if (explicit) set({ status: 'error', message: notSelfUpdatingText })
        return
      }
      if (explicit) set({ status: 'checking' })
      const offer = await host.check(checkTimeoutMs)
      if (held && held !== offer) {
        const old = held
        void host.release(old).catch(() => {})
      }
      held = offer
      if (offer) {
        set({ status: 'available', version: offer.version, notes: offer.body ?? '' })
      } else if (explicit) {
        set({ status: 'current', version: await host.appVersion() })
      } else if (store.getState().state.status === 'checking') {
        set({ status: 'idle' })
      }
    } catch (e) {
      if (explicit) set({ status: 'error', message: errorText(e) })
    } finally {
      busy = false
    }
  }

  async function installUpdate(): Promise<void> {
    const offer = held
    if (!offer || busy) return
    busy = true
    try {
      const version = offer.version
      let received = 0
      let total: number | null = null
      set({ status: 'downloading', version, received, total })
      await host.downloadAndInstall(offer, (e) => {
        if (e.event === 'Started') total = typeof e.data.contentLength === 'number' ? e.data.contentLength : null
        else if (e.event === 'Progress') received += e.data.chunkLength
        else return
        set({ status: 'downloading', version, received, total })
      })
      set({ status: 'restarting', version })
      await host.restart()
    } catch (e) {
      set({ status: 'error', message: errorText(e) })
    } finally {
      busy = false
    }
  }

  function scheduleUpdateChecks(isAutomatic: () => boolean): () => void {
    const tick = () => {
      if (isAutomatic()) void checkForUpdates(false)
    }
    const first = setTimeout(tick, firstCheckMs)
    const repeat = setInterval(tick, repeatCheckMs)
    return () => {
      clearTimeout(first)
      clearInterval(repeat)
    }
  }

  return { store, updatesEnabled, checkForUpdates, installUpdate, scheduleUpdateChecks }
}

/** The progress after the version: " · 42%" with a known, non-zero total, else "…" (a total of 0
 * says nothing about the length and would divide by zero). */
export function progressText(received: number, total: number | null): string {
  if (total === null || !(total > 0)) return '…'
  return ` · ${Math.round((received / total) * 100)}%`
}
