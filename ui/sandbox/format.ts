// Texts of script values: what a failed script or test reports, and what its console writes.
// None of these throws, whatever a script hands them.
import { safeText } from '../scripts/text'

const isErrorLike = (v: unknown): v is { name?: unknown; message?: unknown; stack?: unknown } => {
  try {
    return v instanceof Error
  } catch {
    return false
  }
}

/** A thrown value as text: an error's message, after "{name}: " unless the name is "Error" or
 * "AssertionError"; any other value turned into text. */
export function errorText(e: unknown): string {
  if (!isErrorLike(e)) return safeText(e)
  try {
    const name = safeText(e.name)
    const message = safeText(e.message)
    return name === 'Error' || name === 'AssertionError' ? message : `${name}: ${message}`
  } catch {
    return safeText(e)
  }
}

/** A logged value as text: a text itself; an error its stack, else "{name}: {message}";
 * functions, big integers and undefined by their own forms; anything else as JSON indented by 2
 * spaces, with "[Circular]" for an object met again, maps as objects and sets as lists. */
export function formatLogValue(value: unknown): string {
  if (typeof value === 'string') return value
  if (value === undefined) return 'undefined'
  if (typeof value === 'function') return `[Function ${safeText(value.name) || 'anonymous'}]`
  if (typeof value === 'bigint') return `${value}n`
  if (isErrorLike(value)) {
    try {
      if (typeof value.stack === 'string' && value.stack !== '') return value.stack
      return `${safeText(value.name)}: ${safeText(value.message)}`
    } catch {
      return safeText(value)
    }
  }
  try {
    const seen = new WeakSet<object>()
    const json = JSON.stringify(
      value,
      (_key, v: unknown) => {
        if (typeof v === 'bigint') return `${v}n`
        if (v !== null && typeof v === 'object') {
          if (seen.has(v)) return '[Circular]'
          seen.add(v)
          if (v instanceof Map) return Object.fromEntries(v)
          if (v instanceof Set) return [...v]
        }
        return v
      },
      2,
    )
    return typeof json === 'string' ? json : safeText(value)
  } catch {
    return safeText(value)
  }
}

/** Logged arguments as one line, joined by single spaces. */
export const formatLogArgs = (args: readonly unknown[]) => args.map(formatLogValue).join(' ')
