// The auth editor's types and the texts of its inherit line and its OAuth 2.0 token box.
import type { AuthType, OAuth2Config } from '../../model/records'
import { isTokenExpired } from '../../send/oauth2'

/** The authentication types in list order, with their labels. */
export const authTypes: ReadonlyArray<{ type: AuthType; label: string }> = [
  { type: 'inherit', label: 'Inherit from parent' },
  { type: 'none', label: 'No auth' },
  { type: 'basic', label: 'Basic auth' },
  { type: 'bearer', label: 'Bearer token' },
  { type: 'apikey', label: 'API key' },
  { type: 'oauth2', label: 'OAuth 2.0' },
]

/** The nearest ancestor that sets authentication: its name (none when no ancestor does) and
 * that authentication's type. */
export interface InheritedAuth {
  name?: string | null
  type: AuthType
}

/** The line shown for "Inherit from parent". */
export function inheritText(from: InheritedAuth | undefined): string {
  if (!from?.name) return 'No parent sets auth, so none is sent.'
  const label = authTypes.find((t) => t.type === from.type)?.label ?? from.type
  return `Uses ${label.toLowerCase()} from "${from.name}".`
}

/** How long a token has left, in words, at `now` (ms since the epoch). */
export function expiryText(config: Pick<OAuth2Config, 'expiresAt'>, now: number): string {
  if (!config.expiresAt) return 'No expiry given'
  const s = Math.round((config.expiresAt - now) / 1000)
  if (s <= 0) return 'Expired'
  if (s < 90) return `Expires in ${s} s`
  if (s < 5400) return `Expires in ${Math.round(s / 60)} min`
  if (s < 172800) return `Expires in ${Math.round(s / 3600)} h`
  return `Expires ${new Date(config.expiresAt).toLocaleDateString()}`
}

/** The token box's state: "none" without an access token, else "expired" or "valid". */
export function tokenState(config: Pick<OAuth2Config, 'accessToken' | 'expiresAt'>, now: number): 'none' | 'expired' | 'valid' {
  if (config.accessToken === '') return 'none'
  return isTokenExpired(config, now) ? 'expired' : 'valid'
}

/** The token as the box shows it while hidden: its start, "••••••••", and for a token over 16
 * characters its last four. */
export function tokenPreview(token: string): string {
  const start = token.slice(0, Math.min(6, Math.floor(token.length / 3)))
  return `${start}••••••••${token.length > 16 ? token.slice(-4) : ''}`
}
