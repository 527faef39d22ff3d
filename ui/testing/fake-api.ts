// A stand-in for the native commands, for tests: stores in memory and a log of every write in
// order. Every method of `Api` is here; one a test did not ask for rejects with "not faked".
import { inflateRawSync } from 'node:zlib'
import type { Api } from '../api'

/** The text of raw DEFLATE streams one after another, joined, as the native side reads a
 * packed store write. */
export function inflateJoined(bytes: Buffer): string {
  const texts: Buffer[] = []
  let at = 0
  do {
    const { buffer, engine } = inflateRawSync(bytes.subarray(at), { info: true }) as unknown as { buffer: Buffer; engine: { bytesWritten: number } }
    texts.push(buffer)
    if (engine.bytesWritten === 0) throw new Error('an empty stream')
    at += engine.bytesWritten
  } while (at < bytes.length)
  return Buffer.concat(texts).toString('utf8')
}

/** What the fake answers. */
export interface FakeApiOptions {
  /** Store texts by name; an Error makes that read fail. */
  stores?: Record<string, string | null | Error>
  /** The data folder `app_info` reports; null makes `app_info` fail. */
  dataDir?: string | null
  /** The `notices` `app_info` reports; left out of the answer when not given. */
  notices?: string[]
  /** Every `store_write` fails with this text. */
  writeError?: string
  /** Every `write_file` fails with this text. */
  fileError?: string
  /** Methods to use instead of the fake's own. */
  methods?: Partial<Api>
}

/** A promise that fails with the name of the method nobody faked. */
const notFaked = (name: keyof Api): Promise<never> => Promise.reject(new Error(`not faked: ${name}`))

/** A fake `api` and the logs of what was written. */
export function fakeApi(o: FakeApiOptions = {}) {
  const stores = { ...o.stores }
  /** `store_write` calls as [name, contents], in order. */
  const writes: Array<[string, string]> = []
  /** `write_file` calls as [path, text], in order. */
  const files: Array<[string, string]> = []
  /** Every write and cancel, in the order they were called. */
  const log: string[] = []
  const cancelled: string[] = []
  const api: Api = {
    appInfo: async () => {
      if (o.dataDir === null) throw new Error('no app info')
      return {
        name: 'Zembra',
        version: '0.1.16',
        build: '',
        commitDate: '',
        target: '',
        shellVersion: '',
        copyright: '',
        dataDir: o.dataDir ?? '/data',
        ...(o.notices ? { notices: o.notices } : {}),
      }
    },
    updatesEnabled: () => notFaked('updatesEnabled'),
    releaseFreeMemory: () => notFaked('releaseFreeMemory'),
    send: () => notFaked('send'),
    cancel: async (id) => {
      cancelled.push(id)
      log.push(`cancel ${id}`)
      return true
    },
    readStore: async (name) => {
      const v = stores[name] ?? null
      if (v instanceof Error) throw v
      return v
    },
    writeStore: async (name, contents) => {
      writes.push([name, contents])
      log.push(`store ${name}`)
      if (o.writeError) throw new Error(o.writeError)
      return null
    },
    // Recorded with the text it holds, as the native side stores it.
    writeStorePacked: async (name, packed) => {
      writes.push([name, inflateJoined(Buffer.from(packed, 'base64'))])
      log.push(`store packed ${name}`)
      if (o.writeError) throw new Error(o.writeError)
      return null
    },
    readTextFile: () => notFaked('readTextFile'),
    readFileBase64: () => notFaked('readFileBase64'),
    writeFile: async (path, content) => {
      files.push([path, content.text ?? ''])
      log.push(`file ${path}`)
      if (o.fileError) throw new Error(o.fileError)
      return null
    },
    cookies: () => notFaked('cookies'),
    removeCookie: () => notFaked('removeCookie'),
    clearCookies: () => notFaked('clearCookies'),
    mcpConnect: () => notFaked('mcpConnect'),
    mcpRequest: () => notFaked('mcpRequest'),
    mcpNotify: () => notFaked('mcpNotify'),
    mcpDisconnect: () => notFaked('mcpDisconnect'),
    mcpFindLocal: () => notFaked('mcpFindLocal'),
    mcpProbeLocalhost: () => notFaked('mcpProbeLocalhost'),
    vscodeThemesInstalled: () => notFaked('vscodeThemesInstalled'),
    vscodeThemeFile: () => notFaked('vscodeThemeFile'),
    proxyPasswordStatus: () => notFaked('proxyPasswordStatus'),
    proxyPasswordSave: () => notFaked('proxyPasswordSave'),
    proxyPasswordDelete: () => notFaked('proxyPasswordDelete'),
    postmanKeyStatus: () => notFaked('postmanKeyStatus'),
    postmanKeySave: () => notFaked('postmanKeySave'),
    postmanKeyDelete: () => notFaked('postmanKeyDelete'),
    postmanGet: () => notFaked('postmanGet'),
    githubTokenStatus: () => notFaked('githubTokenStatus'),
    githubTokenSave: () => notFaked('githubTokenSave'),
    githubTokenDelete: () => notFaked('githubTokenDelete'),
    githubRequest: () => notFaked('githubRequest'),
    insomniaLocal: () => notFaked('insomniaLocal'),
    oauthAuthorize: () => notFaked('oauthAuthorize'),
    mcpRegistrySearch: () => notFaked('mcpRegistrySearch'),
    ...o.methods,
  }
  /** The last document written to a store, parsed; undefined when none was. */
  const lastWrite = (name: string) => {
    const found = writes.filter(([n]) => n === name).pop()
    return found && JSON.parse(found[1])
  }
  return { api, writes, files, log, cancelled, lastWrite }
}
