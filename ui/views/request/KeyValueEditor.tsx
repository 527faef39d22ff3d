// Stand-in for the key-value table editor until the real one lands: it takes the real
// properties and lists the rows with their row action, so the views that mount it can be used.
import type { KeyValRow } from '../../model/records'

/** Properties of `KeyValueEditor`. */
export interface KeyValueEditorProps<R extends KeyValRow = KeyValRow> {
  items: R[]
  onChange: (items: R[]) => void
  keyPlaceholder?: string
  valuePlaceholder?: string
  headerSuggestions?: boolean
  files?: boolean
  secrets?: boolean
  emptyHint?: string
  onRowAction?: (row: R, anchor: HTMLElement) => void
  rowActionTitle?: string
}

/** The key-value table (stand-in). */
export function KeyValueEditor<R extends KeyValRow>(props: KeyValueEditorProps<R>) {
  const { items, keyPlaceholder = 'Key', onRowAction, rowActionTitle = 'More' } = props
  return (
    <div className="kv-editor" data-stand-in="KeyValueEditor" aria-label={`${keyPlaceholder} table`}>
      {items.length === 0 && props.emptyHint ? <p className="muted">{props.emptyHint}</p> : null}
      {items.map((row) => (
        <div key={row.id} className="kv-row">
          <span className="kv-key">{row.key}</span> <span className="kv-value">{row.value}</span>
          {onRowAction ? (
            <button type="button" className="icon-btn" title={rowActionTitle} disabled={row.key.trim() === ''} onClick={(e) => onRowAction(row, e.currentTarget)}>
              …
            </button>
          ) : null}
        </div>
      ))}
    </div>
  )
}
