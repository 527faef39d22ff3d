// The modules a script can `require`.
import CryptoJS from 'crypto-js'
import lodash from 'lodash'
import { randomUuid } from '../../model/ids'
import { chai } from './chai'

const modules: Record<string, () => unknown> = {
  chai: () => chai,
  'crypto-js': () => CryptoJS,
  lodash: () => lodash,
  uuid: () => ({ v4: randomUuid }),
  atob: () => globalThis.atob.bind(globalThis),
  btoa: () => globalThis.btoa.bind(globalThis),
}

/** The module of that name; any other name throws the message that lists the available ones. */
export function requireModule(name: string): unknown {
  const load = Object.prototype.hasOwnProperty.call(modules, name) ? modules[name] : undefined
  if (!load)
    throw new Error(
      `Module '${String(name)}' isn't available in Zembra scripts. Available: chai, crypto-js, lodash, uuid, atob, btoa.`,
    )
  return load()
}

