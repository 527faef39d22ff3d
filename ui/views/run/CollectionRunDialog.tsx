// The collection-run dialog: what to run and how on the left, the run's progress, summary and
// per-request results on the right. The run lives in its own store, so the dialog can close and
// open again while it goes on.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import { formatDuration, formatSize, methodClass, methodLabel, reindentJson, shortText } from '../../model/format'
import type { Container } from '../../model/records'
import { findNode, listContainers } from '../../model/tree'
import { dataRowAt, type RunData } from '../../run/data-file'
import { DataLoadCancelled, loadDataFile } from '../../run/data-file-load'
import { isFailedResult, runExportFileName, runExportJson, runnableRequests, runSummary, type Run, type RunResult } from '../../run/run'
import { useAppStore } from '../app-context'
import { EmptyState, Field, NumberInput, TitledButton, Toggle } from '../kit'
import { TestResults } from '../response/TestResults'
import { useRunServices } from './run-context'
import { blockHeights, blockRange, heightOf, resultBlockSize } from './result-window'
import { nextBoundary } from '../follow-throttled'
import { useThrottledRun } from './throttled-run'
import { useCancellableLoad } from '../use-cancellable-load'
import { useShownAfter } from '../use-shown-after'

type ResultFilter = 'all' | 'passed' | 'failed'

/** A data file being read: its name and the share of its rows found (null while it is read). */
/** A data file read quicker than this never shows its progress. */
const kShowLoadingAfterMs = 250

/** The file's name: the part after the last "/" or "\". */
const baseName = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1)

/** The data file hint: "{n} rows · " and the first four column names. */
function dataHint(rows: RunData): string {
  const columns = Object.keys(rows.length > 0 ? dataRowAt(rows, 0) : {})
  return `${rows.length} rows · ${columns.slice(0, 4).map((c) => shortText(c, 60)).join(', ')}${columns.length > 4 ? '…' : ''}`
}

function statusText(run: Run): string {
  if (run.status === 'running') return `Iteration ${run.iteration + 1} of ${run.iterations}`
  if (run.status === 'stopped') return 'Stopped'
  if (run.status === 'failed') return 'Stopped at a failure'
  return 'Finished'
}

/** Whether the result filter shows a result. */
function shownBy(filter: ResultFilter, r: RunResult): boolean {
  if (filter === 'failed') return isFailedResult(r)
  if (filter === 'passed') return r.state !== 'running' && !isFailedResult(r)
  return true
}

