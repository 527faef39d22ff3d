// The look of a window: theme record, colour scheme, font size, sidebar width and zoom.
import { useEffect } from 'react'
import { applyTheme } from '../../themes'
import { useColorScheme, useCurrentTheme } from '../theme'
import { useAppStore } from '../app-context'
import { useWindowHost } from './window-host'

/** Applies the current theme record to the page, again whenever it changes. */
export function useThemeRecord(): void {
  const theme = useCurrentTheme()
  useEffect(() => applyTheme(theme), [theme])
}

/** Keeps the root's `data-theme` and `--ui-font` (and, for the main window, `--sidebar-w`) in
 * step with the scheme and the settings, then the window's zoom. */
export function useRootLook(options: { sidebar: boolean }): void {
  const host = useWindowHost()
  const scheme = useColorScheme()
  const uiFontSize = useAppStore((s) => s.settings.uiFontSize)
  const sidebarWidth = useAppStore((s) => s.settings.sidebarWidth)
  const zoom = useAppStore((s) => s.settings.zoom)

  useEffect(() => {
    const root = document.documentElement
    root.setAttribute('data-theme', scheme)
    root.style.setProperty('--ui-font', `${uiFontSize}px`)
    if (options.sidebar) root.style.setProperty('--sidebar-w', `${sidebarWidth}px`)
  }, [scheme, uiFontSize, sidebarWidth, options.sidebar])

  useEffect(() => host.applyZoom(zoom), [host, zoom])
}
