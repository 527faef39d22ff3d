// Masking known secret values wherever a text holds them, in the spellings a request gives
// them: as written, percent-encoded (a query or form body), JSON-escaped (a JSON text), inside
// a single-quoted shell word (a cURL command), base64-encoded (a Basic credential that is the
// value itself), and inside the base64 of a Basic credential.
import { base64ToUtf8, utf8ToBase64 } from './encoding'
import { percentEncode } from './query-params'

/** The distinct non-empty values, longest first, so that a secret holding another is masked
 * whole. */
export function secretsLongestFirst(values: Iterable<string>): string[] {
  return [...new Set([...values].filter((v) => v !== ''))].sort((a, b) => b.length - a.length)
}

function spellings(value: string): string[] {
  const forms = new Set([value, percentEncode(value), JSON.stringify(value).slice(1, -1), value.replace(/'/g, `'\\''`), utf8ToBase64(value)])
  return [...forms].filter((f) => f !== '')
}

/** The text with every spelling of every secret replaced by `mask`. A Basic credential whose
 * decoded text holds a secret is masked whole, since its base64 gives the secret back to
 * anyone. `secrets` come longest first (`secretsLongestFirst`). */
export function maskSecretValues(text: string, secrets: readonly string[], mask: string): string {
  if (secrets.length === 0 || text === '') return text
  let out = text.replace(/(Basic\s+)([A-Za-z0-9+/]+={0,2})/g, (whole, scheme: string, token: string) => {
    let decoded = ''
    try {
      decoded = base64ToUtf8(token)
    } catch {
      return whole
    }
    return secrets.some((s) => decoded.includes(s)) ? `${scheme}${mask}` : whole
  })
  for (const secret of secrets) for (const form of spellings(secret)) out = out.split(form).join(mask)
  return out
}
