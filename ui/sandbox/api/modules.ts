// The modules a script can `require`.
import { cryptoJs } from './crypto-js'
import { lodash } from './lodash'
import { randomUuid } from '../../model/ids'
import { safeText } from '../../scripts/text'
import { chai } from './chai'

const modules: Record<string, () => unknown> = {
  chai: () => chai,
  'crypto-js': () => cryptoJs,
  lodash: () => lodash,
  uuid: () => ({ v4: randomUuid }),
  atob: () => globalThis.atob.bind(globalThis),
  btoa: () => globalThis.btoa.bind(globalThis),
}

// Taken before any script runs: a script's `Object.prototype.hasOwnProperty` (or a `call` of its
// own) would otherwise be handed the table above, and could put its own libraries in it.
const hasOwn = Object.hasOwn

/** The module of that name; any other name throws the message that lists the available ones. */
export function requireModule(name: unknown): unknown {
  const key = safeText(name)
  const load = hasOwn(modules, key) ? modules[key] : undefined
  if (!load) throw new Error(`Module '${key}' isn't available in Zembra scripts. Available: chai, crypto-js, lodash, uuid, atob, btoa.`)
  return load()
}
