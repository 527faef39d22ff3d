// What the main window's frame needs of the desktop beyond the store: native events, the
// window title, zoom, the console window and the window's background services. The window's
// wiring (ui/window/) provides it; views never reach the shell themselves.
import { createContext, useContext } from 'react'

/** The desktop side of one window, as its views see it. */
export interface WindowHost {
  /** Listens to a native or cross-window event; returns the function that stops listening. */
  listen: <T>(event: string, handler: (payload: T) => void) => () => void
  /** Sets the window's title; failures are ignored. */
  setTitle: (title: string) => void
  /** Sets this window's zoom factor; failures are ignored. */
  applyZoom: (factor: number) => void
  /** Opens (or focuses) the detached console window. */
  openConsoleWindow: () => void
  /** Starts the window's background services; returns the function that stops them. */
  startServices: () => () => void
}

/** A host that does nothing: a page outside the program, or a test that needs none. */
export const noWindowHost: WindowHost = {
  listen: () => () => {},
  setTitle: () => {},
  applyZoom: () => {},
  openConsoleWindow: () => {},
  startServices: () => () => {},
}

/** Provided once, around a window's root view. */
export const WindowHostContext = createContext<WindowHost>(noWindowHost)

/** This window's host. */
export function useWindowHost(): WindowHost {
  return useContext(WindowHostContext)
}
