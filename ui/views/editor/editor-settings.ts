// What the editors and the response viewer's line window take from the settings and the current
// theme, without the code editor's own code: that loads with the first editor shown, and the
// viewer draws its lines before any has.
import { useMemo } from 'react'
import { defaultJsonColours, jsonTokenColours, type JsonTokenKind } from '../../response/json-line-tokens'
import { editorThemeOptions } from '../../themes/editor-styles'
import { useAppStore } from '../app-context'
import { useColorScheme, useCurrentTheme } from '../theme'

/** The editor settings of the main window. */
export function useEditorSettings() {
  return {
    fontSize: useAppStore((s) => s.settings.editorFontSize),
    wrapLines: useAppStore((s) => s.settings.wrapLines),
    lineNumbers: useAppStore((s) => s.settings.lineNumbers),
    indent: useAppStore((s) => s.settings.indent),
  }
}

/** The colour the editor's theme gives each kind of JSON token: the current record's, else GitHub
 * dark or light after the scheme, as the editor's `useEditorTheme` chooses. */
export function useJsonTokenColours(): Partial<Record<JsonTokenKind, string>> {
  const record = useCurrentTheme()
  const scheme = useColorScheme()
  return useMemo(
    () => (record ? jsonTokenColours(editorThemeOptions(record).styles) : defaultJsonColours[scheme]),
    [record, scheme],
  )
}
