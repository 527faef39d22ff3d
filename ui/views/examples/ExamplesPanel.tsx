// Placeholder of the examples panel until it is in this build.
import type { Example } from '../../model/records'

/** Properties of `ExamplesPanel`. */
export interface ExamplesPanelProps {
  examples: Example[]
  selected: string | null
  onSelect: (id: string | null) => void
  onChange: (examples: Example[]) => void
  canSave: boolean
  onSaveCurrent: () => void
}

/** A labelled placeholder listing the examples' names. */
export function ExamplesPanel({ examples, onSelect }: ExamplesPanelProps) {
  return (
    <div className="examples-panel" data-stand-in="ExamplesPanel">
      <p className="muted">Examples panel</p>
      {examples.map((e) => (
        <button key={e.id} type="button" className="example-row" onClick={() => onSelect(e.id)}>
          {e.name}
        </button>
      ))}
    </div>
  )
}
