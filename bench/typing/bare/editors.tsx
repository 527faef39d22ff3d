// The typing benchmark's second floor: the program's URL field and body editor (the same views,
// so the same extensions) and a header value input, each owned by a React state that takes every
// edit as the program's store does, with nothing else of the program around them. Bundled by
// typing.py (--page editors) and served by bench/bare_window.c.
import { StrictMode, useState } from 'react'
import { createRoot } from 'react-dom/client'
import { createStore } from 'zustand/vanilla'
import { defaultSettings } from '../../../ui/model/settings'
import type { AppStore } from '../../../ui/store/state'
import { AppContext } from '../../../ui/views/app-context'
import CodeEditorView from '../../../ui/views/editor/CodeEditorView'
import UrlEditorView from '../../../ui/views/editor/UrlEditorView'
import type { VariableContext } from '../../../ui/views/editor/variable-info'

// Only the settings are read by the editors' views.
const store = createStore(() => ({ settings: defaultSettings() }) as unknown as AppStore)
const context: VariableContext = { vars: new Map([['baseUrl', 'https://api.example.test/v2']]), secrets: new Set() }
const json = JSON.stringify({ id: '{{$uuid}}', name: 'item 1', tags: ['a', 'b', 'c'], count: 1 }, null, 2)

function Fields() {
  const [url, setUrl] = useState('{{baseUrl}}/resources/0/items/1?expand=owner&limit=20')
  const [header, setHeader] = useState('acme')
  const [body, setBody] = useState(json)
  const [shown, setShown] = useState<'headers' | 'body' | null>(null)
  return (
    <div className="request-editor">
      <div className="url-bar">
        <UrlEditorView value={url} onChange={setUrl} varContext={context} />
      </div>
      <div className="subtabs">
        <button type="button" role="tab" onClick={() => setShown('headers')}>Headers</button>
        <button type="button" role="tab" onClick={() => setShown('body')}>Body</button>
      </div>
      {shown === 'headers' ? (
        <div className="kv-row">
          <input className="mono kv-value" spellCheck={false} value={header} onChange={(e) => setHeader(e.target.value)} />
        </div>
      ) : null}
      {shown === 'body' ? (
        <div className="body-box">
          <CodeEditorView value={body} onChange={setBody} language="json" varContext={context} className="body-code" />
        </div>
      ) : null}
    </div>
  )
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppContext.Provider value={{ store, runAction: () => {} }}>
      <Fields />
    </AppContext.Provider>
  </StrictMode>,
)
