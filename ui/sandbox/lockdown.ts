// Takes away, before any script runs, the facilities of a worker through which a script could
// reach the network, storage that outlives the worker, or other threads. The worker's own policy
// header (served with its script) blocks what cannot be removed here, such as import(url).

/** Names removed from the worker's global and from every prototype of it. */
export const blockedGlobals = [
  'fetch',
  'XMLHttpRequest',
  'WebSocket',
  'WebSocketStream',
  'EventSource',
  'WebTransport',
  'importScripts',
  'indexedDB',
  'caches',
  'Worker',
  'SharedWorker',
  'BroadcastChannel',
  'FontFace',
] as const

/** Names removed from the worker's navigator: the origin-private file system and its quota
 * live under `storage`, and `locks` is shared with the other threads of the origin. */
export const blockedNavigatorMembers = ['storage', 'locks'] as const

/** The object and each of its prototypes, nearest first. */
function chainOf(target: object): object[] {
  const chain: object[] = []
  for (let o: object | null = target; o !== null; o = Object.getPrototypeOf(o)) chain.push(o)
  return chain
}

/** Deletes `name` from every prototype of `target` and pins it on `target` itself as undefined,
 * not writable and not configurable. Failures are left to `routesLeft` to find. */
function removeName(target: object, name: string): void {
  for (const proto of chainOf(target).slice(1)) {
    try {
      Reflect.deleteProperty(proto, name)
    } catch {
      // checked afterwards
    }
  }
  try {
    Object.defineProperty(target, name, { value: undefined, writable: false, configurable: false, enumerable: false })
  } catch {
    // checked afterwards
  }
}

/** True when `name` reads as undefined on `target` and on each of its prototypes, and cannot be
 * given a value again on `target`. */
function isRemoved(target: object, name: string): boolean {
  const own = Object.getOwnPropertyDescriptor(target, name)
  if (!own || !('value' in own) || own.value !== undefined || own.writable || own.configurable) return false
  return chainOf(target)
    .slice(1)
    .every((proto) => Object.getOwnPropertyDescriptor(proto, name) === undefined)
}

/** Removes every blocked name from `global` (a worker's global object) and its navigator. */
export function lockDown(global: object): void {
  for (const name of blockedGlobals) removeName(global, name)
  const navigator = (global as { navigator?: unknown }).navigator
  if (navigator !== null && typeof navigator === 'object') for (const name of blockedNavigatorMembers) removeName(navigator, name)
}

/** The blocked names that can still be reached on `global` or its navigator, by any prototype
 * of either; empty when the lockdown holds. */
export function routesLeft(global: object): string[] {
  const left: string[] = blockedGlobals.filter((name) => !isRemoved(global, name))
  const navigator = (global as { navigator?: unknown }).navigator
  if (navigator !== undefined && (navigator === null || typeof navigator !== 'object')) left.push('navigator')
  else if (navigator) for (const name of blockedNavigatorMembers) if (!isRemoved(navigator, name)) left.push(`navigator.${name}`)
  return left
}
