// What the Settings dialog needs of the desktop beyond the store: the proxy password in the
// credential store, files, the file manager, the console window and the editor themes found on
// this computer. The window's wiring provides it.
import { createContext, useContext } from 'react'
import type { ProxyPasswordStatus, ThemeEntry } from '../../api/wire'

export interface SettingsHost {
  /** The kept proxy password's mask and where it is kept, else null. */
  proxyPasswordStatus: () => Promise<ProxyPasswordStatus | null>
  /** Kept in the keyring, or for the session only when there is none; says which. */
  saveProxyPassword: (password: string) => Promise<ProxyPasswordStatus | null>
  removeProxyPassword: () => Promise<void>
  /** The save-file dialog; null when cancelled. */
  chooseSavePath: (o: { title?: string; defaultPath: string }) => Promise<string | null>
  /** The open-file dialog for one file with the given filter; null when cancelled. */
  chooseOpenPath: (o: { title?: string; filters: { name: string; extensions: string[] }[] }) => Promise<string | null>
  writeTextFile: (path: string, text: string) => Promise<void>
  reveal: (path: string) => Promise<void>
  openConsoleWindow: () => void
  closeConsoleWindow: () => void
  vscodeThemesInstalled: () => Promise<ThemeEntry[]>
  vscodeThemeFile: (path: string) => Promise<ThemeEntry[]>
}

const unavailable = async (): Promise<never> => {
  throw new Error('Not available outside the program')
}

/** A page outside the program: nothing stored, nothing opened. */
export const noSettingsHost: SettingsHost = {
  proxyPasswordStatus: async () => null,
  saveProxyPassword: unavailable,
  removeProxyPassword: unavailable,
  chooseSavePath: async () => null,
  chooseOpenPath: async () => null,
  writeTextFile: unavailable,
  reveal: unavailable,
  openConsoleWindow: () => {},
  closeConsoleWindow: () => {},
  vscodeThemesInstalled: unavailable,
  vscodeThemeFile: unavailable,
}

export const SettingsHostContext = createContext<SettingsHost>(noSettingsHost)

export function useSettingsHost(): SettingsHost {
  return useContext(SettingsHostContext)
}
