// The response side of a request tab: nothing yet, the send in flight, its failure, or the
// response (or a saved example) in a `ResponseViewer`.
import { lazy, Suspense, useEffect, useMemo, useState, type ReactNode } from 'react'
import { formatDuration } from '../../model/format'
import { modKeyLabel } from '../../model/platform'
import type { Example } from '../../model/records'
import { shareSecretsOf } from '../../send/request-secrets'
import type { ResponseState } from '../../store/state'
import { useAppStore, useAppStoreApi } from '../app-context'
import { EmptyState } from '../kit'
import type { ResponseViewerProps, ShareSecretsReader } from './ResponseViewer'
import { ProxyPasswordNotice } from './ProxyPasswordNotice'
import { TestResults } from './TestResults'
import { errorView, exampleAsResponse, hasScriptOutput } from '../../response/viewer-texts'

// The viewer's code loads with the first response shown, not with the window; a send in flight
// starts loading it. Once loaded it is drawn directly: a suspended first draw would be revealed
// only after React's pause for fallbacks (some 300 ms), though the code is there.
let loadedViewer: ((props: ResponseViewerProps) => ReactNode) | null = null
const loadViewer = () =>
  import('./ResponseViewer').then((m) => {
    loadedViewer = m.ResponseViewer
    return m
  })
const LazyViewer = lazy(() => loadViewer().then((m) => ({ default: m.ResponseViewer })))

function ResponseViewer(props: ResponseViewerProps) {
  const Loaded = loadedViewer
  if (Loaded) return <Loaded {...props} />
  return (
    <Suspense fallback={<div className="response" />}>
      <LazyViewer {...props} />
    </Suspense>
  )
}

/** Properties of `ResponsePane`. */
export interface ResponsePaneProps {
  tabId: string
  /** The tab's response state; null or undefined before the first send. */
  state: ResponseState | null | undefined
  /** The example chosen in the Examples tab, shown instead of the live response. */
  example: Example | null
  onCloseExample?: () => void
  /** Saves the shown live response as an example; none hides the action. */
  onSaveExample?: (() => void) | null
}

function Sending({ state, onCancel }: { state: ResponseState; onCancel: () => void }) {
  const [now, setNow] = useState(() => Date.now())
  useEffect(() => void loadViewer(), [])
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 100)
    return () => clearInterval(timer)
  }, [])
  return (
    <div className="sending" aria-live="polite">
      <span className="spinner" />
      <div className="sending-label">Sending… {formatDuration(Math.max(0, now - state.startedAt))}</div>
      <div className="sending-url">
        {state.method} {state.url}
      </div>
      <button type="button" className="btn" onClick={onCancel}>
        Cancel
      </button>
    </div>
  )
}

function Failed({ state }: { state: ResponseState }) {
  const openModal = useAppStore((s) => s.openModal)
  const view = errorView(state)
  return (
    <div className="response-failed">
      <div className="response-error" role="alert">
        <div className="error-title">{view.title}</div>
        {view.text !== null ? <div className="error-msg">{view.text}</div> : null}
        <div className="sending-url">
          {state.method} {state.url}
        </div>
        {view.certificateHint ? (
          <p>
            For self-signed certificates, turn off certificate verification in{' '}
            <button type="button" className="link" onClick={() => openModal({ kind: 'settings', section: 'requests' })}>
              Settings
            </button>
            .
          </p>
        ) : null}
        {view.networkHint ? <p>Check the URL, your network, and the proxy settings.</p> : null}
        {/* A send that went out and failed may have been the proxy's refusal. */}
        {state.stoppedBy || state.errorKind === 'cancelled' || state.errorKind === 'skipped' ? null : <ProxyPasswordNotice failed status={state.proxyStatus ?? null} viaProxy={state.viaProxy ?? null} />}
      </div>
      {hasScriptOutput(state.scripts) ? (
        <div className="error-scripts">
          <TestResults scripts={state.scripts} />
        </div>
      ) : null}
    </div>
  )
}

/** The secrets of the tab's request as the store holds it now, with the jar's cookies for the
 * exchange's URLs when asked; read when a share is made. A jar that cannot be read rejects
 * with its reason and shows nothing: the share says it once. */
function useTabSecrets(tabId: string): ShareSecretsReader {
  const store = useAppStoreApi()
  return (urls, withJar) => {
    const s = store.getState()
    const placed = s.tabs.find((t) => t.id === tabId) ?? null
    if (!withJar) return shareSecretsOf(placed, s.workspace, [], urls)
    return s.readCookieJar().then((jar) => shareSecretsOf(placed, s.workspace, jar, urls))
  }
}

function ExampleView({ example, live, onClose, secrets }: { example: Example; live: boolean; onClose?: () => void; secrets: ShareSecretsReader }) {
  const response = useMemo(() => exampleAsResponse(example), [example])
  const banner = (
    <div className="banner example-banner">
      Example: {example.name} · saved {new Date(example.savedAt).toLocaleString()}{' '}
      <button type="button" className="link" onClick={onClose}>
        {live ? 'Back to the live response' : 'Close example'}
      </button>
    </div>
  )
  return (
    <ResponseViewer
      response={response}
      isExample
      banner={banner}
      secrets={secrets}
      sent={{ method: example.request?.method ?? '', url: example.request?.url ?? '', body: example.request?.body ?? null, bodyMode: '', name: example.name }}
    />
  )
}

/** The response pane of one tab. */
export function ResponsePane({ tabId, state, example, onCloseExample, onSaveExample = null }: ResponsePaneProps) {
  const cancel = useAppStore((s) => s.cancel)
  const secrets = useTabSecrets(tabId)
  // Built afresh for each example and each send, so nothing of the last one stays.
  if (example) return <ExampleView key={example.id} example={example} live={!!state} onClose={onCloseExample} secrets={secrets} />
  if (!state) {
    const mod = modKeyLabel()
    const hints: Array<[string, string]> = [
      [`${mod}Enter`, ' Send request'],
      [`${mod}S`, ' Save request'],
      [`${mod}N`, ' New request'],
      [`${mod}E`, ' Environments'],
    ]
    return (
      <EmptyState title="No response yet">
        <ul className="key-hints">
          {hints.map(([key, text]) => (
            <li key={key}>
              <kbd>{key}</kbd>
              {text}
            </li>
          ))}
        </ul>
        <p className="hint">Paste a cURL command into the URL bar to import it</p>
      </EmptyState>
    )
  }
  // A long body's start shows while its rest is on its way; the same viewer then takes the whole.
  const arriving = state.status === 'sending' ? state.arriving : undefined
  if (state.status === 'sending' && !arriving) return <Sending state={state} onCancel={() => cancel(tabId)} />
  const response = arriving?.response ?? state.response
  if (state.status === 'error' || !response) return <Failed state={state} />
  return (
    <ResponseViewer
      key={state.sendId}
      response={response}
      arrivingSize={arriving?.bodySize ?? null}
      scripts={state.scripts}
      onSaveExample={onSaveExample}
      secrets={secrets}
      sent={{ method: state.method, url: state.url, body: state.requestBody ?? null, bodyMode: state.requestBodyMode ?? '', name: null }}
    />
  )
}
