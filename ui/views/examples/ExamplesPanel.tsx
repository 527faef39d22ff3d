// The saved examples of a request: saving the current response as one, renaming, deleting, and
// choosing the one the response pane shows instead of the live response.
import { useRef, useState, type KeyboardEvent } from 'react'
import { statusClass } from '../../model/format'
import type { Example } from '../../model/records'
import { EmptyState, Icon, TitledButton } from '../kit'
import { deleteExample, exampleAfterClick, exampleBodySize, exampleStatusLabel, renameExample } from './rules'

/** Properties of `ExamplesPanel`. */
export interface ExamplesPanelProps {
  /** The request's examples; missing counts as none. */
  examples: readonly Example[] | undefined
  /** The id of the example the response pane shows, or none for the live response. */
  selected: string | null | undefined
  /** Called with the chosen example's id, or null to go back to the live response. */
  onSelect: (id: string | null) => void
  /** Called with the whole new list after a rename or a delete. */
  onChange: (examples: Example[]) => void
  /** Whether the tab's last send finished with a response. */
  canSave: boolean
  /** Saves the current response as a new example. */
  onSaveCurrent: () => void
}

interface NameEditorProps {
  name: string
  onCommit: (text: string) => void
  onCancel: () => void
}

/** The name being edited: Enter or leaving the field commits, Escape drops the change. */
function NameEditor({ name, onCommit, onCancel }: NameEditorProps) {
  const [text, setText] = useState(name)
  // Set once the edit is over, so the blur that follows Enter or Escape does nothing more.
  const over = useRef(false)
  const finish = (commit: boolean) => {
    if (over.current) return
    over.current = true
    if (commit) onCommit(text)
    else onCancel()
  }
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault()
      finish(true)
    } else if (e.key === 'Escape') {
      e.preventDefault()
      e.stopPropagation()
      finish(false)
    }
  }
  return (
    <input
      className="example-name"
      aria-label="Example name"
      autoFocus
      value={text}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={onKeyDown}
      onBlur={() => finish(true)}
      // Clicks in the field place the caret; they do not choose the row.
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
    />
  )
}

/** The "Examples" sub-tab of the request editor. */
export function ExamplesPanel({ examples, selected, onSelect, onChange, canSave, onSaveCurrent }: ExamplesPanelProps) {
  const list = examples ?? []
  const [renaming, setRenaming] = useState<string | null>(null)

  const commitRename = (id: string, text: string) => {
    setRenaming(null)
    const next = renameExample(list, id, text)
    if (next) onChange(next)
  }

  return (
    <div className="examples-panel">
      <div className="examples-bar">
        <TitledButton
          className="btn small"
          disabled={!canSave}
          title={canSave ? 'Save the current response as an example' : 'Send the request first'}
          onClick={onSaveCurrent}
        >
          <Icon name="plus" size={14} /> Save current response
        </TitledButton>
        <span className="hint">Examples document what a request returns. Postman examples import here.</span>
      </div>
      {list.length === 0 ? (
        <EmptyState title="No examples yet">Send the request, then save the response as an example.</EmptyState>
      ) : (
        <div className="examples-list">
          {list.map((example) => (
            <div
              key={example.id}
              className={example.id === selected ? 'example-row active' : 'example-row'}
              data-example-id={example.id}
              aria-current={example.id === selected ? 'true' : undefined}
              onClick={(e) => {
                // The second click of a double click (which starts a rename) would undo the first.
                if (e.detail > 1) return
                onSelect(exampleAfterClick(example.id, selected))
              }}
            >
              <span className={`status-pill small ${statusClass(example.status)}`}>{exampleStatusLabel(example.status)}</span>
              {renaming === example.id ? (
                <NameEditor
                  name={example.name}
                  onCommit={(text) => commitRename(example.id, text)}
                  onCancel={() => setRenaming(null)}
                />
              ) : (
                <span className="example-name" onDoubleClick={() => setRenaming(example.id)}>
                  {example.name}
                </span>
              )}
              <span className="metric">{exampleBodySize(example.body)}</span>
              <button
                type="button"
                className="icon-btn"
                title="Rename"
                onClick={(e) => {
                  e.stopPropagation()
                  setRenaming(example.id)
                }}
              >
                <Icon name="edit" size={14} />
              </button>
              <button
                type="button"
                className="icon-btn danger"
                title="Delete"
                onClick={(e) => {
                  e.stopPropagation()
                  deleteExample(list, example.id, selected, { onSelect, onChange })
                }}
              >
                <Icon name="trash" size={14} />
              </button>
            </div>
          ))}
        </div>
      )}
    </div>
  )
}
