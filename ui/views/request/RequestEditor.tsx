// The editor of an open HTTP tab: the URL bar and the request's sub-tabs beside (or above) the
// response, with a divider between them that the user drags.
import { lazy, memo, Suspense, useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react'
import { errorText } from '../../model/errors'
import { methodClass } from '../../model/format'
import { modKeyLabel } from '../../model/platform'
import type { Body, Example, KeyValRow, Request, Tab } from '../../model/records'
import { ancestorsOf, effectiveAuth, prepareRequest } from '../../send/prepare'
import { useAppStore, useAppStoreApi } from '../app-context'
import { UrlEditor } from '../editor'
import { Icon, SubTabs, TitledButton } from '../kit'
import { ResponsePane } from '../response/ResponsePane'
import { AuthEditor } from './AuthEditor'
import type { InheritedAuth } from './auth-model'
import { BodyEditor } from './BodyEditor'
import { KeyValueEditor } from './KeyValueEditor'
import { automaticHeaders, clampSplitRatio, initialSubTab, methodOptions, ratioAt, subTabBadges, subTabsShowSame, withParams, withUrl, type AutoHeader } from './request-model'
import { sendButtonNotices, useSendPress, type SendLook } from './send-press'
import { useVariableContext } from './variable-context'

// A key typed into one field replaces the tab, and with it every prop that holds the tab. The
// parts below are drawn again only when what they show changed: the URL bar on a key in the
// body does nothing, nor does the body editor or the response on a key in the URL.
const ResponsePaneOnce = memo(ResponsePane)
const KeyValueEditorOnce = memo(KeyValueEditor) as typeof KeyValueEditor
// The body editor takes the tab only for the GraphQL mode; in the others it only tells that a tab
// is there (it always is here), so a new tab object draws it again only in that mode.
const BodyEditorOnce = memo(
  BodyEditor,
  (a, b) => a.body === b.body && a.onChange === b.onChange && a.varContext === b.varContext && !!a.tab === !!b.tab && (b.body.mode !== 'graphql' || a.tab === b.tab),
)
const SubTabsOnce = memo(SubTabs)

// The scripts editor and the examples panel load when their sub-tab is first opened.
const ScriptsEditor = lazy(() => import('../scripts-editor/ScriptsEditor').then((m) => ({ default: m.ScriptsEditor })))
const ExamplesPanel = lazy(() => import('../examples/ExamplesPanel').then((m) => ({ default: m.ExamplesPanel })))

/** Properties of `RequestEditor`. */
export interface RequestEditorProps {
  tab: Tab
}

/** The request pane and the response pane of one tab. Mounted afresh for each tab. */
export function RequestEditor({ tab }: RequestEditorProps) {
  const layout = useAppStore((s) => s.settings.layout)
  const savedRatio = useAppStore((s) => s.settings.splitRatio)
  const updateSettings = useAppStore((s) => s.updateSettings)
  const updateDraft = useAppStore((s) => s.updateDraft)
  const saveExample = useAppStore((s) => s.saveExample)
  const notify = useAppStore((s) => s.notify)
  const response = useAppStore((s) => s.responses[tab.id])
  const [ratio, setRatio] = useState(() => clampSplitRatio(savedRatio))
  const [exampleId, setExampleId] = useState<string | null>(null)
  const [subTab, setSubTab] = useState(() => initialSubTab(tab.draft))
  const splitRef = useRef<HTMLDivElement>(null)

  // A new send shows the live response again.
  const sendId = response?.sendId
  useEffect(() => setExampleId(null), [sendId])

  const startDrag = (e: ReactMouseEvent) => {
    e.preventDefault()
    const box = splitRef.current?.getBoundingClientRect()
    if (!box) return
    let latest = ratio
    let moved = false
    // The classes come with the first move: they take pointer events from the page, which
    // would otherwise keep the second click of a double-click from reaching the divider.
    const classes = ['dragging', layout === 'vertical' ? 'dragging-v' : 'dragging-h']
    const move = (ev: MouseEvent) => {
      if (!moved) document.body.classList.add(...classes)
      moved = true
      latest = ratioAt({ x: ev.clientX, y: ev.clientY }, box, layout)
      setRatio(latest)
    }
    const up = () => {
      window.removeEventListener('mousemove', move)
      window.removeEventListener('mouseup', up)
      if (!moved) return
      document.body.classList.remove(...classes)
      updateSettings({ splitRatio: latest })
    }
    window.addEventListener('mousemove', move)
    window.addEventListener('mouseup', up)
  }

  const examples = tab.draft.examples ?? []
  const example = exampleId ? (examples.find((x) => x.id === exampleId) ?? null) : null
  const { id: tabId, requestId } = tab
  const saveFromResponse = useCallback(() => {
    const saved = saveExample(tabId)
    if (saved) notify(`Saved example “${saved.name}”${requestId === null ? '. Save the request to keep it' : ''}`)
  }, [saveExample, notify, tabId, requestId])
  const closeExample = useCallback(() => setExampleId(null), [])
  const saveCurrent = useCallback(() => {
    const saved = saveExample(tabId)
    if (saved) setExampleId(saved.id)
  }, [saveExample, tabId])
  const examplesChange = useCallback((list: Example[]) => updateDraft(tabId, (d) => ({ ...d, examples: list })), [updateDraft, tabId])

  return (
    <div className="request-editor" data-tab-id={tab.id}>
      <div ref={splitRef} className={`split ${layout === 'vertical' ? 'vertical' : 'horizontal'}`}>
        <section className="pane request-pane" style={{ flex: `0 0 ${ratio * 100}%` }} aria-label="Request">
          <UrlBar
            tabId={tab.id}
            method={tab.draft.method}
            url={tab.draft.url}
            dirty={tab.dirty}
            collectionId={tab.collectionId}
            sendingId={response?.status === 'sending' ? response.sendId : null}
          />
          <RequestTabsOnce
            tab={tab}
            active={subTab}
            onActive={setSubTab}
            exampleId={exampleId}
            onSelectExample={setExampleId}
            canSave={response?.status === 'done'}
            onSaveCurrent={saveCurrent}
            onExamplesChange={examplesChange}
          />
        </section>
        <div
          className="divider"
          role="separator"
          aria-orientation={layout === 'vertical' ? 'horizontal' : 'vertical'}
          onMouseDown={startDrag}
          onDoubleClick={() => {
            setRatio(0.5)
            updateSettings({ splitRatio: 0.5 })
          }}
        />
        <section className="pane response-pane" style={{ flex: '1 1 0' }} aria-label="Response">
          <ResponsePaneOnce tabId={tab.id} state={response} example={example} onCloseExample={closeExample} onSaveExample={saveFromResponse} />
        </section>
      </div>
    </div>
  )
}

interface UrlBarProps {
  tabId: string
  method: string
  url: string
  dirty: boolean
  collectionId: string | null
  /** The id of the tab's running send; null while none runs. */
  sendingId: string | null
}

/** The method, the URL, Send or Cancel, Save and the code button. */
const UrlBar = memo(function UrlBar({ tabId, method, url, dirty, collectionId, sendingId }: UrlBarProps) {
  const updateDraft = useAppStore((s) => s.updateDraft)
  const replaceDraft = useAppStore((s) => s.replaceDraft)
  const send = useAppStore((s) => s.send)
  const cancel = useAppStore((s) => s.cancel)
  const saveTab = useAppStore((s) => s.saveTab)
  const openModal = useAppStore((s) => s.openModal)
  const notify = useAppStore((s) => s.notify)
  const takesFocus = useAppStore((s) => s.urlFocusTabId === tabId)
  const urlFocused = useAppStore((s) => s.urlFocused)
  const varContext = useVariableContext(collectionId)
  const store = useAppStoreApi()
  const mod = modKeyLabel()
  const sending = sendingId !== null
  const look = useMemo<SendLook>(() => (sendingId !== null ? { kind: 'cancel', sendId: sendingId } : { kind: 'send' }), [sendingId])
  // The button does what it showed when it was pressed, and says so when that can no longer be
  // done: the send it showed Cancel for has ended meanwhile, or another send has started.
  const press = useSendPress(look, (wanted) => {
    const now = store.getState().responses[tabId]
    const running = now?.status === 'sending' ? now.sendId : null
    if (wanted.kind === 'cancel') {
      if (running === wanted.sendId) cancel(tabId)
      else notify(sendButtonNotices.nothingToCancel)
    } else if (running !== null) notify(sendButtonNotices.alreadySending)
    else void send(tabId)
  })

  const onCurl = async (text: string) => {
    try {
      const { parseCurl, warningsOfCurlImport } = await import('../../interchange/har-curl')
      const request = parseCurl(text)
      replaceDraft(tabId, request)
      notify('Imported cURL command')
      // What curl would send that the request cannot hold, as the Import dialog lists it; shown
      // as long as an error, since the request now differs from the command.
      for (const warning of warningsOfCurlImport(request)) notify(`Warning: ${warning}`, 'error')
    } catch (e) {
      notify(errorText(e), 'error')
    }
  }

  return (
    <div className="url-bar">
      <select
        className={`method ${methodClass(method)}`}
        aria-label="Method"
        value={method}
        onChange={(e) => updateDraft(tabId, (d) => ({ ...d, method: e.target.value }))}
      >
        {methodOptions(method).map((m) => (
          <option key={m} value={m}>
            {m}
          </option>
        ))}
      </select>
      <div className="url-input">
        <UrlEditor
          value={url}
          onChange={(next) => updateDraft(tabId, (d) => withUrl(d, next))}
          onSubmit={() => void send(tabId)}
          onCurl={(text) => void onCurl(text)}
          varContext={varContext}
          autoFocus={takesFocus}
          onFocused={() => urlFocused(tabId)}
        />
      </div>
      <TitledButton
        className={sending ? 'btn danger send' : 'btn primary send'}
        title={sending ? 'Cancel request' : `Send (${mod}Enter)`}
        onMouseDown={press.onMouseDown}
        onMouseUp={press.onMouseUp}
        onClick={press.onClick}
      >
        <Icon name={sending ? 'stop' : 'send'} size={14} /> {sending ? 'Cancel' : 'Send'}
      </TitledButton>
      <button type="button" className={dirty ? 'btn save' : 'btn subtle save'} title={`Save (${mod}S)`} onClick={() => saveTab(tabId)}>
        <Icon name="save" size={14} /> Save
      </button>
      <button type="button" className="icon-btn" title="Generate code" aria-label="Generate code" onClick={() => openModal({ kind: 'codegen', tabId: tabId })}>
        <Icon name="code" />
      </button>
    </div>
  )
})

interface RequestTabsProps {
  tab: Tab
  /** The shown sub-tab. */
  active: string
  onActive: (id: string) => void
  exampleId: string | null
  onSelectExample: (id: string | null) => void
  canSave: boolean
  onSaveCurrent: () => void
  onExamplesChange: (examples: Example[]) => void
}

/** The sub-tabs of the request pane and the content of the chosen one. */
function RequestTabs({ tab, active, onActive, exampleId, onSelectExample, canSave, onSaveCurrent, onExamplesChange }: RequestTabsProps) {
  const updateDraft = useAppStore((s) => s.updateDraft)
  const varContext = useVariableContext(tab.collectionId)
  const draft = tab.draft
  const tabId = tab.id
  const edit = useCallback((fn: (d: Request) => Request) => updateDraft(tabId, fn), [updateDraft, tabId])
  // Stable handlers, so the tables and the body editor keep their props while another field is typed in.
  const onParams = useCallback((params: KeyValRow[]) => edit((d) => withParams(d, params)), [edit])
  const onHeaders = useCallback((headers: KeyValRow[]) => edit((d) => ({ ...d, headers })), [edit])
  const onBody = useCallback((body: Body) => edit((d) => ({ ...d, body })), [edit])
  const badges = subTabBadges(draft)
  // The same list while the labels and counts stay, so the row is not drawn again for a key.
  const items = useMemo(
    () => [
      { id: 'params', label: 'Params', badge: badges.params },
      { id: 'body', label: 'Body', badge: badges.body },
      { id: 'headers', label: 'Headers', badge: badges.headers },
      { id: 'auth', label: 'Auth', badge: badges.auth },
      { id: 'scripts', label: 'Scripts', badge: badges.scripts },
      { id: 'examples', label: 'Examples', badge: badges.examples },
      { id: 'docs', label: 'Docs' },
    ],
    [badges.params, badges.body, badges.headers, badges.auth, badges.scripts, badges.examples],
  )

  let content: ReactNode = null
  switch (active) {
    case 'params':
      content = (
        <KeyValueEditorOnce
          items={draft.params}
          onChange={onParams}
          keyPlaceholder="Parameter"
          emptyHint="Query parameters stay in sync with the URL."
        />
      )
      break
    case 'body':
      content = <BodyEditorOnce body={draft.body} onChange={onBody} varContext={varContext} tab={tab} />
      break
    case 'headers':
      content = (
        <>
          <KeyValueEditorOnce items={draft.headers} onChange={onHeaders} keyPlaceholder="Header" headerSuggestions />
          <AutomaticHeaders tab={tab} />
        </>
      )
      break
    case 'auth':
      content = <RequestAuth tab={tab} />
      break
    case 'scripts':
      content = (
        <Suspense fallback={null}>
          <ScriptsEditor scripts={draft.scripts} onChange={(scripts) => edit((d) => ({ ...d, scripts }))} owner="request" />
        </Suspense>
      )
      break
    case 'examples':
      content = (
        <Suspense fallback={null}>
          <ExamplesPanel
            examples={draft.examples ?? []}
            selected={exampleId}
            onSelect={onSelectExample}
            onChange={onExamplesChange}
            canSave={canSave}
            onSaveCurrent={onSaveCurrent}
          />
        </Suspense>
      )
      break
    case 'docs':
      content = (
        <div className="docs">
          <input className="docs-name" aria-label="Request name" placeholder="Request name" value={draft.name} onChange={(e) => edit((d) => ({ ...d, name: e.target.value }))} />
          <textarea
            aria-label="Description"
            placeholder="Notes about this request (Markdown welcome)"
            value={draft.description}
            onChange={(e) => edit((d) => ({ ...d, description: e.target.value }))}
          />
        </div>
      )
      break
  }

  return (
    <>
      <SubTabsOnce value={active} onChange={onActive} items={items} />
      <div className={`pane-body request-${active}`}>{content}</div>
    </>
  )
}

// A key in the URL draws the URL bar, not the sub-tabs below it.
const RequestTabsOnce = memo(RequestTabs, (a, b) => {
  const keys = Object.keys(b) as (keyof RequestTabsProps)[]
  if (keys.some((k) => k !== 'tab' && a[k] !== b[k])) return false
  return a.tab === b.tab || subTabsShowSame(a.tab, b.tab, b.active)
})

/** The Auth sub-tab: the draft's authentication, and what it would inherit. */
function RequestAuth({ tab }: { tab: Tab }) {
  const updateDraft = useAppStore((s) => s.updateDraft)
  const workspace = useAppStore((s) => s.workspace)
  const inheritedFrom = useMemo((): InheritedAuth => {
    const ancestors = ancestorsOf(workspace, tab.requestId, tab.collectionId)
    const found = effectiveAuth({ auth: { ...tab.draft.auth, type: 'inherit' } }, ancestors)
    return found.from === null ? { name: null, type: 'none' } : { name: found.from, type: found.auth.type }
  }, [workspace, tab.requestId, tab.collectionId, tab.draft.auth])
  return (
    <AuthEditor
      auth={tab.draft.auth}
      onChange={(auth) => updateDraft(tab.id, (d) => ({ ...d, auth }))}
      inheritedFrom={inheritedFrom}
      collectionId={tab.collectionId}
    />
  )
}

const sameAutoHeaders = (a: readonly AutoHeader[], b: readonly AutoHeader[]) =>
  a.length === b.length && a.every((h, i) => h.name === b[i].name && h.value === b[i].value)

/** How long edits must pause before the automatic headers are worked out again. */
const autoHeadersPauseMs = 150

/** The headers that preparing the draft adds, as "Added automatically"; none while the draft
 * does not prepare. */
function AutomaticHeaders({ tab }: { tab: Tab }) {
  const workspace = useAppStore((s) => s.workspace)
  const settings = useAppStore((s) => s.settings)
  const version = useAppStore((s) => s.appInfo?.version ?? null)
  const [list, setList] = useState<AutoHeader[]>([])
  const { draft, requestId, collectionId } = tab
  const shownOnce = useRef(false)

  useEffect(() => {
    let current = true
    const update = () =>
      void prepareRequest(draft, workspace, settings, requestId, collectionId, version).then(
        (prepared) => {
          if (!current) return
          if (!prepared.ok) return setList([])
          const { auth } = effectiveAuth(draft, ancestorsOf(workspace, requestId, collectionId))
          const next = automaticHeaders(prepared.request.headers, draft.headers, auth, prepared.request.vars)
          // The same headers keep the same list: a key in a header value does not draw it again.
          setList((shown) => (sameAutoHeaders(shown, next) ? shown : next))
        },
        () => current && setList([]),
      )
    // Shown at once, then again once edits pause: preparing the request for every key typed
    // into a header resolved its variables and walked the tree each time.
    const timer = shownOnce.current ? setTimeout(update, autoHeadersPauseMs) : undefined
    if (!shownOnce.current) update()
    shownOnce.current = true
    return () => {
      current = false
      clearTimeout(timer)
    }
  }, [draft, workspace, settings, requestId, collectionId, version])

  if (list.length === 0) return null
  return (
    <div className="auto-headers">
      <div className="section-label">Added automatically</div>
      {list.map((h, i) => (
        <div key={i} className="auto-header mono">
          <span title={h.name}>{h.name}</span>
          <span>{h.value}</span>
        </div>
      ))}
      <p className="hint">
        From auth, body type, parent folders, the collection, and default headers in Settings. Add a header with the same name to override one.
      </p>
    </div>
  )
}

