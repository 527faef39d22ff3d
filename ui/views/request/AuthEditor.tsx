// Stand-in for the authentication editor until the real one lands: it takes the real
// properties and shows what it was given.
import type { Auth, AuthType } from '../../model/records'

/** Properties of `AuthEditor`. */
export interface AuthEditorProps {
  auth: Auth
  onChange: (auth: Auth) => void
  /** False for collections, which have no parent. */
  allowInherit?: boolean
  /** The nearest ancestor that sets authentication (no name when none) and its type. */
  inheritedFrom?: { name?: string; type: AuthType }
  /** Selects the variables the OAuth 2.0 panel resolves. */
  collectionId?: string | null
}

/** The authentication editor (stand-in). */
export function AuthEditor({ auth, inheritedFrom }: AuthEditorProps) {
  return (
    <div className="auth-editor" data-stand-in="AuthEditor">
      <p className="muted">Authentication: {auth.type}</p>
      {auth.type === 'inherit' && inheritedFrom?.name ? (
        <p className="muted">
          Uses {inheritedFrom.type} auth from "{inheritedFrom.name}".
        </p>
      ) : null}
    </div>
  )
}
