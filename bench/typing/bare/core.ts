// The typing benchmark's third floor: CodeMirror's `EditorView` as it comes, with no React and
// none of the program's code, in place of the URL field and the body editor. With no options each
// view has no extensions at all (the browser draws the caret and moves it for End); typing.py's
// `--core` adds, one by one, what the program's views build on. Bundled by typing.py (--page core)
// and served by bench/bare_window.c.
import { json } from '@codemirror/lang-json'
import type { Extension } from '@codemirror/state'
import { EditorView, drawSelection, lineNumbers } from '@codemirror/view'
import { githubLight } from '@uiw/codemirror-theme-github'
import { getDefaultExtensions } from '@uiw/react-codemirror'

/** The parts to add, set by the bundler from `--core`: `selection` (the drawn cursor and
 * selection, both editors), `json` and `lines` (the body's language and line numbers), `setup`
 * (the editor component's default configuration with the options the program's views give it:
 * its basic setup, key maps and theme; both editors). */
declare const CORE_OPTIONS: string[]
const options = new Set(CORE_OPTIONS)

// The options the program's URL field and body editor give the editor component's basic setup.
const urlSetup = { lineNumbers: false, foldGutter: false, highlightActiveLine: false, highlightActiveLineGutter: false, autocompletion: false, searchKeymap: false, bracketMatching: false }
const bodySetup = { lineNumbers: true, foldGutter: true, highlightActiveLine: true, highlightActiveLineGutter: true, bracketMatching: false, autocompletion: true }

function extensions(field: 'url' | 'body'): Extension[] {
  const found: Extension[] = []
  if (options.has('setup')) found.push(getDefaultExtensions({ theme: githubLight, basicSetup: field === 'url' ? urlSetup : bodySetup }))
  if (options.has('selection')) found.push(drawSelection())
  if (field === 'body' && options.has('json')) found.push(json())
  if (field === 'body' && options.has('lines')) found.push(lineNumbers())
  return found
}

const url = '{{baseUrl}}/resources/0/items/1?expand=owner&limit=20'
const body = JSON.stringify({ id: '{{$uuid}}', name: 'item 1', tags: ['a', 'b', 'c'], count: 1 }, null, 2)

new EditorView({ doc: url, extensions: extensions('url'), parent: document.querySelector('.url-editor')! })

// The body's editor is made when its tab is first shown, as the program makes it.
let bodyView: EditorView | null = null
for (const tab of document.querySelectorAll<HTMLElement>('.subtabs [role=tab]'))
  tab.addEventListener('click', () => {
    for (const id of ['headers', 'body']) document.getElementById(id)!.hidden = id !== tab.dataset.show
    if (tab.dataset.show === 'body' && !bodyView)
      bodyView = new EditorView({ doc: body, extensions: extensions('body'), parent: document.querySelector('.body-code')! })
  })
