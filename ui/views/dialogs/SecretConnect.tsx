// The connect row of a linked service: a masked field for a key or token (or the one the
// keychain already holds), the Connect button, and whether to keep the typed one.
import { useEffect, useState } from 'react'
export interface SecretConnectProps {
  /** The field's accessible name, e.g. "Postman API key". */
  label: string
  /** What the field shows while empty. */
  placeholder: string
  value: string
  onChange: (value: string) => void
  /** Whether the keychain holds one already: Connect then works with the field empty. */
  saved: boolean
  busy: boolean
  onConnect: () => void
  remember: boolean
  onRemember: (remember: boolean) => void
  rememberLabel: string
}

export function SecretConnect(p: SecretConnectProps) {
  const canConnect = !p.busy && (p.value.trim() !== '' || p.saved)
  return (
    <>
      <div className="import-connect">
        <input
          type="password"
          aria-label={p.label}
          autoComplete="off"
          placeholder={p.placeholder}
          value={p.value}
          onChange={(e) => p.onChange(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && canConnect) p.onConnect()
          }}
        />
        <button type="button" className="btn primary" disabled={!canConnect} onClick={p.onConnect}>
          {p.busy ? <span className="mini-spinner" /> : null} Connect
        </button>
      </div>
      <label className="check">
        <input type="checkbox" checked={p.remember} onChange={(e) => p.onRemember(e.target.checked)} /> {p.rememberLabel}
      </label>
    </>
  )
}

/**
 * What the keychain holds for a service, as `status` answers it (a hint of the saved value, or
 * null for none; undefined while asking). Asked once when the dialog opens; when one is saved,
 * `connect` runs with it at once.
 */
export function useSavedSecret(status: () => Promise<string | null>, connect: () => void) {
  const [hint, setHint] = useState<string | null | undefined>(undefined)
  useEffect(() => {
    let live = true
    void status().then((h) => {
      if (!live) return
      setHint(h)
      if (h !== null) connect()
    })
    return () => {
      live = false
    }
    // On opening only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [])
  return [hint, setHint] as const
}
