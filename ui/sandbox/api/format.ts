// How errors and values read in test results, assertion messages and logs. None of these throws,
// whatever a script hands them (an object without a prototype, a proxy, a throwing getter).
import { safeText } from '../../scripts/text'

type ErrorLike = { name?: unknown; message?: unknown; stack?: unknown }

/** An error object, or any object with both a name and a message. */
function isErrorLike(v: unknown): v is ErrorLike {
  try {
    return v instanceof Error || (typeof v === 'object' && v !== null && 'message' in v && 'name' in v)
  } catch {
    return false
  }
}

/** An error's message, after "{name}: " unless it is a plain Error or an AssertionError; any
 * other thrown value as text. */
export function thrownText(e: unknown): string {
  if (!isErrorLike(e)) return safeText(e)
  try {
    const name = safeText(e.name)
    const message = safeText(e.message)
    return name === 'Error' || name === 'AssertionError' ? message : `${name}: ${message}`
  } catch {
    return safeText(e)
  }
}

/** A value as a log shows it: a text as itself, an error by its stack (else "{name}: {message}"),
 * functions, big integers and undefined by their own forms, anything else as JSON indented by 2
 * with an object met again written "[Circular]", maps as objects and sets as lists; its text form
 * when it has no JSON. */
export function formatLogValue(value: unknown): string {
  if (typeof value === 'string') return value
  if (value === undefined) return 'undefined'
  if (typeof value === 'function') return `[Function ${safeText(value.name) || 'anonymous'}]`
  if (typeof value === 'bigint') return `${value}n`
  let isError = false
  try {
    isError = value instanceof Error
  } catch {
    // a proxy that refuses the check is formatted like any other object
  }
  if (isError) {
    const e = value as ErrorLike
    try {
      if (typeof e.stack === 'string' && e.stack !== '') return e.stack
      return `${safeText(e.name)}: ${safeText(e.message)}`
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
