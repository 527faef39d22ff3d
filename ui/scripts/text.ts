// Turning any value into text without throwing: scripts may produce values (an object without
// a prototype, a proxy, a throwing toString) whose plain conversion throws.

/** The value as text: a text unchanged, else `String(value)`, else the object's tag
 * ("[object Object]"); never throws. */
export function safeText(value: unknown): string {
  if (typeof value === 'string') return value
  try {
    return String(value)
  } catch {
    try {
      return Object.prototype.toString.call(value)
    } catch {
      return '[object]'
    }
  }
}

/** A value as a variable's text: a text unchanged; an object (not null) as its JSON text;
 * anything else, and an object that has no JSON text, as its text form. Never throws. */
export function variableText(value: unknown): string {
  if (typeof value === 'string') return value
  if (value !== null && typeof value === 'object') {
    try {
      const json = JSON.stringify(value)
      if (typeof json === 'string') return json
    } catch {
      // a cycle or a throwing toJSON: fall back to the text form
    }
  }
  return safeText(value)
}
