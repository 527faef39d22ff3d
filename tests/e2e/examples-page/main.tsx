// A test page for the examples panel (its look is the application's stylesheet, which the
// bridge's page links): the window's real store over the test bridge, a tab per test, and
// the panel wired to it as the request editor wires it (the chosen example is the editor's, and
// goes when a new send starts). A line above the panel says what the response pane would show,
// and a button copies the live exchange as the response viewer's export does. The browser test
// drives it through `window.examplesPage`.
import { useEffect, useState } from 'react'
import { createRoot } from 'react-dom/client'
import { api } from '../../../ui/api'
import { createAppStore } from '../../../ui/store/store'
import { AppContext, useAppStore } from '../../../ui/views/app-context'
import { ExamplesPanel } from '../../../ui/views/examples/ExamplesPanel'
import { copyRich } from '../../../ui/share/copy-rich'
import { shareAsHtml, shareAsMarkdown } from '../../../ui/share/render'
import { buildShareDocument } from '../../../ui/share/share-document'

const store = createAppStore(api)
let loaded: Promise<void> | null = null
const page = {
  store,
  /** Opens a fresh tab on `url` once the stores are read (the first call reads them). */
  async start(url: string) {
    loaded ??= store.getState().init()
    await loaded
    store.getState().newTab()
    const tabId = store.getState().activeTabId!
    store.getState().updateDraft(tabId, (d) => ({ ...d, url }))
    return tabId
  },
  copied: [] as string[],
}
Object.assign(window, { examplesPage: page })

function Page() {
  const tab = useAppStore((s) => s.tabs.find((t) => t.id === s.activeTabId))
  const state = useAppStore((s) => (tab ? s.responses[tab.id] : undefined))
  const [selected, setSelected] = useState<string | null>(null)
  const sendId = state?.status === 'sending' ? state.sendId : null
  useEffect(() => {
    if (sendId) setSelected(null)
  }, [sendId])
  if (!tab) return null
  const example = tab.draft.examples?.find((e) => e.id === selected)
  const copy = () => {
    if (!state?.response) return
    const blocks = buildShareDocument({
      method: state.method, url: state.url, requestHeaders: state.response.requestHeaders, requestBody: state.requestBody ?? null,
      requestBodyMode: state.requestBodyMode ?? '', response: state.response, scripts: null, timed: true, name: null,
    })
    copyRich(shareAsMarkdown(blocks), shareAsHtml(blocks)).then(() => page.copied.push('ok'), (e: Error) => page.copied.push(e.message))
  }
  return (
    <>
      <div className="shown">{example ? `Example: ${example.name}` : 'Live response'}</div>
      <button type="button" className="copy" onClick={copy}>
        Export formatted
      </button>
      <ExamplesPanel
        examples={tab.draft.examples}
        selected={selected}
        onSelect={setSelected}
        onChange={(examples) => store.getState().updateDraft(tab.id, (d) => ({ ...d, examples }))}
        canSave={state?.status === 'done' && !!state.response}
        onSaveCurrent={() => {
          const saved = store.getState().saveExample(tab.id)
          if (saved) setSelected(saved.id)
        }}
      />
    </>
  )
}

/** The page of the active tab, built afresh for each tab as the request editor is. */
function Root() {
  const tabId = useAppStore((s) => s.activeTabId)
  return <Page key={tabId} />
}

createRoot(document.getElementById('root')!).render(
  <AppContext.Provider value={{ store, runAction: () => {} }}>
    <Root />
  </AppContext.Provider>,
)
