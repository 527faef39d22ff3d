// What both editors take from the current theme and the language of their text.
import type { Extension } from '@codemirror/state'
import { githubDark, githubLight } from '@uiw/codemirror-theme-github'
import { useEffect, useState } from 'react'
import { useColorScheme, useCurrentTheme } from '../theme'
import { editorThemeOf } from '../../themes/editor-theme'
import { editorLanguage } from './languages'

/** The editor theme: the current record's, else GitHub dark or light after the scheme. */
export function useEditorTheme(): Extension {
  const record = useCurrentTheme()
  const scheme = useColorScheme()
  if (record) return editorThemeOf(record)
  return scheme === 'dark' ? githubDark : githubLight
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
