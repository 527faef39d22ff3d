// One console entry: its row, and when expanded the detail of an HTTP send or an MCP call.
import { useState } from 'react'
import type { TraceEvent } from '../../api/wire'
import { formatDuration, formatSize, methodClass, methodLabel, statusClass } from '../../model/format'
import { consoleEntryJson, secretMask, type ConsoleEntry } from '../../send/console-entry'
import { useAppStore } from '../app-context'
import { formatBodyText, formatClock, headerValue, sentHeaders, traceEventClass, traceEventIcon } from './console-text'
import { useBlockWindow } from './block-window'
import { CopyButton, HeaderList, LongText, Section } from './parts'

/** Events per drawn block of a timeline. */
export const timelineBlockSize = 50

/** The events of an entry, drawn near the visible part of the console only. */
function TimelineEvents({ events }: { events: readonly TraceEvent[] }) {
  const { ref, parts } = useBlockWindow(events.length, timelineBlockSize)
  return (
    <div ref={ref}>
      {parts.map((part, i) =>
        'space' in part ? (
          <div key={`space-${i}`} style={{ height: part.space }} />
        ) : (
          <div key={part.block} data-block={part.block}>
            {events.slice(part.block * timelineBlockSize, (part.block + 1) * timelineBlockSize).map((e, at) => (
              <EventLine key={part.block * timelineBlockSize + at} event={e} />
            ))}
          </div>
        ),
      )}
    </div>
  )
}

function Timeline({ entry, unit }: { entry: ConsoleEntry; unit: string }) {
  return (
    <Section title="Timeline" right={<span className="muted">{`${entry.events.length} ${unit}`}</span>}>
      <div className="console-events">
        <TimelineEvents events={entry.events} />
        {entry.state === 'running' ? (
          <div className="ev ev-waiting">
            <span className="ev-t" />
            <span className="ev-i">
              <span className="mini-spinner" />
            </span>
            <span className="ev-m muted">waiting…</span>
          </div>
        ) : null}
      </div>
    </Section>
  )
}

function EventLine({ event }: { event: TraceEvent }) {
  const where = typeof event.data?.where === 'string' ? event.data.where : undefined
  return (
    <div className={traceEventClass(event)} title={where}>
      <span className="ev-t">+{event.tMs.toFixed(1)} ms</span>
      <span className="ev-i">{traceEventIcon(event)}</span>
      <span className="ev-m">{event.message}</span>
    </div>
  )
}

/** What an HTTP send's entry shows: timeline, request, variables, response and error. */
export function HttpEntryDetail({ entry }: { entry: ConsoleEntry }) {
  const indent = useAppStore((s) => s.settings.indent)
  const captureBodies = useAppStore((s) => s.settings.consoleCaptureBodies)
  const [showSecrets, setShowSecrets] = useState(false)
  const r = entry.response
  const requestType = headerValue(entry.request.headers, 'content-type')
  const requestBody = entry.request.body === null ? null : formatBodyText(entry.request.body, requestType, indent)
  const responseBody = r?.bodyText != null ? formatBodyText(r.bodyText, r.contentType, indent) : null
  const anySecret = entry.variables.some((v) => v.secret)
  return (
    <div className="console-detail">
      <Timeline entry={entry} unit="events" />
      <Section title="Request" right={entry.request.curl ? <CopyButton text={entry.request.curl} label="Copy as cURL" /> : null}>
        <div className="console-kv">
          <span>Request:</span>
          <span>
            {entry.method} {entry.url}
          </span>
          <span>Saved as:</span>
          <span>{entry.name}</span>
        </div>
        <div className="console-sub">
          <div className="muted">Headers sent</div>
          <HeaderList headers={sentHeaders(entry)} />
          <div className="hint">The HTTP client also adds Accept, Accept-Encoding, Host and Content-Length, and the Cookie header from the jar.</div>
        </div>
        <div className="console-sub">
          <div className="console-section-head">
            <span className="muted">Body ({entry.request.bodyMode})</span>
            {requestBody !== null ? <CopyButton text={requestBody} /> : null}
          </div>
          {requestBody !== null ? <LongText text={requestBody} /> : <div className="muted">No body</div>}
        </div>
      </Section>
      {entry.variables.length > 0 ? (
        <Section
          title="Variables"
          open={false}
          right={
            anySecret ? (
              <button type="button" className="btn subtle small" onClick={() => setShowSecrets(!showSecrets)}>
                {showSecrets ? 'Hide secrets' : 'Show secrets'}
              </button>
            ) : null
          }
        >
          <div className="console-kv">
            {entry.variables.map((v) => [
              <span key={`n-${v.name}`}>{`{{${v.name}}}`}</span>,
              <span key={`v-${v.name}`} className={v.value === '(undefined)' ? 'bad' : undefined}>
                {v.secret && !showSecrets ? secretMask : v.value}
              </span>,
            ])}
          </div>
        </Section>
      ) : null}
      {r ? (
        <Section title="Response" right={responseBody !== null ? <CopyButton text={responseBody} label="Copy body" /> : null}>
          <div className="console-kv">
            <span>Status:</span>
            <span className={statusClass(r.status)}>
              {r.status} {r.statusText}
            </span>
            <span>Protocol:</span>
            <span>{r.httpVersion}</span>
            <span>Final URL:</span>
            <span>{r.url}</span>
            {r.remoteAddr ? (
              <>
                <span>Remote address:</span>
                <span>{r.remoteAddr}</span>
              </>
            ) : null}
            <span>Timing:</span>
            <span>{`first byte ${formatDuration(r.ttfbMs)}, total ${formatDuration(r.timeMs)}`}</span>
            <span>Size:</span>
            <span>{`body ${formatSize(r.size)}, headers ${formatSize(r.headersSize)}${r.truncated ? ' (truncated)' : ''}`}</span>
            {r.redirects.map((hop, i) => [
              <span key={`h-${i}`}>{`Redirect ${i + 1}:`}</span>,
              <span key={`v-${i}`}>{`${hop.status} ${hop.from} → ${hop.to}`}</span>,
            ])}
          </div>
          <div className="console-sub">
            <div className="muted">Headers received</div>
            <HeaderList headers={r.headers} />
          </div>
          <div className="console-sub">
            <div className="muted">Body ({r.contentType})</div>
            {responseBody !== null ? (
              <LongText text={responseBody} />
            ) : (
              <div className="muted">{!captureBodies ? 'Not captured (Settings → Console).' : r.bodyBase64 !== null ? `Binary, ${formatSize(r.size)}` : 'Empty'}</div>
            )}
          </div>
        </Section>
      ) : null}
      {entry.error ? (
        <Section title="Error">
          <pre className="console-body error-text">{entry.error}</pre>
        </Section>
      ) : null}
      <div className="console-actions">
        <CopyButton text={() => consoleEntryJson(entry)} label="Copy entry as JSON" />
      </div>
    </div>
  )
}

