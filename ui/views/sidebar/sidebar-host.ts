// What the sidebar needs of the desktop beyond the store: the save-file and confirmation
// dialogs, writing a file and the clipboard. The window's wiring provides it; views never
// reach the shell or the native commands themselves.
import { createContext, useContext } from 'react'
import { copyTextLater } from '../../share/copy-rich'

/** The desktop side of the sidebar. */
export interface SidebarHost {
  /** Where to save, starting from a proposed file name; null when cancelled. */
  saveFile: (o: { title: string; defaultPath: string }) => Promise<string | null>
  /** Writes the text to the path; rejects with the failure. */
  writeTextFile: (path: string, text: string) => Promise<void>
  /** A warning with two buttons; true for the confirming one. */
  confirm: (o: { title: string; message: string; okLabel: string; cancelLabel: string }) => Promise<boolean>
  /** Puts the text on the clipboard. A text still being made is given as its promise: the
   * write starts at once, inside the click that asked for it. */
  copyText: (text: string | Promise<string>) => Promise<void>
}

/** A host that saves nothing and confirms nothing: a page outside the program. */
export const noSidebarHost: SidebarHost = {
  saveFile: async () => null,
  writeTextFile: async () => {
    throw new Error('Files cannot be written here')
  },
  confirm: async () => false,
  copyText: (text) => copyTextLater(Promise.resolve(text)),
}

export const SidebarHostContext = createContext<SidebarHost>(noSidebarHost)

export function useSidebarHost(): SidebarHost {
  return useContext(SidebarHostContext)
}
