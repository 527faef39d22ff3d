// Script libraries evaluated on first use. Every phase runs in a new worker, and evaluating a
// library is most of what loading the worker costs (the cryptography library computes its
// tables when it is evaluated), while few scripts use one. Scripts get a stand-in that behaves
// as the library itself (called, read, written, listed) and evaluates it the first time it is
// touched; the stand-in is the one value a script gets for the library, by parameter or by
// `require`.

// The loader runs in the same worker as the scripts, on a script's first use of a library, so it
// takes nothing from the global or from a built-in prototype when it loads: everything it calls
// is captured here, as the worker's script starts, before any script runs. A script that replaces
// `Function.prototype.call`, Reflect or `Map.prototype.get`, freezes the global or gives
// Object.prototype a `text` neither reaches the loader nor changes what it loads.
const { apply, construct, defineProperty, deleteProperty, get, getOwnPropertyDescriptor, getPrototypeOf, has, ownKeys, set } = Reflect
const FunctionConstructor = Function
const ErrorConstructor = Error
const workerGlobal = globalThis

/** A library's CommonJS source as the build gives it (a `?library` import, vite.config.ts): in the
 * worker, the name of a script of its own beside the worker's; in the tests, its text. */
export interface LibrarySource {
  file?: string
  text?: string
}

/** The global through which a library's script hands over its CommonJS function, by calling it
 * (`zembraScriptLibrary(function (module, exports, define, global, self) {…})`, vite.config.ts). */
const handOverName = 'zembraScriptLibrary'

/** Runs a library's script beside the worker's own, synchronously: the worker's `importScripts`,
 * bound before the lockdown takes it off the global. */
let importScript: ((file: string) => void) | undefined
/** True while a library's script runs; only then is a hand-over taken. */
let receiving = false
/** What the library's script being run handed over. */
let received: unknown

/**
 * Lets libraries given as files be loaded through `load` (the worker calls this with its own
 * `importScripts`, before its lockdown and before any script runs). Pins the hand-over on
 * `global`: not writable, not configurable, so a script can neither replace it nor declare a
 * global of its name in front of it (a classic script's `let` of a name the global holds fixed
 * does not compile), and a frozen global keeps it. Returns false, and loads nothing, when the
 * name could not be pinned.
 */
export function allowLibraryImports(global: object, load: (file: string) => void): boolean {
  // A script may call it too; outside a load, or a second time in one, it does nothing.
  const receive = (factory: unknown): void => {
    if (!receiving) return
    receiving = false
    received = factory
  }
  if (!defineProperty(global, handOverName, { value: receive, writable: false, enumerable: false, configurable: false })) return false
  importScript = load
  return true
}

/** Library texts a worker's own script holds, by name; they take the place of the file. Without
 * a prototype, so a name reads only what was provided. */
const provided: Record<string, string | undefined> = Object.create(null)

/** Gives the library `name` by its text (a worker script that carries it calls this before the
 * worker's first turn). */
export function provideLibrary(name: string, source: LibrarySource): void {
  if (source.text !== undefined) provided[name] = source.text
}

type CommonJs = (module: unknown, exports: unknown, define: undefined, global: undefined, self: unknown) => void

/** Runs a library's CommonJS function. It exports into a module object without a prototype, so
 * that what a script puts on Object.prototype (a `nodeType`, a `require`) does not change where
 * the library puts itself; `define` and `global` are undefined and `self` is the worker's global
 * whatever a script made of those names, as the library's own start-up reads them to choose
 * where to export and which global to build on. */
function runCommonJs<T>(factory: CommonJs): T {
  const exports = { __proto__: null }
  const module = { __proto__: null, exports: exports as unknown }
  factory(module, exports, undefined, undefined, workerGlobal)
  return module.exports as T
}

/** Runs a library's script; what it handed over, or undefined when it did not load or handed
 * nothing. */
function importLibrary(file: string): unknown {
  if (!importScript) return undefined
  received = undefined
  receiving = true
  try {
    importScript(file)
  } catch {
    // a script that does not load hands nothing over
  } finally {
    receiving = false
  }
  const factory = received
  received = undefined
  return factory
}

/**
 * The function that gives the exports of the library `source`, evaluated each time it is called
 * (a stand-in calls it once); `name` says which, in an error and among the texts provided. A
 * library given as a file is loaded on that call, its first use: a worker whose scripts never
 * use it never fetches its text. The source is read now, before any script could give
 * Object.prototype a `text` or a `file`.
 */
export function libraryLoader<T>(name: string, source: LibrarySource): () => T {
  const { file, text } = source
  return () => {
    const own = text ?? provided[name]
    let factory: unknown
    if (own !== undefined) factory = new FunctionConstructor('module', 'exports', 'define', 'global', 'self', own)
    else if (file !== undefined) factory = importLibrary(file)
    if (typeof factory !== 'function') throw new ErrorConstructor(`The script library ${name} could not be loaded.`)
    return runCommonJs<T>(factory as CommonJs)
  }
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
    apply: (_t, self, args) => apply(library() as unknown as (...a: unknown[]) => unknown, self, args),
    construct: (_t, args) => construct(library() as unknown as new (...a: unknown[]) => object, args),
    get: (_t, key) => get(library(), key),
    set: (_t, key, value) => set(library(), key, value),
    has: (_t, key) => has(library(), key),
    deleteProperty: (_t, key) => deleteProperty(library(), key),
    ownKeys: () => ownKeys(library()),
    getOwnPropertyDescriptor: (t, key) => {
      const found = getOwnPropertyDescriptor(library(), key)
      // The library's own properties are reported as configurable, since the target lacks them;
      // one the target holds fixed (a function's "prototype") is reported as the library has it.
      const fixed = getOwnPropertyDescriptor(t, key)
      return found && !found.configurable && !(fixed && !fixed.configurable) ? { ...found, configurable: true } : found
    },
    defineProperty: (_t, key, descriptor) => defineProperty(library(), key, descriptor),
    getPrototypeOf: () => getPrototypeOf(library()),
  }) as T
}
