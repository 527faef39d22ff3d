// The code editors' theme built from a theme record: the editor's colours and the highlighting of
// each token kind. Loaded with the editors, not at start-up.
import type { Extension } from '@codemirror/state'
import { createTheme } from '@uiw/codemirror-themes'
import { editorThemeOptions } from './editor-styles'
import type { Theme } from './record'

const cache = new WeakMap<Theme, Extension>()

/** The editor theme of a record, built once per record object and shared by every editor. */
export function editorThemeOf(theme: Theme): Extension {
  let extension = cache.get(theme)
  if (!extension) {
    extension = createTheme(editorThemeOptions(theme))
    cache.set(theme, extension)
  }
  return extension
}
