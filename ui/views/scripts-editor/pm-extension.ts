// The scripts editor's completion as an editor extension; loaded with the editor's code.
import { javascriptLanguage } from '@codemirror/lang-javascript'
import type { Extension } from '@codemirror/state'
import { pmCompletion } from './completion'

/** Offers the script API's members inside JavaScript text. */
export const pmCompletionExtension: Extension = javascriptLanguage.data.of({ autocomplete: pmCompletion })
