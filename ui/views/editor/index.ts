// The editors views share: the code editor, the URL field and `{{name}}` references in them (the
// beautifiers are in response/). Everything here is light; the editors load their code on first
// use. Code that is itself loaded lazily may import `variable-marks.ts` (the editor extensions)
// directly.
export { CodeEditor } from './CodeEditor'
export { UrlEditor } from './UrlEditor'
export type { CodeEditorProps, UrlEditorProps } from './types'
export { editorLanguage } from './languages'
export { secretMask, variableInfo, variableOptions, type VariableContext, type VariableOption } from './variable-info'
