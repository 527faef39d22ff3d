// The typing benchmark's third floor: CodeMirror's `EditorView` as it comes, with no React and
// none of the program's code, in place of the URL field, the body editor and the scripts editor. With no options each
// view has no extensions at all (the browser draws the caret and moves it for End); typing.py's
// `--core` adds, one by one, what the program's views build on. Bundled by typing.py (--page core)
// and served by bench/bare_window.c.
import { javascript } from '@codemirror/lang-javascript'
import { json } from '@codemirror/lang-json'
import type { Extension } from '@codemirror/state'
import { EditorView, drawSelection, lineNumbers } from '@codemirror/view'
import { githubLight } from '@uiw/codemirror-theme-github'
import { getDefaultExtensions } from '@uiw/react-codemirror'

/** The parts to add, set by the bundler from `--core`: `selection` (the drawn cursor and
 * selection, every editor), `json` (the body's language), `js` (the scripts' language), `lines`
 * (the body's and the scripts' line numbers), `setup` (the editor component's default
 * configuration with the options the program's views give it: its basic setup, key maps and
 * theme; every editor, the scripts as the body). */
declare const CORE_OPTIONS: string[]
const options = new Set(CORE_OPTIONS)

// The options the program's URL field and body editor give the editor component's basic setup.
const urlSetup = { lineNumbers: false, foldGutter: false, highlightActiveLine: false, highlightActiveLineGutter: false, autocompletion: false, searchKeymap: false, bracketMatching: false }
const bodySetup = { lineNumbers: true, foldGutter: true, highlightActiveLine: true, highlightActiveLineGutter: true, bracketMatching: false, autocompletion: true }

function extensions(field: 'url' | 'body' | 'scripts'): Extension[] {
  const found: Extension[] = []
  if (options.has('setup')) found.push(getDefaultExtensions({ theme: githubLight, basicSetup: field === 'url' ? urlSetup : bodySetup }))
  if (options.has('selection')) found.push(drawSelection())
  if (field === 'body' && options.has('json')) found.push(json())
  if (field === 'scripts' && options.has('js')) found.push(javascript())
  if (field !== 'url' && options.has('lines')) found.push(lineNumbers())
  return found
}

const url = '{{baseUrl}}/resources/0/items/1?expand=owner&limit=20'
const body = JSON.stringify({ id: '{{$uuid}}', name: 'item 1', tags: ['a', 'b', 'c'], count: 1 }, null, 2)
// The pre-request script of the program's request (data.ts).
const script = "// Stamps the request\nconst now = Date.now()\npm.variables.set('now', String(now))\n"

new EditorView({ doc: url, extensions: extensions('url'), parent: document.querySelector('.url-editor')! })

// The body's and the scripts' editors are made when their tab is first shown, as the program
// makes them.
let bodyView: EditorView | null = null
let scriptsView: EditorView | null = null
for (const tab of document.querySelectorAll<HTMLElement>('.subtabs [role=tab]'))
  tab.addEventListener('click', () => {
    for (const id of ['headers', 'body', 'scripts']) document.getElementById(id)!.hidden = id !== tab.dataset.show
    if (tab.dataset.show === 'body' && !bodyView)
      bodyView = new EditorView({ doc: body, extensions: extensions('body'), parent: document.querySelector('.body-code')! })
    if (tab.dataset.show === 'scripts' && !scriptsView)
      scriptsView = new EditorView({ doc: script, extensions: extensions('scripts'), parent: document.querySelector('.scripts-code')! })
  })
