// Short texts the views show for sizes, durations, ages, statuses and methods.

/** Bytes as "512 B", "1.50 KB", "12.3 KB" or "2.00 MB". */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(bytes < 10240 ? 2 : 1)} KB`
  return `${(bytes / 1048576).toFixed(2)} MB`
}

/** A whole count with its thousands grouped as "79,676", as `toLocaleString` writes it in
 * English, without the locale's number formatting: its first use in a window loads the locale's
 * data, tens of milliseconds in one task. */
export function formatCount(n: number): string {
  const digits = String(Math.trunc(Math.abs(n)))
  let out = digits.slice(0, ((digits.length - 1) % 3) + 1)
  for (let i = out.length; i < digits.length; i += 3) out += ',' + digits.slice(i, i + 3)
  return n <= -1 ? '-' + out : out
}

/** Milliseconds as "250 ms", "1.50 s" or "2m 5s". */
export function formatDuration(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)} ms`
  if (ms < 60000) return `${(ms / 1000).toFixed(2)} s`
  // Rounded as a whole, so 119.6 s reads "2m 0s" rather than "1m 60s".
  const seconds = Math.round(ms / 1000)
  return `${Math.floor(seconds / 60)}m ${seconds % 60}s`
}

/** How long ago a time stamp (ms since the epoch) was: "just now", "5m ago", "3h ago", or
 * the local date from a day on. */
export function formatAgo(at: number, now = Date.now()): string {
  const seconds = Math.round((now - at) / 1000)
  if (seconds < 60) return 'just now'
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ago`
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}h ago`
  return new Date(at).toLocaleDateString()
}

/** The styling class of a status code; "s-none" without one. */
export function statusClass(status: number | null | undefined): string {
  if (!status) return 's-none'
  if (status < 200) return 's-info'
  if (status < 300) return 's-ok'
  if (status < 400) return 's-redirect'
  if (status < 500) return 's-client'
  return 's-server'
}

/** The methods the method picker offers and `methodClass` colours. */
export const standardMethods = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS']

/** "m-get" and the like for standard methods in any case, else "m-other". */
export function methodClass(method: string): string {
  const upper = method.toUpperCase()
  return standardMethods.includes(upper) ? `m-${upper.toLowerCase()}` : 'm-other'
}

/** The method in upper case, with DELETE and OPTIONS shortened to DEL and OPT. */
export function methodLabel(method: string): string {
  const upper = method.toUpperCase()
  return upper === 'DELETE' ? 'DEL' : upper === 'OPTIONS' ? 'OPT' : upper
}

/** The JSON text written again with `indent` (spaces, or the text itself); null when it is not JSON. */
export function reindentJson(text: string, indent: number | string = 2): string | null {
  try {
    return JSON.stringify(JSON.parse(text), null, indent)
  } catch {
    return null
  }
}

/** The longest name or text drawn as it is; a longer one is cut for display (the record keeps
 * it whole). Laying out megabytes of text in a row, a tab or a title stalls the page. */
export const kDisplayCut = 300

/** `text` as drawn: cut after `max` characters with "…" (never between the halves of a
 * surrogate pair). */
export function shortText(text: string, max = kDisplayCut): string {
  if (text.length <= max) return text
  let end = max
  const c = text.charCodeAt(end - 1)
  if (c >= 0xd800 && c <= 0xdbff) end--
  return `${text.slice(0, end)}…`
}
