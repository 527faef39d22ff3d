// One response (or saved example): the status line with its actions, the find bar, and the
// sub-tabs Body, Headers, Cookies, Timeline and Tests.
import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import type { HttpResponse } from '../../api/wire'
import { formatSize, statusClass } from '../../model/format'
import { errorText } from '../../model/errors'
import { modKeyLabel } from '../../model/platform'
import type { BodyMode } from '../../model/records'
import { useAppStore } from '../app-context'
import { shareCopiedText, shareExchange, type ShareSecretsReader } from '../../share/share-exchange'
import { EmptyState, Icon, SubTabs, type SubTabItem } from '../kit'
import { bodyKind, copiedBodyText, initialViewMode, isEmptyBody, offersPreview, statusLineTexts, tooLargeToPreview, tooLargeToPreviewNote, type ViewMode } from '../../response/body'
import { BodyPreview } from './BodyPreview'
import { findCountText, findPattern, type FindMatch, type FindOptions } from '../../response/find'
import { FindBar } from './FindBar'
import { LineWindow } from './LineWindow'
import { Marked } from './Marked'
import { ProxyPasswordNotice } from './ProxyPasswordNotice'
import { ResponseTimeline } from './ResponseTimeline'
import { TestResults } from './TestResults'
import { cutPieces, joinPieces, nextStream } from '../../response/text-chunks'
import { showsInLineWindow } from '../../response/text-lines'
import { useBodyMatches } from './use-body-matches'
import { arrivingText, usePrettyText, type PrettyText } from './use-pretty-text'
import {
  bodyFileName,
  hasScriptOutput,
  initialSubTab,
  lossyText,
  previewSource,
  responseCookies,
  testCounts,
  type ScriptsView,
} from '../../response/viewer-texts'

const BodyEditor = lazy(() => import('./BodyEditor'))

/** What the share document names as the request. */
export interface SentRequestView {
  method: string
  url: string
  body: string | null
  bodyMode: BodyMode | ''
  /** The example's name; null for a live response. */
  name: string | null
}

export type { ShareSecretsReader }

/** Properties of `ResponseViewer`. */
export interface ResponseViewerProps {
  response: HttpResponse
  scripts?: ScriptsView | null
  /** "Save as example"; the button is shown only with it. */
  onSaveExample?: (() => void) | null
  isExample?: boolean
  /** Shown above the sub-tabs. */
  banner?: ReactNode
  sent?: SentRequestView | null
  /** The secrets of the request, read when the exchange is shared. */
  secrets?: ShareSecretsReader | null
  /** The body is still on its way: `response.bodyText` is its start, and the whole body this
   * many bytes. Its first lines are shown; what needs the whole body waits for it. */
  arrivingSize?: number | null
}

type SubTab = 'body' | 'headers' | 'cookies' | 'timeline' | 'tests'

