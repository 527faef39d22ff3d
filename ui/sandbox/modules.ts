// What `require` offers scripts: the three script libraries and three small platform helpers.
import { safeText } from '../scripts/text'

/** The script libraries, as the script API loads them. */
export interface ScriptLibraries {
  chai: unknown
  'crypto-js': unknown
  lodash: unknown
}

/** The names `require` knows, in the order its error lists them. */
export const moduleNames = ['chai', 'crypto-js', 'lodash', 'uuid', 'atob', 'btoa'] as const

/** A random version-4 UUID, lower case with dashes. */
function uuidV4(): string {
  // randomUUID exists only in secure contexts; the same thing from random bytes otherwise.
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID()
  const b = crypto.getRandomValues(new Uint8Array(16))
  b[6] = (b[6] & 0x0f) | 0x40
  b[8] = (b[8] & 0x3f) | 0x80
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('')
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`
}

/** The `require` of scripts: the module of that name; any other name throws. */
export function moduleFunction(libraries: ScriptLibraries) {
  const platform: Record<string, unknown> = {
    uuid: Object.freeze({ v4: uuidV4 }),
    atob: (text: string) => atob(text),
    btoa: (text: string) => btoa(text),
  }
  return function require(name: unknown): unknown {
    const key = safeText(name)
    if (key === 'chai' || key === 'crypto-js' || key === 'lodash') return libraries[key]
    if (Object.prototype.hasOwnProperty.call(platform, key)) return platform[key]
    throw new Error(`Module '${key}' isn't available in Zembra scripts. Available: ${moduleNames.join(', ')}.`)
  }
}