export function CollectionRunDialog({ targetId }: { targetId?: string }) {
  const services = useRunServices()
  const run = useThrottledRun(services.store)
  const { start, stop, clear } = services.store.getState()
  const workspace = useAppStore((s) => s.workspace)
  const notify = useAppStore((s) => s.notify)

  const containers = useMemo(() => listContainers(workspace.collections), [workspace.collections])
  const last = run?.options
  const initialTarget = targetId ?? last?.targetId ?? containers[0]?.container.id ?? ''
  const [target, setTarget] = useState(initialTarget)
  const found = target ? findNode(workspace.collections, target) : null
  const container = found && found.node.kind !== 'request' ? (found.node as Container) : null
  const requests = useMemo(() => (container ? runnableRequests(container) : []), [container])
  const [selected, setSelected] = useState<Set<string>>(() =>
    last && last.targetId === initialTarget ? new Set(last.requestIds) : new Set(requests.map((r) => r.id)),
  )
  const [iterations, setIterations] = useState(last?.iterations ?? 1)
  const [delayMs, setDelayMs] = useState(last?.delayMs ?? 0)
  const [persistVariables, setPersist] = useState(last?.persistVariables ?? true)
  const [stopOnFailure, setStopOnFailure] = useState(last?.stopOnFailure ?? false)
  const [keepResponses, setKeep] = useState(last?.keepResponses ?? true)
  const [data, setData] = useState<{ name: string; rows: RunData } | null>(last && last.data.length > 0 ? { name: last.dataName, rows: last.data } : null)
  const [filter, setFilter] = useState<ResultFilter>('all')
  const [open, setOpen] = useState<Record<number, boolean>>({})
  const [now, setNow] = useState(Date.now())
  const running = run?.status === 'running'

  // The total time counts up while the run goes on: the dialog draws it anew with every draw
  // of the run, and once a second at a whole second on the clock, where the run's own draws
  // fall too (`nextBoundary`), so that the tick adds no paint of its own.
  useEffect(() => {
    if (!running) return
    let timer: ReturnType<typeof setTimeout>
    const tick = () => {
      setNow(Date.now())
      timer = setTimeout(tick, nextBoundary(Date.now(), 1000))
    }
    timer = setTimeout(tick, nextBoundary(Date.now(), 1000))
    return () => clearTimeout(timer)
  }, [running])

  const changeTarget = (id: string) => {
    setTarget(id)
    const f = findNode(workspace.collections, id)
    const all = f && f.node.kind !== 'request' ? runnableRequests(f.node as Container).map((r) => r.id) : []
    setSelected(new Set(last && last.targetId === id ? last.requestIds : all))
  }

  // A data file is read and its rows found off the page's thread; one that takes a while shows
  // how far it got, with a Cancel that keeps the previous choice.
  const dataLoad = useCancellableLoad()
  const loading = dataLoad.busy
  const loadingShown = useShownAfter(loading?.id, kShowLoadingAfterMs)
  const cancelLoading = dataLoad.cancel

  const chooseData = async () => {
    try {
      const path = await services.chooseDataFile()
      if (!path) return
      const name = baseName(path)
      await dataLoad.start(name, async (turn) => {
        const text = await services.readDataFile(path)
        if (turn.cancelled) return
        const load = loadDataFile(text, name, turn.progress)
        turn.onCancel(load.cancel)
        const rows = await load.table
        if (turn.cancelled) return
        setData({ name, rows })
        setIterations(rows.length)
      })
    } catch (e) {
      if (!(e instanceof DataLoadCancelled)) notify(`Could not read the data file: ${e instanceof Error ? e.message : String(e)}`, 'error')
    }
  }
  const exportRun = async () => {
    if (!run) return
    try {
      const collection = findNode(workspace.collections, run.options.targetId)?.collection ?? null
      if (await services.saveFile(runExportFileName(run.name), runExportJson(run, collection))) notify('Saved run results')
    } catch (e) {
      notify(e instanceof Error ? e.message : String(e), 'error')
    }
  }

  const chosen = requests.filter((r) => selected.has(r.id))
  const go = () => {
    setFilter('all')
    void start({
      targetId: target,
      requestIds: chosen.map((r) => r.id),
      iterations: Math.max(1, iterations),
      delayMs: Math.max(0, delayMs),
      data: data?.rows ?? [],
      dataName: data?.name ?? '',
      stopOnFailure,
      persistVariables,
      keepResponses,
    })
  }

  const results = run?.results
  const summary = useMemo(() => (results ? runSummary(results) : null), [results])
  const toggle = useCallback((key: number) => setOpen((o) => ({ ...o, [key]: !o[key] })), [])

  return (
    <div className="zembra">
      <div className="zembra-config">
        <div className="zembra-field">
          <label htmlFor="run-target">Run</label>
          <select id="run-target" value={target} disabled={running} onChange={(e) => changeTarget(e.target.value)}>
            {containers.map(({ container: c, depth }) => (
              <option key={c.id} value={c.id}>
                {depth > 0 ? `${'  '.repeat(depth)}↳ ${shortText(c.name)}` : shortText(c.name)}
              </option>
            ))}
          </select>
        </div>
        <div className="zembra-requests">
          <div className="zembra-requests-head">
            <span>{`Requests · ${chosen.length}/${requests.length}`}</span>
            <button type="button" className="btn subtle small" disabled={running} onClick={() => setSelected(new Set(requests.map((r) => r.id)))}>
              All
            </button>
            <button type="button" className="btn subtle small" disabled={running} onClick={() => setSelected(new Set())}>
              None
            </button>
          </div>
          <div className="zembra-request-list">
            {requests.length === 0 ? <div className="zembra-none">No HTTP requests here.</div> : null}
            {requests.map((r) => (
              <label key={r.id} className="zembra-request">
                <input
                  type="checkbox"
                  disabled={running}
                  checked={selected.has(r.id)}
                  onChange={(e) => {
                    const next = new Set(selected)
                    if (e.target.checked) next.add(r.id)
                    else next.delete(r.id)
                    setSelected(next)
                  }}
                />
                <span className="zembra-request-name">
                  {r.path.length > 0 ? <span className="muted">{r.path.map((p) => `${shortText(p, 80)} / `).join('')}</span> : null}
                  {shortText(r.name)}
                </span>
              </label>
            ))}
          </div>
        </div>
        <div className="zembra-options">
          <Field label="Iterations">
            <NumberInput value={iterations} min={1} max={10000} onChange={setIterations} ariaLabel="Iterations" />
          </Field>
          <Field label="Delay" hint="Between requests.">
            <NumberInput value={delayMs} min={0} max={600000} step={100} suffix="ms" onChange={setDelayMs} ariaLabel="Delay" />
          </Field>
          <Field
            label="Data file"
            hint={data ? dataHint(data.rows) : 'CSV or JSON, one row per iteration. Use values as {{column}} or pm.iterationData.get().'}
          >
            <div className="zembra-data">
              <TitledButton className="btn small zembra-data-name" disabled={running || loading !== null} title={data ? shortText(data.name) : undefined} onClick={() => void chooseData()}>
                {data ? shortText(data.name, 80) : 'Choose…'}
              </TitledButton>
              {data ? (
                <button type="button" className="btn subtle small" disabled={running} title="Remove data file" aria-label="Remove data file" onClick={() => setData(null)}>
                  ✕
                </button>
              ) : null}
            </div>
            {loading && loadingShown ? (
              <div className="zembra-data-loading" role="status">
                <span className="zembra-data-name">{`Reading ${shortText(loading.label, 80)}…`}</span>
                <progress max={1} value={loading.done ?? undefined} aria-label="Data file progress" />
                <button type="button" className="btn subtle small" onClick={cancelLoading}>
                  Cancel
                </button>
              </div>
            ) : null}
          </Field>
          <Field label="Keep variable values" hint="Save variables that scripts set. Off: changes last only for this run." inline>
            <Toggle checked={persistVariables} onChange={setPersist} ariaLabel="Keep variable values" />
          </Field>
          <Field label="Stop on first failure" inline>
            <Toggle checked={stopOnFailure} onChange={setStopOnFailure} ariaLabel="Stop on first failure" />
          </Field>
          <Field label="Keep response bodies" hint="For the details of each result." inline>
            <Toggle checked={keepResponses} onChange={setKeep} ariaLabel="Keep response bodies" />
          </Field>
        </div>
        <div className="zembra-go">
          {running ? (
            <button type="button" className="btn danger" onClick={stop}>
              Stop
            </button>
          ) : (
            <button type="button" className="btn primary" disabled={!container || chosen.length === 0 || loading !== null} onClick={go}>
              Run {shortText(container?.name ?? '', 80)}
            </button>
          )}
        </div>
      </div>
      <div className="zembra-results">
        {!run ? (
          <EmptyState title="Run requests in order">
            Choose what to run, then press Run. Pre-request and test scripts run for each request, and <code>pm.execution.setNextRequest()</code> can change the order.
          </EmptyState>
        ) : (
          <>
            <div className="zembra-summary">
              <span className="zembra-title">{shortText(run.name)}</span>
              <span className={`run-status ${run.status}`}>
                {running ? <span className="mini-spinner" /> : null} {statusText(run)}
              </span>
              <span style={{ flex: 1 }} />
              {!running ? (
                <>
                  <button type="button" className="btn small" onClick={() => void exportRun()}>
                    Export
                  </button>
                  <button type="button" className="btn subtle small" onClick={clear}>
                    Clear
                  </button>
                </>
              ) : null}
            </div>
            {summary ? (
              <div className="zembra-summary zembra-stats">
                <span>{summary.requests} requests</span>
                <span>{summary.passed} passed</span>
                <span>{summary.failed} failed</span>
                {summary.skipped ? <span>{summary.skipped} skipped</span> : null}
                {summary.errors ? <span>{summary.errors} errors</span> : null}
                <span>avg {formatDuration(summary.avg)}</span>
                <span>{formatDuration((run.finishedAt ?? (running ? Math.max(now, Date.now()) : now)) - run.startedAt)} total</span>
                <span style={{ flex: 1 }} />
                {(['all', 'passed', 'failed'] as const).map((f) => (
                  <button key={f} type="button" className={`btn small${filter === f ? ' active' : ''}`} title={f} aria-pressed={filter === f} onClick={() => setFilter(f)}>
                    {f[0].toUpperCase()}
                  </button>
                ))}
              </div>
            ) : null}
            <ResultList results={run.results} iterations={run.iterations} filter={filter} open={open} onToggle={toggle} />
          </>
        )}
      </div>
    </div>
  )
}

