import { describe, expect, it } from 'vitest'
import { blockedGlobals, lockDown, routesLeft } from './lockdown'

/** A stand-in for a worker's global: the names on its prototypes, as the engines put them. */
function workerLikeGlobal() {
  class EventTargetLike {}
  class WorkerScope extends EventTargetLike {}
  Object.assign(WorkerScope.prototype, { fetch: () => 'sent', importScripts: () => {}, indexedDB: {}, caches: {} })
  class DedicatedScope extends WorkerScope {}
  class NavigatorLike {}
  Object.defineProperty(NavigatorLike.prototype, 'storage', { get: () => ({ getDirectory: () => 'opfs' }), configurable: true })
  Object.defineProperty(NavigatorLike.prototype, 'locks', { get: () => ({}), configurable: true })
  const global = Object.assign(new DedicatedScope(), { XMLHttpRequest: class {}, WebSocket: class {}, navigator: new NavigatorLike() })
  return global as unknown as DedicatedScope & Record<string, unknown>
}

describe('the sandbox lockdown', () => {
  it('removes the names from the global and from every prototype of it and of its navigator', () => {
    const g = workerLikeGlobal()
    const proto = Object.getPrototypeOf(Object.getPrototypeOf(g))
    lockDown(g)
    expect(routesLeft(g)).toEqual([])
    for (const name of blockedGlobals) expect(g[name], name).toBeUndefined()
    expect(proto.fetch).toBeUndefined()
    expect((g.navigator as { storage?: unknown }).storage).toBeUndefined()
    expect(Object.getPrototypeOf(g.navigator).locks).toBeUndefined()
    // Pinned: a script cannot put a name back.
    expect(() => Object.defineProperty(g, 'fetch', { value: () => 'again' })).toThrow(TypeError)
  })

  it('finds every name it could not take away', () => {
    const g = workerLikeGlobal()
    Object.freeze(Object.getPrototypeOf(Object.getPrototypeOf(g)))
    Object.defineProperty(g, 'WebSocket', { value: class {}, configurable: false, writable: false })
    Object.freeze(Object.getPrototypeOf(g.navigator))
    lockDown(g)
    expect(routesLeft(g)).toEqual(['fetch', 'WebSocket', 'importScripts', 'indexedDB', 'caches', 'navigator.storage', 'navigator.locks'])
  })
})