const noFind: FindOptions = { query: '', caseSensitive: false, wholeWord: false, regex: false }
const noMatches: readonly FindMatch[] = []
const isFindKey = (e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean }) =>
  (e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 'f'

/** One response with its status line, find bar and sub-tabs. Build it afresh (by key) for
 * each send or example: its tab, view mode, filter and find state belong to one response. */
export function ResponseViewer({
  response,
  scripts = null,
  onSaveExample = null,
  isExample = false,
  banner,
  sent = null,
  secrets = null,
  arrivingSize = null,
}: ResponseViewerProps) {
  const notify = useAppStore((s) => s.notify)
  const saveResponseBody = useAppStore((s) => s.saveResponseBody)
  const previewHtml = useAppStore((s) => s.settings.previewHtml)
  const prettyPrint = useAppStore((s) => s.settings.prettyPrint)
  const indent = useAppStore((s) => s.settings.indent)
  const maskSecrets = useAppStore((s) => s.settings.exportMaskSecrets)

  const kind = useMemo(() => bodyKind(response), [response])
  const canPreview = offersPreview(kind, response.contentType)
  // A body too long to preview shows its text in the preview's place, and says so.
  const previewTooLarge = canPreview && response.bodyBase64 === null && tooLargeToPreview(response.bodyText, arrivingSize)
  const [subTab, setSubTab] = useState<SubTab>(() => initialSubTab(scripts))
  // Shown while its body arrived, the viewer learns the scripts' results at the end: it then
  // opens on them as it would have, unless a sub-tab was chosen meanwhile.
  const chosenTab = useRef(false)
  useEffect(() => {
    if (!chosenTab.current) setSubTab(initialSubTab(scripts))
  }, [scripts])
  const arriving = arrivingSize !== null
  const [mode, setMode] = useState<ViewMode>(() => initialViewMode(kind, { previewHtml, prettyPrint }, previewTooLarge))
  const [filter, setFilter] = useState('')
  const [findOpen, setFindOpen] = useState(false)
  const [openCount, setOpenCount] = useState(0)
  const [options, setOptions] = useState<FindOptions>(noFind)
  const [current, setCurrent] = useState(0)
  const [domCount, setDomCount] = useState(0)
  const pane = useRef<HTMLDivElement>(null)

  const raw = response.bodyText
  // Nothing to show, switch between views of, or copy.
  const empty = isEmptyBody(response)
  // A preview shows the whole body only.
  const source = useMemo(() => (arriving || !canPreview || previewTooLarge ? null : previewSource(kind, response)), [arriving, canPreview, previewTooLarge, kind, response])
  const showsPreview = subTab === 'body' && !empty && mode === 'preview' && source !== null
  const textView = subTab === 'body' && !empty && !showsPreview && raw !== null
  // The text shown: a preview too large to make shows the pretty text.
  const textMode = mode === 'preview' && previewTooLarge ? 'pretty' : mode
  const pretty = usePrettyText(kind, raw ?? '', filter, indent, raw !== null && textMode === 'pretty', arrivingSize)
  const rawText = useMemo<PrettyText | null>(
    () => {
      if (textMode !== 'raw') return null
      const text = raw ?? ''
      if (arrivingSize !== null) return arrivingText(kind, text, arrivingSize, '', indent, false)
      return { pieces: cutPieces(text), done: true, whole: true, length: text.length, stream: nextStream(), documentLength: text.length, text }
    },
    [textMode, raw, arrivingSize, kind, indent],
  )
  const shown = rawText ?? pretty

  const found = useMemo(() => (findOpen ? findPattern(options) : null), [findOpen, options])
  const pattern = found && 'pattern' in found ? found.pattern : null
  const patternError = found && 'error' in found ? found.error : null
  // The shown text is searched once it is finished.
  const { matches: bodyMatches, searching } = useBodyMatches(textView && pattern && shown.done ? shown : null, pattern)
  const count = textView ? bodyMatches.length : domCount
  const windowed = useMemo(() => showsInLineWindow(shown.length, shown.documentLength), [shown])
  const language = textMode === 'pretty' && (kind === 'json' || kind === 'html' || kind === 'xml') ? kind : 'text'

  // The current match starts again at the first whenever what is searched changes.
  useEffect(() => setCurrent(0), [options, subTab, mode])

  // Outside the body's text the marks are counted in the pane, and the current one is marked.
  useLayoutEffect(() => {
    if (textView || !pane.current) return
    const marks = [...pane.current.querySelectorAll('mark.search-hit')]
    setDomCount(marks.length)
    marks.forEach((m, i) => m.classList.toggle('current', i === current))
    marks[current]?.scrollIntoView({ block: 'nearest' })
  })

  const openFind = useCallback(() => {
    setFindOpen(true)
    setOpenCount((n) => n + 1)
    if (options.query !== '' && mode === 'preview' && raw !== null) setMode('pretty')
  }, [options.query, mode, raw])

  useEffect(() => {
    const onFind = () => openFind()
    window.addEventListener('zembra-find', onFind)
    return () => window.removeEventListener('zembra-find', onFind)
  }, [openFind])

  const step = (by: number) => count > 0 && setCurrent((c) => (c + by + count) % count)

  const copyBody = async () => {
    try {
      await navigator.clipboard.writeText(copiedBodyText(textMode, joinPieces(pretty.pieces), raw ?? ''))
      notify('Copied response body')
    } catch (e) {
      notify(`Could not copy: ${errorText(e)}`, 'error')
    }
  }

  // Nothing is read for a share before its click (a jar that cannot be read says so once, at
  // the click); the clipboard write starts inside the click.
  const exportFormatted = () => {
    const input = {
      method: sent?.method ?? '',
      url: sent?.url || response.url,
      requestHeaders: response.requestHeaders,
      requestBody: sent?.body ?? null,
      requestBodyMode: sent?.bodyMode ?? '',
      response,
      scripts: scripts ? { tests: [...scripts.tests], preError: scripts.preError, postError: scripts.postError } : null,
      timed: !isExample,
      name: sent?.name ?? null,
    }
    shareExchange(input, { maskSecrets, indent }, secrets ?? null, errorText).then(
      (copied) => notify(shareCopiedText(copied, isExample)),
      (e) => notify(`Could not copy: ${errorText(e)}`, 'error'),
    )
  }

  const saveBody = () => void saveResponseBody(response, bodyFileName(kind, response.contentType))

  const line = statusLineTexts(response, isExample)
  const cookies = useMemo(() => responseCookies(response.headers), [response.headers])
  const counts = scripts ? testCounts(scripts.tests) : null
  const items: SubTabItem[] = [
    { id: 'body', label: 'Body' },
    { id: 'headers', label: 'Headers', badge: response.headers.length },
    { id: 'cookies', label: 'Cookies', badge: cookies.length },
  ]
  if (!isExample) items.push({ id: 'timeline', label: 'Timeline' })
  if (hasScriptOutput(scripts))
    items.push({
      id: 'tests',
      label: <span className={counts && counts.failed > 0 ? 'fail' : undefined}>Tests</span>,
      badge: counts && counts.total > 0 ? `${counts.passed}/${counts.total}` : undefined,
    })

  const modes: Array<[ViewMode, string]> = [
    ['pretty', 'Pretty'],
    ['raw', 'Raw'],
  ]
  if (canPreview) modes.push(['preview', 'Preview'])
  const modeSwitch =
    subTab === 'body' && raw !== null && !empty ? (
      <div className="seg" role="group" aria-label="View">
        {modes.map(([id, label]) => (
          <button key={id} type="button" className={mode === id ? 'active' : undefined} aria-pressed={mode === id} onClick={() => setMode(id)}>
            {label}
          </button>
        ))}
      </div>
    ) : undefined

  const mark = (text: string) => <Marked text={text} pattern={pattern} />

  let body: ReactNode
  if (empty) body = <EmptyState title="No body in this response" />
  else if (showsPreview) body = <BodyPreview source={source} />
  else if (raw === null) {
    const base64 = response.bodyBase64 ?? ''
    body = (
      <EmptyState title="Binary response">
        <p>
          {formatSize(response.size)} of {response.contentType || 'unknown type'}.{' '}
          <button type="button" className="link" onClick={saveBody}>
            Save to file
          </button>
        </p>
        {base64.length < 200000 ? (
          <details className="lossy-text">
            <summary>Show as text (lossy)</summary>
            <pre>{lossyText(base64)}</pre>
          </details>
        ) : null}
      </EmptyState>
    )
  } else {
    const notes = [previewTooLarge ? tooLargeToPreviewNote(response.size) : null, shown.note ?? null].filter((n) => n !== null)
    body = (
      <>
        {notes.map((note) => (
          <div key={note} className="banner body-note">
            {note}
          </div>
        ))}
        <div className="response-editor" aria-busy={arriving || (!pretty.done && textMode === 'pretty')}>
          {windowed ? (
            <LineWindow pieces={shown.pieces} length={shown.length} matches={findOpen ? bodyMatches : noMatches} current={findOpen ? current : -1} language={language} />
          ) : (
            <Suspense fallback={<div className="code-editor" />}>
              <BodyEditor
                pieces={shown.pieces}
                stream={shown.stream}
                complete={shown.done}
                length={shown.length}
                language={language}
                matches={findOpen ? bodyMatches : noMatches}
                current={findOpen ? current : -1}
              />
            </Suspense>
          )}
        </div>
        {kind === 'json' && textMode === 'pretty' ? (
          <div className="json-filter">
            <Icon name="filter" size={14} />
            <input
              value={filter}
              onChange={(e) => setFilter(e.target.value)}
              placeholder="Filter with JSONPath, e.g. $.items[*].name  or  $..id"
              spellCheck={false}
              aria-label="JSONPath filter"
            />
            {filter !== '' ? (
              <button type="button" className="icon-btn" title="Clear filter" onClick={() => setFilter('')}>
                <Icon name="x" size={14} />
              </button>
            ) : null}
          </div>
        ) : null}
      </>
    )
  }

  let tab: ReactNode
  if (subTab === 'headers')
    tab = (
      <table className="kv-table response-headers">
        <tbody>
          {response.headers.map(([name, value], i) => (
            <tr key={i}>
              <td className="kv-name">{mark(name)}</td>
              <td className="kv-value">{mark(value)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    )
  else if (subTab === 'cookies')
    tab =
      cookies.length === 0 ? (
        <EmptyState title="No cookies set by this response" />
      ) : (
        <table className="kv-table response-cookies">
          <thead>
            <tr>
              {['Name', 'Value', 'Domain', 'Path', 'Expires', 'Flags'].map((h) => (
                <th key={h}>{h}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {cookies.map((c, i) => (
              <tr key={i}>
                {[c.name, c.value, c.domain, c.path, c.expires, c.flags].map((text, j) => (
                  <td key={j}>{mark(text)}</td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      )
  else if (subTab === 'timeline') tab = <ResponseTimeline response={response} pattern={pattern} />
  else if (subTab === 'tests' && scripts) tab = <TestResults scripts={scripts} />
  else
    tab = (
      <div className="response-body">
        {/* A saved example's answer says nothing of the proxy as it is set now. */}
        {isExample ? null : <ProxyPasswordNotice failed={false} status={response.status} viaProxy={response.viaProxy ?? null} />}
        {response.truncated ? (
          <div className="banner warn">
            Body truncated at {formatSize(response.size)} (limit set in Settings → Response). Save to file is also truncated.
          </div>
        ) : null}
        {body}
      </div>
    )

  return (
    <div
      className="response"
      onKeyDownCapture={(e) => {
        // Taken before the code editor sees it, so its own search does not open.
        if (!isFindKey(e)) return
        e.preventDefault()
        e.stopPropagation()
        openFind()
      }}
    >
      <div className="status-bar response-status">
        <span className={`status-pill ${statusClass(response.status)}`}>{line.status}</span>
        {line.time ? (
          <span className="metric" title={line.time.title}>
            {line.time.text}
          </span>
        ) : null}
        <span className="metric" title={line.size.title}>
          {line.size.text}
        </span>
        {line.redirects ? <span className="metric">{line.redirects}</span> : null}
        <span className="spacer" />
        <button
          type="button"
          className={findOpen ? 'icon-btn active' : 'icon-btn'}
          title={`Find in response (${modKeyLabel()}F)`}
          aria-pressed={findOpen}
          onClick={() => (findOpen ? setFindOpen(false) : openFind())}
        >
          <Icon name="search" />
        </button>
        {/* It copies the text shown: while a filter's text is on its way, the whole one before
            it. So it stays enabled through each key typed into the filter, and the status line
            is not drawn again for each. */}
        <button type="button" className="btn small" disabled={empty || raw === null || arriving || (textMode === 'pretty' && !pretty.whole)} onClick={() => void copyBody()}>
          <Icon name="copy" size={14} /> Copy body
        </button>
        <button
          type="button"
          className="icon-btn"
          title="Export formatted: copy the request and response for pasting into Teams or another chat"
          disabled={arriving}
          onClick={exportFormatted}
        >
          <Icon name="share" />
        </button>
        <button type="button" className="icon-btn" title="Save body to file" disabled={arriving} onClick={saveBody}>
          <Icon name="download" />
        </button>
        {onSaveExample ? (
          <button type="button" className="btn small" disabled={arriving} onClick={onSaveExample}>
            <Icon name="save" size={14} /> Save as example
          </button>
        ) : null}
      </div>
      {findOpen ? (
        <FindBar
          options={options}
          onOptions={setOptions}
          countText={findCountText(options.query, count, current)}
          count={count}
          error={patternError}
          onNext={() => step(1)}
          onPrevious={() => step(-1)}
          onClose={() => setFindOpen(false)}
          openCount={openCount}
          searching={textView && searching}
        />
      ) : null}
      {banner}
      <SubTabs
        value={subTab}
        onChange={(id) => {
          chosenTab.current = true
          setSubTab(id as SubTab)
        }}
        items={items}
        right={modeSwitch}
      />
      <div className="response-tab" ref={pane}>
        {tab}
      </div>
    </div>
  )
}