/** The results under the filter, drawn a block at a time: only the blocks near the visible part
 * of the dialog's result column are drawn, the others keep their height as empty space. Drawn
 * again only when the results, the filter, the open rows or the visible blocks change (not for
 * the ticking total time or a workspace change); each row only when its result changed. */
const ResultList = memo(function ResultList({
  results,
  iterations,
  filter,
  open,
  onToggle,
}: {
  results: readonly RunResult[]
  iterations: number
  filter: ResultFilter
  open: Record<number, boolean>
  onToggle: (key: number) => void
}) {
  // Under "all" the results themselves: no copy of 50,000 entries each time the run is drawn.
  const shown = useMemo(() => (filter === 'all' ? results : results.filter((r) => shownBy(filter, r))), [results, filter])
  const list = useRef<HTMLDivElement>(null)
  // Heights of the blocks last drawn, by block; a new filter makes new blocks.
  const measured = useRef(new Map<number, number>())
  const [range, setRange] = useState({ first: 0, end: 1 })
  const blocks = Math.ceil(shown.length / resultBlockSize)
  const rowsOf = useCallback((i: number) => Math.min(resultBlockSize, shown.length - i * resultBlockSize), [shown.length])
  const heights = blockHeights(blocks, rowsOf, measured.current)

  useLayoutEffect(() => {
    measured.current = new Map()
  }, [filter])

  // After each draw: measure the drawn blocks, then see which blocks the column now shows.
  const follow = useCallback(() => {
    const el = list.current
    const scroller = el?.closest('.zembra-results')
    if (!el || !scroller) return
    for (const block of el.querySelectorAll<HTMLElement>(':scope > .zembra-block')) measured.current.set(Number(block.dataset.block), block.offsetHeight)
    const top = scroller.scrollTop - (el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop)
    const next = blockRange(blockHeights(blocks, rowsOf, measured.current), top, top + scroller.clientHeight)
    setRange((r) => (r.first === next.first && r.end === next.end ? r : next))
  }, [blocks, rowsOf])
  useLayoutEffect(follow)
  useEffect(() => {
    const scroller = list.current?.closest('.zembra-results')
    scroller?.addEventListener('scroll', follow, { passive: true })
    return () => scroller?.removeEventListener('scroll', follow)
  }, [follow])

  const first = Math.min(range.first, blocks)
  const end = Math.min(range.end, blocks)
  const drawn: ReactNode[] = []
  for (let b = first; b < end; b++) {
    const rows: ReactNode[] = []
    for (let i = b * resultBlockSize; i < Math.min(shown.length, (b + 1) * resultBlockSize); i++) {
      const r = shown[i]
      rows.push(
        <ResultRow
          key={r.key}
          result={r}
          heading={iterations > 1 && (i === 0 || shown[i - 1].iteration !== r.iteration) ? `Iteration ${r.iteration + 1}` : null}
          open={!!open[r.key]}
          onToggle={onToggle}
        />,
      )
    }
    drawn.push(
      <div key={b} className="zembra-block" data-block={b}>
        {rows}
      </div>,
    )
  }
  return (
    <div className="zembra-list" ref={list}>
      {shown.length === 0 ? <div className="zembra-none">{filter === 'failed' ? 'Nothing failed.' : 'No results yet.'}</div> : null}
      {first > 0 ? <div style={{ height: heightOf(heights, 0, first) }} /> : null}
      {drawn}
      {end < blocks ? <div style={{ height: heightOf(heights, end, blocks) }} /> : null}
    </div>
  )
})

