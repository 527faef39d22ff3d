// The authentication of a request, folder, collection or MCP entry. Every change goes to the
// caller as a whole new record; changing the type keeps the other types' fields.
import { lazy, Suspense, useState, type ReactNode } from 'react'
import type { Auth, AuthType } from '../../model/records'
import { Field } from '../kit'
import { authTypes, inheritText, type InheritedAuth } from './auth-model'
import { SecretInput, TextInput } from './auth-inputs'

// The OAuth 2.0 fields and their token actions load when that type is first shown.
const OAuth2Panel = lazy(() => import('./OAuth2Panel').then((m) => ({ default: m.OAuth2Panel })))

/** Properties of `AuthEditor`. */
export interface AuthEditorProps {
  auth: Auth
  onChange: (auth: Auth) => void
  /** False for collections, which have no parent. */
  allowInherit?: boolean
  /** The nearest ancestor that sets authentication, and that authentication's type. */
  inheritedFrom?: InheritedAuth
  /** Selects the variables that the OAuth 2.0 panel resolves. */
  collectionId?: string | null
}

/** The type list, the type's fields and the hint about variables. */
export function AuthEditor({ auth, onChange, allowInherit = true, inheritedFrom, collectionId = null }: AuthEditorProps) {
  const [shown, setShown] = useState(false)
  const set = (patch: Partial<Auth>) => onChange({ ...auth, ...patch })
  const secret = (key: 'password' | 'token' | 'value', label: string, placeholder?: string) => (
    <SecretInput value={auth[key]} onChange={(v) => set({ [key]: v })} shown={shown} onToggle={() => setShown(!shown)} placeholder={placeholder} ariaLabel={label} />
  )
  const types = authTypes.filter((t) => allowInherit || t.type !== 'inherit')

  let fields: ReactNode = null
  switch (auth.type) {
    case 'inherit':
      fields = <p className="muted auth-inherit">{inheritText(inheritedFrom)}</p>
      break
    case 'none':
      fields = <p className="muted">This request is sent without authorization.</p>
      break
    case 'basic':
      fields = (
        <>
          <Field label="Username">
            <TextInput value={auth.username} onChange={(username) => set({ username })} ariaLabel="Username" />
          </Field>
          <Field label="Password">{secret('password', 'Password')}</Field>
        </>
      )
      break
    case 'bearer':
      fields = (
        <>
          <Field label="Token">{secret('token', 'Token', '{{token}}')}</Field>
          <Field label="Prefix" hint="Sent before the token in the Authorization header.">
            <TextInput value={auth.prefix} onChange={(prefix) => set({ prefix })} placeholder="Bearer" ariaLabel="Prefix" />
          </Field>
        </>
      )
      break
    case 'apikey':
      fields = (
        <>
          <Field label="Key">
            <TextInput value={auth.key} onChange={(key) => set({ key })} placeholder="X-API-Key" ariaLabel="Key" />
          </Field>
          <Field label="Value">{secret('value', 'Value', '{{apiKey}}')}</Field>
          <Field label="Add to">
            <select aria-label="Add to" value={auth.addTo} onChange={(e) => set({ addTo: e.target.value as Auth['addTo'] })}>
              <option value="header">Header</option>
              <option value="query">Query params</option>
            </select>
          </Field>
        </>
      )
      break
    case 'oauth2':
      fields = (
        <Suspense fallback={null}>
          <OAuth2Panel auth={auth} onChange={onChange} collectionId={collectionId} />
        </Suspense>
      )
      break
  }

  return (
    <div className="form auth-editor">
      <Field label="Type">
        <select aria-label="Type" value={auth.type} onChange={(e) => set({ type: e.target.value as AuthType })}>
          {types.map((t) => (
            <option key={t.type} value={t.type}>
              {t.label}
            </option>
          ))}
        </select>
      </Field>
      {fields}
      <p className="hint">Values can use {'{{variables}}'}.</p>
    </div>
  )
}
