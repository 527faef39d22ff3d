// Small pieces the console's details share: collapsible sections, header lists, long texts cut
// until asked for, and copy buttons.
import { useState, type ReactNode } from 'react'
import { formatSize } from '../../model/format'
import { useAppStore } from '../app-context'
import { consoleBodyLimit } from './console-text'

/** A collapsible part of an entry's detail, with its extras on the right of its heading. */
export function Section(props: { title: string; right?: ReactNode; open?: boolean; children: ReactNode }) {
  const [open, setOpen] = useState(props.open ?? true)
  return (
    <div className="console-section">
      <div className="console-section-head">
        <button type="button" className="btn subtle small" aria-expanded={open} onClick={() => setOpen(!open)}>
          {open ? '▾' : '▸'} {props.title}
        </button>
        <span className="spacer" style={{ flex: 1 }} />
        {props.right}
      </div>
      {open ? <div className="console-section-body">{props.children}</div> : null}
    </div>
  )
}

/** One "{name}: {value}" line per pair, or "None". */
export function HeaderList({ headers }: { headers: ReadonlyArray<[string, string]> }) {
  if (headers.length === 0) return <div className="muted">None</div>
  return (
    <pre className="console-body">
      {headers.map(([name, value], i) => (
        <div key={i}>
          {name}: {value}
        </div>
      ))}
    </pre>
  )
}

/** A text, cut to its first 200000 characters with a "Show all {size}" link when longer. */
export function LongText({ text, className = 'console-body' }: { text: string; className?: string }) {
  const [all, setAll] = useState(false)
  const cut = !all && text.length > consoleBodyLimit
  return (
    <>
      <pre className={className}>{cut ? text.slice(0, consoleBodyLimit) : text}</pre>
      {cut ? (
        <button type="button" className="btn subtle small show-all" onClick={() => setAll(true)}>
          Show all {formatSize(text.length)}
        </button>
      ) : null}
    </>
  )
}

/** Copies `text` and says so: "Copied to clipboard" for the plain "Copy", else "{label} to
 * clipboard". A text given as a function is made only when copied. */
export function CopyButton({ text, label = 'Copy' }: { text: string | (() => string); label?: string }) {
  const notify = useAppStore((s) => s.notify)
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(typeof text === 'function' ? text() : text)
      notify(`${label === 'Copy' ? 'Copied' : label} to clipboard`)
    } catch (e) {
      notify(`Could not copy: ${e instanceof Error ? e.message : String(e)}`, 'error')
    }
  }
  return (
    <button type="button" className="btn subtle small" onClick={(e) => (e.stopPropagation(), void copy())}>
      {label}
    </button>
  )
}