const ResultRow = memo(function ResultRow({
  result: r,
  heading,
  open,
  onToggle: toggle,
}: {
  result: RunResult
  heading: string | null
  open: boolean
  onToggle: (key: number) => void
}) {
  const onToggle = () => toggle(r.key)
  const failed = isFailedResult(r)
  const tests = r.scripts?.tests ?? []
  const testsFailed = tests.some((t) => !t.passed && !t.skipped)
  const mark = r.state === 'running' ? <span className="mini-spinner" /> : failed ? '✕' : r.state === 'skipped' ? '–' : '✓'
  const [bodyOpen, setBodyOpen] = useState(false)
  return (
    <>
      {heading ? <div className="zembra-iteration">{heading}</div> : null}
      <div className={`zembra-row${failed ? ' failed' : ''}`} data-state={r.state} role="button" tabIndex={0} onClick={onToggle} onKeyDown={(e) => e.key === 'Enter' && onToggle()}>
        <span className={`zembra-state ${failed ? 'err' : r.state === 'skipped' ? '' : 'ok'}`}>{mark}</span>
        <span className={`method-text ${methodClass(r.method)}`}>{methodLabel(r.method)}</span>
        <span className="zembra-name">
          {r.path.length > 0 ? <span className="muted">{r.path.map((p) => `${shortText(p, 80)} / `).join('')}</span> : null}
          {shortText(r.name)}
        </span>
        <span className="zembra-url" title={r.url}>
          {r.url}
        </span>
        {r.status !== undefined ? <span className="zembra-status">{r.status}</span> : null}
        {r.timeMs !== undefined ? <span className="muted">{formatDuration(r.timeMs)}</span> : null}
        {r.size !== undefined ? <span className="muted">{formatSize(r.size)}</span> : null}
        {tests.length > 0 ? <span className={`zembra-tests${testsFailed ? ' zembra-error' : ''}`}>{`${tests.filter((t) => t.passed || t.skipped).length}/${tests.length}`}</span> : null}
        {r.error ? <span className="zembra-error">{r.error}</span> : null}
      </div>
      {open ? (
        <div className="zembra-detail">
          <TestResults scripts={r.scripts ?? { tests: [], logs: [] }} />
          {r.response ? (
            <div>
              <button type="button" className="btn subtle small" aria-expanded={bodyOpen} onClick={() => setBodyOpen(!bodyOpen)}>
                {bodyOpen ? '▾' : '▸'} {`Response body · ${r.response.contentType || 'unknown type'}`}
              </button>
              {bodyOpen ? <pre className="zembra-body">{reindentJson(r.response.body, 2) ?? r.response.body}</pre> : null}
            </div>
          ) : null}
        </div>
      ) : null}
    </>
  )
})
