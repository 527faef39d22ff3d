// The general utility library, evaluated on first use. Every phase runs in a new worker, and
// evaluating the library is most of what loading the worker costs, while few scripts use it.
// Scripts get a stand-in that behaves as the library itself (called, read, written, listed) and
// evaluates it the first time it is touched; `_` and `require('lodash')` are the same value.
import type { LoDashStatic } from 'lodash'
import source from 'lodash/lodash.min.js?raw'

let loaded: LoDashStatic | undefined

/** The library, evaluated now if it was not yet; it exports itself into the module object it is
 * given, and touches no global. */
function library(): LoDashStatic {
  if (!loaded) {
    const module = { exports: {} as unknown }
    new Function('module', 'exports', source)(module, module.exports)
    loaded = module.exports as LoDashStatic
  }
  return loaded
}

// A function target, so that the stand-in can be called like the library.
const target = function lodash() {} as unknown as LoDashStatic

export const lodash: LoDashStatic = new Proxy(target, {
  apply: (_t, self, args) => Reflect.apply(library() as unknown as (...a: unknown[]) => unknown, self, args),
  construct: (_t, args) => Reflect.construct(library() as unknown as new (...a: unknown[]) => object, args),
  get: (_t, key) => Reflect.get(library(), key),
  set: (_t, key, value) => Reflect.set(library(), key, value),
  has: (_t, key) => Reflect.has(library(), key),
  deleteProperty: (_t, key) => Reflect.deleteProperty(library(), key),
  ownKeys: () => Reflect.ownKeys(library()),
  getOwnPropertyDescriptor: (_t, key) => {
    const found = Reflect.getOwnPropertyDescriptor(library(), key)
    // The target's own fixed "prototype" must be reported as it is on the target.
    return found && !found.configurable && key !== 'prototype' ? { ...found, configurable: true } : found
  },
  defineProperty: (_t, key, descriptor) => Reflect.defineProperty(library(), key, descriptor),
  getPrototypeOf: () => Reflect.getPrototypeOf(library()),
})
