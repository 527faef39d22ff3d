// Placeholder of the scripts editor until it is in this build.
import type { Scripts } from '../../model/records'

/** Properties of `ScriptsEditor`. */
export interface ScriptsEditorProps {
  scripts: Scripts | undefined
  onChange: (scripts: Scripts) => void
  owner: 'request' | 'collection' | 'folder'
}

/** A labelled placeholder. */
export function ScriptsEditor(_props: ScriptsEditorProps) {
  return (
    <div className="scripts-editor" data-stand-in="ScriptsEditor">
      <p className="muted">Scripts editor</p>
    </div>
  )
}

export default ScriptsEditor
