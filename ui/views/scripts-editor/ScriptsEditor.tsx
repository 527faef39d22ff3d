// Stand-in for the scripts editor until the real one lands: it takes the real properties and
// shows a labelled placeholder.
import type { Scripts } from '../../model/records'

/** Properties of `ScriptsEditor`. */
export interface ScriptsEditorProps {
  scripts: Scripts | undefined
  onChange: (scripts: Scripts) => void
  owner: 'request' | 'folder' | 'collection'
}

/** The pre-request and post-response script editors (stand-in). */
export function ScriptsEditor({ owner }: ScriptsEditorProps) {
  return (
    <div className="scripts-editor" data-stand-in="ScriptsEditor">
      <p className="muted">Scripts of this {owner}</p>
    </div>
  )
}
