// What both editors take from the settings and the current theme.
import type { Extension } from '@codemirror/state'
import { githubDark, githubDarkStyle, githubLight, githubLightStyle } from '@uiw/codemirror-theme-github'
import { useEffect, useMemo, useState } from 'react'
import { useAppStore } from '../app-context'
import { useColorScheme, useCurrentTheme } from '../theme'
import { editorThemeOf, editorThemeOptions } from '../../themes/editor-theme'
import { editorLanguage } from './languages'

/** The editor theme: the current record's, else GitHub dark or light after the scheme. */
export function useEditorTheme(): Extension {
  const record = useCurrentTheme()
  const scheme = useColorScheme()
  if (record) return editorThemeOf(record)
  return scheme === 'dark' ? githubDark : githubLight
}

/** The highlighting styles of that theme (what colours each kind of token). */
export function useEditorTokenStyles() {
  const record = useCurrentTheme()
  const scheme = useColorScheme()
  return useMemo(() => {
    if (record) return editorThemeOptions(record).styles
    return (scheme === 'dark' ? githubDarkStyle : githubLightStyle) ?? []
  }, [record, scheme])
}

/** The editor settings of the main window. */
export function useEditorSettings() {
  return {
    fontSize: useAppStore((s) => s.settings.editorFontSize),
    wrapLines: useAppStore((s) => s.settings.wrapLines),
    lineNumbers: useAppStore((s) => s.settings.lineNumbers),
    indent: useAppStore((s) => s.settings.indent),
  }
}

/** The language support once it has loaded; null before, for plain text, or when loading failed. */
export function useEditorLanguage(name: string): Extension | null {
  const [support, setSupport] = useState<{ name: string; extension: Extension } | null>(null)
  useEffect(() => {
    let live = true
    editorLanguage(name)?.then(
      (extension) => live && setSupport({ name, extension }),
      () => live && setSupport(null),
    )
    return () => {
      live = false
    }
  }, [name])
  return support?.name === name ? support.extension : null
}
