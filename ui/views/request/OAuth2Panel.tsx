// The OAuth 2.0 settings of an auth record, and its token: get a new one, refresh, copy, forget.
import { useEffect, useState, type ReactNode } from 'react'
import { errorText } from '../../model/errors'
import type { Auth, OAuth2Config } from '../../model/records'
import { defaultRedirectUri, forgetTokens, grantTypes, isDirectGrant, oauth2Of, withOAuth2 } from '../../send/oauth2'
import { useAppStore } from '../app-context'
import { Field, Icon, Toggle } from '../kit'
import { expiryText, tokenPreview, tokenState } from './auth-model'
import { SecretInput, TextInput } from './auth-inputs'
import { useVariableContext } from './variable-context'

/** Properties of `OAuth2Panel`. */
export interface OAuth2PanelProps {
  auth: Auth
  onChange: (auth: Auth) => void
  collectionId?: string | null
}

// The clock the expiry text and the token's state follow.
const tickMs = 15000

/** The token box, the actions and the settings of the OAuth 2.0 authentication. */
export function OAuth2Panel({ auth, onChange, collectionId = null }: OAuth2PanelProps) {
  const notify = useAppStore((s) => s.notify)
  const fetchOAuthToken = useAppStore((s) => s.fetchOAuthToken)
  const { vars } = useVariableContext(collectionId)
  const [running, setRunning] = useState<'get' | 'refresh' | null>(null)
  const [error, setError] = useState<string | null>(null)
  const [shown, setShown] = useState(false)
  const [now, setNow] = useState(() => Date.now())
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), tickMs)
    return () => clearInterval(timer)
  }, [])

  const config = oauth2Of(auth)
  // A token that arrives between two ticks (from this panel, or renewed by a send) is judged at
  // the time it arrived, not at the last tick before it.
  useEffect(() => setNow(Date.now()), [config.accessToken, config.expiresAt])
  const browser = !isDirectGrant(config.grant)
  const set = <K extends keyof OAuth2Config>(key: K, value: OAuth2Config[K]) => {
    setError(null)
    onChange(withOAuth2(auth, { [key]: value }))
  }
  const text = (key: KeysOfType<OAuth2Config, string>, label: string, placeholder?: string) => (
    <TextInput value={config[key]} onChange={(v) => set(key, v)} placeholder={placeholder} ariaLabel={label} />
  )
  const secret = (key: 'clientSecret' | 'password', label: string) => (
    <SecretInput value={config[key]} onChange={(v) => set(key, v)} shown={shown} onToggle={() => setShown(!shown)} ariaLabel={label} />
  )

  const run = async (action: 'get' | 'refresh') => {
    if (running) return
    setRunning(action)
    setError(null)
    try {
      const tokens = await fetchOAuthToken(action, config, new Map(vars))
      onChange(withOAuth2(auth, tokens))
      notify(action === 'get' ? 'Got a new access token' : 'Refreshed the access token')
    } catch (e) {
      setError(errorText(e))
    } finally {
      setRunning(null)
    }
  }

  const state = tokenState(config, now)
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(config.accessToken)
      notify('Copied access token')
    } catch (e) {
      notify(errorText(e), 'error')
    }
  }

  return (
    <div className="oauth2">
      <div className={`token-box ${state}`}>
        <div className="token-head">
          <Icon name="key" size={14} />
          <span>{state === 'none' ? 'No access token yet' : 'Access token'}</span>
          <span className="spacer" />
          {state !== 'none' ? (
            <div className="token-actions">
              <button type="button" className="btn small" onClick={() => void copy()}>
                Copy token
              </button>
              <button type="button" className="btn small" onClick={() => onChange(forgetTokens(auth))}>
                Forget this token
              </button>
            </div>
          ) : null}
        </div>
        {state !== 'none' ? (
          <>
            <div className="token-value" title={shown ? config.accessToken : undefined}>
              {shown ? config.accessToken : tokenPreview(config.accessToken)}
            </div>
            <div className="muted token-expiry">
              <span className={state === 'expired' ? 'expired' : undefined}>{expiryText(config, now)}</span>
              {config.refreshToken !== '' ? ' · refresh token stored' : ''}
            </div>
          </>
        ) : null}
      </div>

      <div className="oauth-actions">
        <button type="button" className="btn primary" disabled={running !== null} onClick={() => void run('get')}>
          {running === 'get' ? <span className="mini-spinner" /> : null}
          {browser ? 'Get new access token…' : 'Get new access token'}
        </button>
        {config.refreshToken !== '' ? (
          <button type="button" className="btn" disabled={running !== null} onClick={() => void run('refresh')}>
            {running === 'refresh' ? <span className="mini-spinner" /> : null} Refresh
          </button>
        ) : null}
      </div>
      {browser ? <p className="hint">Opens the provider’s sign-in page in a Zembra window.</p> : null}
      {error !== null ? <div className="script-error">{error}</div> : null}

      <Field label="Grant type">
        <select aria-label="Grant type" value={config.grant} onChange={(e) => set('grant', e.target.value)}>
          {grantTypes.map((g) => (
            <option key={g.id} value={g.id}>
              {g.label}
            </option>
          ))}
        </select>
      </Field>
      {browser ? <Field label="Authorization URL">{text('authUrl', 'Authorization URL', 'https://example.com/oauth/authorize')}</Field> : null}
      {config.grant !== 'implicit' ? <Field label="Access token URL">{text('tokenUrl', 'Access token URL', 'https://example.com/oauth/token')}</Field> : null}
      {browser ? (
        <Field label="Callback URL" hint="Must match a redirect URI registered with the provider. Zembra catches the redirect, so any URL works.">
          {text('redirectUri', 'Callback URL', defaultRedirectUri)}
        </Field>
      ) : null}
      <Field label="Client ID">{text('clientId', 'Client ID')}</Field>
      {config.grant !== 'implicit' ? <Field label="Client secret">{secret('clientSecret', 'Client secret')}</Field> : null}
      {config.grant === 'password' ? (
        <>
          <Field label="Username">{text('username', 'Username')}</Field>
          <Field label="Password">{secret('password', 'Password')}</Field>
        </>
      ) : null}
      <Field label="Scope" hint="Space-separated.">
        {text('scope', 'Scope', 'e.g. read write')}
      </Field>
      {config.grant === 'authorization_code' ? (
        <Field label="PKCE" hint="Proof Key for Code Exchange. Required by most providers for desktop apps.">
          <div className="oauth-pkce">
            <Toggle checked={config.pkce} onChange={(v) => set('pkce', v)} ariaLabel="PKCE" />
            {config.pkce ? (
              <select aria-label="PKCE method" value={config.pkceMethod} onChange={(e) => set('pkceMethod', e.target.value)}>
                <option value="S256">SHA-256</option>
                <option value="plain">Plain</option>
              </select>
            ) : null}
          </div>
        </Field>
      ) : null}
      <details className="oauth-advanced">
        <summary>Advanced</summary>
        <div className="form">
          <Field label="Audience" hint={<>Sent as <code>audience</code> (Auth0 and others).</>}>
            {text('audience', 'Audience')}
          </Field>
          {browser ? (
            <Field label="State" hint="Leave empty for a random value per sign-in.">
              {text('state', 'State', 'random')}
            </Field>
          ) : null}
          {config.grant !== 'implicit' ? (
            <Field label="Client authentication">
              {choice(config.clientAuth, (v) => set('clientAuth', v), 'Client authentication', [
                ['header', 'Basic auth header'],
                ['body', 'In the request body'],
              ])}
            </Field>
          ) : null}
          <Field label="Add token to">
            {choice(config.addTo, (v) => set('addTo', v), 'Add token to', [
              ['header', 'Authorization header'],
              ['query', 'access_token query parameter'],
            ])}
          </Field>
          {config.addTo === 'header' ? <Field label="Header prefix">{text('headerPrefix', 'Header prefix', 'Bearer')}</Field> : null}
          <Field
            label="Refresh automatically"
            inline
            hint={
              browser
                ? 'Before sending, use the refresh token when the access token has expired.'
                : 'Before sending, refresh an expired token, or get one when there is none.'
            }
          >
            <Toggle checked={config.autoRefresh} onChange={(v) => set('autoRefresh', v)} ariaLabel="Refresh automatically" />
          </Field>
        </div>
      </details>
    </div>
  )
}

type KeysOfType<T, V> = { [K in keyof T]: T[K] extends V ? K : never }[keyof T]

function choice(value: string, onChange: (value: string) => void, label: string, options: Array<[string, ReactNode]>) {
  return (
    <select aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
      {options.map(([v, text]) => (
        <option key={v} value={v}>
          {text}
        </option>
      ))}
    </select>
  )
}
