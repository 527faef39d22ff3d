// How errors and values read in test results, assertion messages and logs.

/** An error's message, after "{name}: " unless it is a plain Error or an AssertionError; any
 * other thrown value as text. */
export function errorText(e: unknown): string {
  if (e instanceof Error || (typeof e === 'object' && e !== null && 'message' in e && 'name' in e)) {
    const { name, message } = e as { name: unknown; message: unknown }
    const text = String(message)
    return name === 'Error' || name === 'AssertionError' ? text : `${String(name)}: ${text}`
  }
  return String(e)
}

/** A value as a log shows it: a text as itself, an error by its stack, functions and big
 * integers by name and digits, anything else as JSON indented by 2 with repeated objects
 * written "[Circular]". */
export function formatLogValue(value: unknown): string {
  if (typeof value === 'string') return value
  if (value instanceof Error) return value.stack || `${value.name}: ${value.message}`
  if (value === undefined) return 'undefined'
  if (typeof value === 'function') return `[Function ${value.name || 'anonymous'}]`
  if (typeof value === 'bigint') return `${value}n`
  try {
    const seen = new WeakSet<object>()
    const text = JSON.stringify(
      value,
      (_key, v: unknown) => {
        if (typeof v === 'bigint') return `${v}n`
        if (typeof v === 'object' && v !== null) {
          if (seen.has(v)) return '[Circular]'
          seen.add(v)
          if (v instanceof Map) return Object.fromEntries(v)
          if (v instanceof Set) return [...v]
        }
        return v
      },
      2,
    )
    return text === undefined ? String(value) : text
  } catch {
    return String(value)
  }
}
