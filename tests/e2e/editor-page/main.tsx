// A test page for the editors: the URL field and a code editor under a store that holds only
// settings, with a root that applies the current theme as a window's root does. The browser
// test drives it through `window.editorPage`.
import { EditorView } from '@codemirror/view'
import { useEffect, useState } from 'react'
import { createRoot } from 'react-dom/client'
import { createStore } from 'zustand/vanilla'
import { defaultSettings } from '../../../ui/model/settings'
import type { AppStore } from '../../../ui/store/state'
import { AppContext } from '../../../ui/views/app-context'
import { CodeEditor, UrlEditor, type VariableContext } from '../../../ui/views/editor'
import { applyTheme } from '../../../ui/themes'
import { useColorScheme, useCurrentTheme } from '../../../ui/views/theme'
// The application's stylesheet: the URL field's two forms share one place through it.
import '../../../ui/styles/index.css'

const store = createStore<AppStore>()(() => ({ settings: defaultSettings() }) as unknown as AppStore)

const page = {
  url: 'https://api.test/{{baseUrl}}',
  /** Every text the URL field reported, in order. */
  changes: [] as string[],
  /** Replaces the URL from outside the field, as a store would (set by the page). */
  setUrl: (_url: string) => {},
  curls: [] as string[],
  submits: 0,
  /** Ctrl+Enter presses that reached the window, as the window's shortcuts would see them. */
  modEnters: 0,
  setTheme: (theme: string) => store.setState({ settings: { ...store.getState().settings, theme } }),
  /** The second read-only editor (created empty) and its way to a whole new text. */
  readView: null as EditorView | null,
  reset: (_text: string) => {},
  readText: '',
}
Object.assign(window, { editorPage: page })
window.addEventListener('keydown', (e) => {
  if (e.ctrlKey && e.key === 'Enter') page.modEnters++
})

// Read-only editors as the response viewer has them: one created with its text, one given the
// same text later as a fresh state.
const readText = JSON.stringify({ a: [1, true, null], b: 'x', list: Array.from({ length: 300 }, (_, i) => i) }, null, 2)
const readExtra = [EditorView.contentAttributes.of({ 'data-extra': 'yes' })]
page.readText = readText
const onReadView = (view: EditorView, reset: (text: string) => void) => {
  page.readView = view
  page.reset = reset
}

const varContext: VariableContext = {
  vars: new Map([
    ['baseUrl', 'v1'],
    ['token', 'hunter2-secret'],
  ]),
  secrets: new Set(['token']),
}

function Page() {
  const theme = useCurrentTheme()
  const scheme = useColorScheme()
  const [url, setUrl] = useState(page.url)
  page.setUrl = (v: string) => {
    page.url = v
    setUrl(v)
  }
  useEffect(() => {
    applyTheme(theme)
    document.documentElement.dataset.theme = scheme
  }, [theme, scheme])
  return (
    <>
      <UrlEditor
        value={url}
        onChange={(v) => {
          page.changes.push(v)
          page.url = v
          setUrl(v)
        }}
        onSubmit={() => page.submits++}
        onCurl={(text) => page.curls.push(text)}
        varContext={varContext}
        autoFocus={location.search === '?autofocus'}
      />
      <div style={{ height: 200 }}>
        <CodeEditor value={'{\n  "a": [1, true, null]\n}'} language="json" />
      </div>
      <div style={{ height: 150 }}>
        <CodeEditor value={readText} language="json" readOnly className="read-made" extra={readExtra} />
      </div>
      <div style={{ height: 150 }}>
        <CodeEditor value="" language="json" readOnly className="read-reset" extra={readExtra} onView={onReadView} />
      </div>
    </>
  )
}

createRoot(document.getElementById('root')!).render(
  <AppContext.Provider value={{ store, runAction: () => {} }}>
    <Page />
  </AppContext.Provider>,
)
