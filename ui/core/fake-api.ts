// A stand-in for the native commands the store uses, for tests: stores in memory and a log of
// every write in order.
import type { Api, AppInfo } from '../api'

/** What the fake answers. */
export interface FakeApiOptions {
  /** Store texts by name; an Error makes that read fail. */
  stores?: Record<string, string | null | Error>
  /** The data folder `app_info` reports; null makes `app_info` fail. */
  dataDir?: string | null
  /** Every `store_write` fails with this text. */
  writeError?: string
  /** Every `write_file` fails with this text. */
  fileError?: string
}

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
  const api = {
    appInfo: async () => {
      if (o.dataDir === null) throw new Error('no app info')
      return { name: 'Zembra', version: '0.1.16', dataDir: o.dataDir ?? '/data' } as AppInfo
    },
    readStore: async (name: string) => {
      const v = stores[name] ?? null
      if (v instanceof Error) throw v
      return v
    },
    writeStore: async (name: string, contents: string) => {
      writes.push([name, contents])
      log.push(`store ${name}`)
      if (o.writeError) throw new Error(o.writeError)
      return null
    },
    writeFile: async (path: string, content: { text?: string | null }) => {
      files.push([path, content.text ?? ''])
      log.push(`file ${path}`)
      if (o.fileError) throw new Error(o.fileError)
      return null
    },
    cancel: async (id: string) => {
      cancelled.push(id)
      log.push(`cancel ${id}`)
      return true
    },
  } as unknown as Api
  /** The last document written to a store, parsed; undefined when none was. */
  const lastWrite = (name: string) => {
    const found = writes.filter(([n]) => n === name).pop()
    return found && JSON.parse(found[1])
  }
  return { api, writes, files, log, cancelled, lastWrite }
}
