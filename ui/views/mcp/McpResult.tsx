// The result of one call: its status, its duration, and the content formatted (text, images,
// audio, resource links, embedded resources, structured content, prompt messages, read
// contents) or raw.
import { useState } from 'react'
import type { JsonValue } from '../../api/wire'
import type { McpCall } from '../../mcp/session'
import { prettyJsonText } from '../../mcp/schema'
import { useAppStore } from '../app-context'
import { Icon } from '../kit'
import { useMcp } from './mcp-context'

type Obj = { [key: string]: JsonValue }
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v)
const str = (v: JsonValue | undefined) => (typeof v === 'string' ? v : undefined)
const pretty = (v: unknown) => JSON.stringify(v, null, 2)

export interface McpContentProps {
  c: JsonValue
  onOpenResource?: (uri: string) => void
}

/** One content item. */
export function McpContent({ c, onOpenResource }: McpContentProps) {
  if (!isObj(c)) return <pre className="mono console-body">{pretty(c)}</pre>
  const mime = str(c.mimeType)
  switch (c.type) {
    case 'text':
      return <pre className="mono console-body">{prettyJsonText(str(c.text) ?? '')}</pre>
    case 'image':
      if (typeof c.data === 'string') return <img className="mcp-image" alt="Tool result" src={`data:${mime ?? 'image/png'};base64,${c.data}`} />
      break
    case 'audio':
      if (typeof c.data === 'string') return <audio controls src={`data:${mime ?? 'audio/wav'};base64,${c.data}`} />
      break
    case 'resource_link': {
      const uri = str(c.uri)
      const label = str(c.name) ?? uri ?? ''
      return (
        <div className="mcp-link">
          <Icon name="file" size={14} />{' '}
          {onOpenResource && uri ? (
            <button type="button" className="link" onClick={() => onOpenResource(uri)}>
              {label}
            </button>
          ) : (
            <span>{label}</span>
          )}{' '}
          <span className="mono small">{uri}</span>
        </div>
      )
    }
    case 'resource':
      if (isObj(c.resource)) {
        const r = c.resource
        return (
          <div className="mcp-embedded">
            <div className="mono small">{str(r.uri)}</div>
            {typeof r.text === 'string' ? <pre className="mono console-body">{prettyJsonText(r.text)}</pre> : <div className="muted">Binary ({str(r.mimeType) ?? 'unknown type'})</div>}
          </div>
        )
      }
      break
  }
  return <pre className="mono console-body">{pretty(c)}</pre>
}

export interface McpResultProps {
  c: McpCall
  onOpenResource?: (uri: string) => void
}

/** One call's result. */
export function McpResult({ c, onOpenResource }: McpResultProps) {
  const [raw, setRaw] = useState(false)
  const notify = useAppStore((s) => s.notify)
  const { copyText } = useMcp()
  const result = isObj(c.result) ? c.result : null
  if (c.timeMs === undefined)
    return (
      <div className="mcp-result">
        <div className="mcp-result-head">
          <span className="mini-spinner" /> Running…
        </div>
      </div>
    )
  const status = c.error !== undefined ? 'Error' : result?.isError === true ? 'Tool error' : 'Success'
  const copy = () => {
    void copyText(c.error ?? pretty(c.result ?? null))
      .then(() => notify('Copied result'))
      .catch(() => {})
  }
  return (
    <div className="mcp-result" data-status={status}>
      <div className="mcp-result-head">
        <span className={status === 'Success' ? 'status-pill s-ok' : 'status-pill s-server'}>{status}</span>
        <span className="metric">{Math.round(c.timeMs)} ms</span>
        <span className="spacer" />
        <button type="button" className="link" onClick={() => setRaw(!raw)}>
          {raw ? 'Formatted' : 'Raw JSON'}
        </button>
        <button type="button" className="link" onClick={copy}>
          Copy
        </button>
      </div>
      {c.error !== undefined ? (
        <pre className="mono error-text">{c.error}</pre>
      ) : raw ? (
        <pre className="mono console-body">{pretty(c.result ?? null)}</pre>
      ) : (
        <div className="mcp-result-body">
          {Array.isArray(result?.content) ? result.content.map((item, i) => <McpContent key={i} c={item} onOpenResource={onOpenResource} />) : null}
          {result && result.structuredContent !== undefined ? (
            <>
              <div className="section-label">Structured content</div>
              <pre className="mono console-body">{pretty(result.structuredContent)}</pre>
            </>
          ) : null}
          {typeof result?.description === 'string' ? <p>{result.description}</p> : null}
          {Array.isArray(result?.messages)
            ? result.messages.filter(isObj).map((m, i) => (
                <div key={i} className="mcp-message">
                  <div className="section-label">{str(m.role)}</div>
                  <McpContent c={m.content ?? null} onOpenResource={onOpenResource} />
                </div>
              ))
            : null}
          {Array.isArray(result?.contents)
            ? result.contents.filter(isObj).map((r, i) => (
                <div key={i} className="mcp-contents">
                  <div className="mono small">
                    {str(r.uri)} {str(r.mimeType) ? `· ${str(r.mimeType)}` : ''}
                  </div>
                  {typeof r.text === 'string' ? (
                    <pre className="mono console-body">{prettyJsonText(r.text)}</pre>
                  ) : typeof r.blob === 'string' && (str(r.mimeType) ?? '').startsWith('image/') ? (
                    <img className="mcp-image" alt={str(r.uri) ?? ''} src={`data:${str(r.mimeType)};base64,${r.blob}`} />
                  ) : (
                    <div className="muted">Binary content</div>
                  )}
                </div>
              ))
            : null}
        </div>
      )}
    </div>
  )
}