const json = (value: unknown) => JSON.stringify(value, null, 2)

/** What an MCP call's entry shows: its messages, the call, the result and the error. */
export function McpEntryDetail({ entry }: { entry: ConsoleEntry }) {
  const mcp = entry.mcp ?? {}
  const params = mcp.params === undefined || mcp.params === null ? null : json(mcp.params)
  const server = entry.url.includes('  ·  ') ? entry.url.slice(entry.url.lastIndexOf('  ·  ') + 5) : entry.url
  return (
    <div className="console-detail">
      <Timeline entry={entry} unit="messages" />
      <Section title="Call" right={params !== null ? <CopyButton text={params} /> : null}>
        <div className="console-kv">
          <span>Method:</span>
          <span>{String(mcp.method ?? '')}</span>
          <span>Server:</span>
          <span>{server}</span>
        </div>
        {entry.request.headers.length > 0 ? (
          <div className="console-sub">
            <div className="muted">Headers sent</div>
            <HeaderList headers={entry.request.headers} />
          </div>
        ) : null}
        <div className="console-sub">
          <div className="muted">Params</div>
          {params !== null ? <LongText text={params} /> : <div className="muted">None</div>}
        </div>
      </Section>
      {'result' in mcp ? (
        <Section title={mcp.isError ? 'Result (tool error)' : 'Result'} right={<CopyButton text={json(mcp.result)} label="Copy result" />}>
          <LongText text={json(mcp.result)} />
        </Section>
      ) : null}
      {entry.error ? (
        <Section title="Error">
          <pre className="console-body error-text">{entry.error}</pre>
        </Section>
      ) : null}
    </div>
  )
}

/** The row of one entry; a click opens or closes its detail. */
export function ConsoleEntryRow({ entry, expanded, onToggle }: { entry: ConsoleEntry; expanded: boolean; onToggle: () => void }) {
  const r = entry.response
  const last = entry.events[entry.events.length - 1]
  const isMcp = entry.mcp !== undefined
  const failed = entry.state === 'error' || (r?.status ?? 0) >= 400
  return (
    <div className={`console-entry${failed ? ' failed' : ''}${expanded ? ' open' : ''}`} data-entry-id={entry.id}>
      <div className="console-row" role="button" tabIndex={0} aria-expanded={expanded} onClick={onToggle} onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && (e.preventDefault(), onToggle())}>
        <span className="chevron">{expanded ? '▾' : '▸'}</span>
        <span className="muted clock">{formatClock(entry.startedAt)}</span>
        <span className={`method-text ${isMcp ? 'm-mcp' : methodClass(entry.method)}`}>{isMcp ? 'MCP' : methodLabel(entry.method)}</span>
        <span className="url" title={entry.url}>
          {entry.url}
        </span>
        {entry.state === 'running' ? (
          <>
            <span className="mini-spinner" />
            <span className="muted">{last ? last.message.slice(0, 60) : 'Starting…'}</span>
          </>
        ) : null}
        {r ? <span className={`status ${statusClass(r.status)}`}>{r.status}</span> : null}
        {isMcp && entry.state !== 'running' && entry.state !== 'error' && entry.state !== 'cancelled' ? (
          <>
            {entry.mcp?.isError ? <span className="status s-client">TOOL ERROR</span> : <span className="status s-ok">OK</span>}
            {typeof entry.mcp?.timeMs === 'number' ? <span className="muted">{formatDuration(entry.mcp.timeMs)}</span> : null}
          </>
        ) : null}
        {entry.state === 'error' ? <span className="status s-server">ERROR</span> : null}
        {entry.state === 'cancelled' ? <span className="status s-none">CANCELLED</span> : null}
        {r ? (
          <>
            <span className="muted">{formatDuration(r.timeMs)}</span>
            <span className="muted">{formatSize(r.size)}</span>
          </>
        ) : null}
      </div>
      {expanded ? isMcp ? <McpEntryDetail entry={entry} /> : <HttpEntryDetail entry={entry} /> : null}
    </div>
  )
}
