// Script libraries evaluated on first use. Every phase runs in a new worker, and evaluating a
// library is most of what loading the worker costs (the cryptography library computes its
// tables when it is evaluated), while few scripts use one. Scripts get a stand-in that behaves
// as the library itself (called, read, written, listed) and evaluates it the first time it is
// touched; the stand-in is the one value a script gets for the library, by parameter or by
// `require`.

/** A library's CommonJS source as the build gives it (a `?library` import, vite.config.ts): in the
 * worker, the name of a script of its own beside the worker's; in the tests, its text. */
export interface LibrarySource {
  file?: string
  text?: string
}

/** Where a library's script hands over its CommonJS function. */
const handOver = 'zembraScriptLibrary'

/** Runs a classic script beside the worker's own, synchronously; the worker's `importScripts`,
 * kept before the lockdown takes it off the global. */
let importScript: ((file: string) => void) | undefined

/** Lets libraries given as files be loaded through `load` (the worker calls this before its
 * lockdown, with its own `importScripts`). */
export function allowLibraryImports(load: (file: string) => void): void {
  importScript = load
}

/** Library texts a worker's own script holds, by name; they take the place of the file. */
const provided = new Map<string, string>()

/** Gives the library `name` by its text (a worker script that carries it calls this before the
 * worker's first turn). */
export function provideLibrary(name: string, source: LibrarySource): void {
  if (source.text !== undefined) provided.set(name, source.text)
}

/** Evaluates a library's CommonJS source text: it exports itself into the module object it is
 * given and touches no global. */
export function evaluateCommonJs<T>(source: string): T {
  const module = { exports: {} as unknown }
  new Function('module', 'exports', source)(module, module.exports)
  return module.exports as T
}

/** The exports of the library `source`; `name` says which, in an error and among the texts
 * provided. A library given as a file is loaded now, its first use: a worker whose scripts never
 * use it never fetches its text. */
export function loadLibrary<T>(name: string, source: LibrarySource): T {
  const text = source.text ?? provided.get(name)
  if (text !== undefined) return evaluateCommonJs<T>(text)
  const global = globalThis as Record<string, unknown>
  let factory: unknown
  try {
    if (!importScript || source.file === undefined) throw new Error('no loader')
    importScript(source.file)
    factory = global[handOver]
  } catch {
    factory = undefined
  } finally {
    Reflect.deleteProperty(global, handOver)
  }
  if (typeof factory !== 'function') throw new Error(`The script library ${name} could not be loaded.`)
  const module = { exports: {} as unknown }
  ;(factory as (module: unknown, exports: unknown) => void)(module, module.exports)
  return module.exports as T
}

/**
 * A stand-in for the library `load` gives, which is called once, on the first touch. `target`
 * is what the stand-in is before then: a function for a library that is called itself, else an
 * object.
 */
export function lazyLibrary<T extends object>(target: object, load: () => T): T {
  let loaded: T | undefined
  const library = (): T => (loaded ??= load())
  return new Proxy(target, {
    apply: (_t, self, args) => Reflect.apply(library() as unknown as (...a: unknown[]) => unknown, self, args),
    construct: (_t, args) => Reflect.construct(library() as unknown as new (...a: unknown[]) => object, args),
    get: (_t, key) => Reflect.get(library(), key),
    set: (_t, key, value) => Reflect.set(library(), key, value),
    has: (_t, key) => Reflect.has(library(), key),
    deleteProperty: (_t, key) => Reflect.deleteProperty(library(), key),
    ownKeys: () => Reflect.ownKeys(library()),
    getOwnPropertyDescriptor: (t, key) => {
      const found = Reflect.getOwnPropertyDescriptor(library(), key)
      // The library's own properties are reported as configurable, since the target lacks them;
      // one the target holds fixed (a function's "prototype") is reported as the library has it.
      const fixed = Reflect.getOwnPropertyDescriptor(t, key)
      return found && !found.configurable && !(fixed && !fixed.configurable) ? { ...found, configurable: true } : found
    },
    defineProperty: (_t, key, descriptor) => Reflect.defineProperty(library(), key, descriptor),
    getPrototypeOf: () => Reflect.getPrototypeOf(library()),
  }) as T
}
