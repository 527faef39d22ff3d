// The key-value table: parameters, headers, form fields, multipart parts and variables, with a
// ghost row that grows the table as the user types and a bulk text mode.
import { memo, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react'
import { newMultipartRow, newRow } from '../../model/factories'
import { useAppStore } from '../app-context'
import { Icon, TitledButton } from '../kit'
import { applyBulkText, fileNameOf, headerNameSuggestions, rowsToBulkText, type BulkLine } from './kv-rows'

export { headerNameSuggestions } from './kv-rows'

/** A row the table edits: a `KeyValRow`, a `Variable` (with `secret`) or a `MultipartRow`. */
export interface EditableRow {
  id: string
  key: string
  value: string
  enabled: boolean
  secret?: boolean
  kind?: 'text' | 'file'
}

/** Properties of `KeyValueEditor`. */
export interface KeyValueEditorProps<R extends EditableRow> {
  items: readonly R[]
  /** Receives the whole new list after every edit. */
  onChange: (items: R[]) => void
  keyPlaceholder?: string
  valuePlaceholder?: string
  /** Key inputs offer `headerNameSuggestions`. */
  headerSuggestions?: boolean
  /** Rows are multipart rows with a kind column ("Text" / "File"). */
  files?: boolean
  /** Each row has a secret button; secret values are masked. */
  secrets?: boolean
  /** Shown in the toolbar while there are no rows. */
  emptyHint?: string
  /** Adds a per-row action button, called with the row and the button. */
  onRowAction?: (row: R, anchor: HTMLElement) => void
  rowActionTitle?: string
}

type Field = 'key' | 'value'

/** The table of rows, one ghost row after them, and a toolbar with the bulk edit. */
export function KeyValueEditor<R extends EditableRow>(props: KeyValueEditorProps<R>) {
  const { items, onChange, keyPlaceholder = 'Key', valuePlaceholder = 'Value', headerSuggestions, files, secrets, emptyHint } = props
  const { onRowAction, rowActionTitle = 'More' } = props
  const chooseFile = useAppStore((s) => s.chooseFile)
  const [bulk, setBulk] = useState<string | null>(null)
  const [revealed, setRevealed] = useState<ReadonlySet<string>>(() => new Set())
  // The input that takes the focus after the ghost row turned into a row.
  const pendingFocus = useRef<{ id: string; field: Field } | null>(null)
  const inputs = useRef(new Map<string, HTMLInputElement>())

  useEffect(() => {
    const pending = pendingFocus.current
    if (!pending) return
    pendingFocus.current = null
    const input = inputs.current.get(`${pending.id}:${pending.field}`)
    if (!input) return
    input.focus()
    const end = input.value.length
    input.setSelectionRange(end, end)
  })

  const makeRow = (line: BulkLine): R =>
    (files ? { ...newMultipartRow(line.key, line.value, 'text'), enabled: line.enabled } : newRow(line.key, line.value, line.enabled)) as unknown as R

  const update = (id: string, patch: Partial<EditableRow>) => onChange(items.map((r) => (r.id === id ? { ...r, ...patch } : r)))
  const remove = (id: string) => onChange(items.filter((r) => r.id !== id))
  const grow = (field: Field, text: string) => {
    const row = makeRow({ key: field === 'key' ? text : '', value: field === 'value' ? text : '', enabled: true })
    pendingFocus.current = { id: row.id, field }
    onChange([...items, row])
  }
  const pick = async (id: string) => {
    const path = await chooseFile()
    if (path) latest.current.update(id, { value: path })
  }
  // The rows' actions act on the table as it is when the user acts.
  const latest = useRef({ update, remove, grow, pick, items, onRowAction })
  latest.current = { update, remove, grow, pick, items, onRowAction }
  const act = useMemo<RowActions>(
    () => ({
      update: (id, patch) => latest.current.update(id, patch),
      remove: (id) => latest.current.remove(id),
      pick: (id) => void latest.current.pick(id),
      toggleReveal: (id) => setRevealed((set) => toggled(set, id)),
      rowAction: (id, anchor) => {
        const { items, onRowAction } = latest.current
        const row = items.find((r) => r.id === id)
        if (row && onRowAction) onRowAction(row, anchor)
      },
      grow: (field, text) => latest.current.grow(field, text),
      setRef: (id, field, el) => {
        if (el) inputs.current.set(`${id}:${field}`, el)
        else inputs.current.delete(`${id}:${field}`)
      },
    }),
    [],
  )

  const enabledCount = items.filter((r) => r.enabled).length
  const buttons = (secrets ? 1 : 0) + (onRowAction ? 1 : 0) + 1
  const columns = ['22px', 'minmax(80px, 1fr)', ...(files ? ['72px'] : []), 'minmax(80px, 1.6fr)', `${buttons * 28 + (buttons - 1) * 2}px`].join(' ')

  const toolbar = (
    <div className="kv-toolbar">
      {bulk === null && items.length > 0 ? (
        <input
          type="checkbox"
          title="Enable or disable all"
          aria-label="Enable or disable all"
          checked={enabledCount === items.length}
          onChange={(e) => onChange(items.map((r) => ({ ...r, enabled: e.target.checked })))}
        />
      ) : null}
      <span className="muted kv-count">{items.length > 0 ? `${enabledCount} of ${items.length} enabled` : (emptyHint ?? '')}</span>
      <span className="spacer" />
      {bulk === null && items.length > 0 ? (
        <button type="button" className="link" onClick={() => onChange([])}>
          Clear
        </button>
      ) : null}
      {bulk === null ? (
        <button type="button" className="link" onClick={() => setBulk(rowsToBulkText(items))}>
          Bulk edit
        </button>
      ) : (
        <button
          type="button"
          className="link"
          onClick={() => {
            onChange(applyBulkText(bulk, items, makeRow))
            setBulk(null)
          }}
        >
          Key-value edit
        </button>
      )}
    </div>
  )

  if (bulk !== null)
    return (
      <div className="kv">
        {toolbar}
        <div className="kv-rows">
          <textarea
            className="kv-bulk"
            spellCheck={false}
            autoFocus
            placeholder={'key: value\n//disabled: value'}
            value={bulk}
            onChange={(e) => setBulk(e.target.value)}
          />
        </div>
      </div>
    )

  const suggestions = headerSuggestions ? 'header-names' : undefined
  return (
    <div className="kv">
      {toolbar}
      {headerSuggestions ? (
        <datalist id="header-names">
          {headerNameSuggestions.map((name) => (
            <option key={name} value={name} />
          ))}
        </datalist>
      ) : null}
      <div className="kv-rows">
        {items.map((row) => (
          <KvRow
            key={row.id}
            row={row}
            columns={columns}
            revealed={revealed.has(row.id)}
            keyPlaceholder={keyPlaceholder}
            valuePlaceholder={valuePlaceholder}
            suggestions={suggestions}
            files={!!files}
            secrets={!!secrets}
            rowActionTitle={onRowAction ? rowActionTitle : null}
            act={act}
          />
        ))}
        <GhostRow columns={columns} keyPlaceholder={keyPlaceholder} valuePlaceholder={valuePlaceholder} suggestions={suggestions} files={!!files} act={act} />
      </div>
    </div>
  )
}

/** What a row asks of its table; the same object for the table's whole life, so that a row is
 * drawn again only when its own props change. */
interface RowActions {
  update: (id: string, patch: Partial<EditableRow>) => void
  remove: (id: string) => void
  pick: (id: string) => void
  toggleReveal: (id: string) => void
  rowAction: (id: string, anchor: HTMLElement) => void
  grow: (field: Field, text: string) => void
  setRef: (id: string, field: Field, el: HTMLInputElement | null) => void
}

interface KvRowProps {
  row: EditableRow
  columns: string
  revealed: boolean
  keyPlaceholder: string
  valuePlaceholder: string
  suggestions: string | undefined
  files: boolean
  secrets: boolean
  /** The per-row action's title, or null without one. */
  rowActionTitle: string | null
  act: RowActions
}

// One row of the table. React gives every input it draws again its type and name anew (and
// takes the name off and back), and in WebKit each of those is an attribute change the page
// handles; a key typed into one row draws that row alone.
const KvRow = memo(function KvRow({ row, columns, revealed, keyPlaceholder, valuePlaceholder, suggestions, files, secrets, rowActionTitle, act }: KvRowProps) {
  const hidden = secrets && !!row.secret && !revealed
  const id = row.id
  return (
    <div className={row.enabled ? 'kv-row' : 'kv-row disabled'} style={{ gridTemplateColumns: columns }}>
      <input type="checkbox" aria-label="Enabled" checked={row.enabled} onChange={(e) => act.update(id, { enabled: e.target.checked })} />
      <input
        ref={(el) => act.setRef(id, 'key', el)}
        className="mono kv-key"
        spellCheck={false}
        placeholder={keyPlaceholder}
        list={suggestions}
        value={row.key}
        onChange={(e) => act.update(id, { key: e.target.value })}
      />
      {files ? (
        <select
          className="kv-kind"
          aria-label="Kind"
          value={row.kind ?? 'text'}
          onChange={(e) => act.update(id, { kind: e.target.value as 'text' | 'file', value: '' })}
        >
          <option value="text">Text</option>
          <option value="file">File</option>
        </select>
      ) : null}
      {files && row.kind === 'file' ? (
        <TitledButton className="kv-file" title={row.value} onClick={() => act.pick(id)}>
          <Icon name="file" size={14} /> {row.value ? fileNameOf(row.value) : 'Choose file…'}
        </TitledButton>
      ) : (
        <input
          ref={(el) => act.setRef(id, 'value', el)}
          className="mono kv-value"
          spellCheck={false}
          type={hidden ? 'password' : 'text'}
          placeholder={valuePlaceholder}
          value={row.value}
          onChange={(e) => act.update(id, { value: e.target.value })}
        />
      )}
      <div className="kv-actions">
        {secrets ? (
          <SecretButton
            row={row}
            revealed={revealed}
            onMark={() => act.update(id, { secret: true })}
            onUnmark={() => act.update(id, { secret: false })}
            onToggle={() => act.toggleReveal(id)}
          />
        ) : null}
        {rowActionTitle !== null ? (
          <button
            type="button"
            className="icon-btn"
            title={rowActionTitle}
            aria-label={rowActionTitle}
            disabled={row.key.trim() === ''}
            onClick={(e) => act.rowAction(id, e.currentTarget)}
          >
            <Icon name="more" size={14} />
          </button>
        ) : null}
        <button type="button" className="icon-btn" title="Remove" aria-label="Remove" onClick={() => act.remove(id)}>
          <Icon name="x" size={14} />
        </button>
      </div>
    </div>
  )
})

/** The empty row after the others: typing into it adds a row. */
const GhostRow = memo(function GhostRow(props: {
  columns: string
  keyPlaceholder: string
  valuePlaceholder: string
  suggestions: string | undefined
  files: boolean
  act: RowActions
}) {
  const { columns, keyPlaceholder, valuePlaceholder, suggestions, files, act } = props
  return (
    <div className="kv-row ghost" style={{ gridTemplateColumns: columns }}>
      <span />
      <input
        className="mono kv-key"
        spellCheck={false}
        placeholder={keyPlaceholder}
        list={suggestions}
        value=""
        onChange={(e) => e.target.value && act.grow('key', e.target.value)}
      />
      {files ? <span /> : null}
      <input
        className="mono kv-value"
        spellCheck={false}
        placeholder={valuePlaceholder}
        value=""
        onChange={(e) => e.target.value && act.grow('value', e.target.value)}
      />
      <span />
    </div>
  )
})

const toggled = (set: ReadonlySet<string>, id: string) => {
  const next = new Set(set)
  if (next.has(id)) next.delete(id)
  else next.add(id)
  return next
}

function SecretButton(props: { row: EditableRow; revealed: boolean; onMark: () => void; onUnmark: () => void; onToggle: () => void }) {
  const { row, revealed, onMark, onUnmark, onToggle } = props
  // One button in both states, so its tooltip follows the mark (see TitledButton).
  const title = row.secret ? 'Secret (click to reveal / right-click to unmark)' : 'Mark as secret'
  return (
    <TitledButton
      className={row.secret ? 'icon-btn active' : 'icon-btn'}
      title={title}
      aria-label={title}
      onClick={row.secret ? onToggle : onMark}
      onContextMenu={
        row.secret
          ? (e: ReactMouseEvent) => {
              e.preventDefault()
              onUnmark()
            }
          : undefined
      }
    >
      <Icon name={row.secret && !revealed ? 'eyeOff' : 'eye'} size={14} />
    </TitledButton>
  )
}
