// A test page for the GraphQL pane and the scripts editor: the window's store over the native
// commands of the test bridge (without the script sandbox, which nothing here runs), its active
// tab's body in the GraphQL pane (loaded by import(), as the request editor loads it) and its
// scripts in the scripts editor. The browser test drives the store through `__zembraStore`.
import { lazy, Suspense, useEffect } from 'react'
import { createRoot } from 'react-dom/client'
import type { Body, Scripts } from '../../../ui/model/records'
import { AppContext, useAppStore } from '../../../ui/views/app-context'
import type { VariableContext } from '../../../ui/views/editor'
import { ScriptsEditor } from '../../../ui/views/scripts-editor/ScriptsEditor'
import { api } from '../../../ui/api'
import { createAppStore } from '../../../ui/store/store'
import '../../../ui/styles/index.css'

const appStore = createAppStore(api)
Object.assign(globalThis, { __zembraStore: appStore })

const GraphqlPane = lazy(() => import('../../../ui/views/graphql/GraphqlPane'))

const varContext: VariableContext = { vars: new Map([['userId', '1']]), secrets: new Set() }

function Page() {
  const loaded = useAppStore((s) => s.loaded)
  const tab = useAppStore((s) => s.tabs.find((t) => t.id === s.activeTabId) ?? null)
  useEffect(() => {
    void appStore.getState().init()
  }, [])
  if (!loaded || !tab) return <div className="loading">Loading…</div>
  const update = (fn: (body: Body) => Body) => appStore.getState().updateDraft(tab.id, (d) => ({ ...d, body: fn(d.body) }))
  const setScripts = (scripts: Scripts) => appStore.getState().updateDraft(tab.id, (d) => ({ ...d, scripts }))
  return (
    <div style={{ display: 'flex', flexDirection: 'column', height: '100vh' }}>
      <div id="gql" style={{ display: 'flex', height: 420 }}>
        <Suspense fallback={<div>Loading the pane…</div>}>
          <GraphqlPane key={tab.id} tab={tab} body={tab.draft.body} varContext={varContext} onChange={(body) => update(() => body)} />
        </Suspense>
      </div>
      <div id="scripts" style={{ display: 'flex', height: 300 }}>
        <ScriptsEditor key={tab.id} scripts={tab.draft.scripts} owner="request" onChange={setScripts} />
      </div>
    </div>
  )
}

createRoot(document.getElementById('root')!).render(
  <AppContext.Provider value={{ store: appStore, runAction: () => {} }}>
    <Page />
  </AppContext.Provider>,
)
