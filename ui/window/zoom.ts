import { windows } from '../shell'

/** Sets this page's webview zoom to exactly `factor`; every failure is ignored. */
export function applyZoom(factor: number): void {
  try {
    windows.setZoom(factor).catch(() => {})
  } catch {
    // The shell may be missing (a page opened outside the program): nothing to zoom.
  }
}
