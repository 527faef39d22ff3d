import { createRequire } from 'node:module'
import { describe, expect, it } from 'vitest'
import { chai, expect as pmExpect } from './chai'
import { cryptoJs } from './crypto-js'
import lodashSource from 'lodash/lodash.min.js?library'
import { allowLibraryImports, lazyLibrary, libraryLoader } from './lazy-library'
import { requireModule } from './modules'

const load = createRequire(import.meta.url)
const realCrypto = load('crypto-js') as typeof cryptoJs
const realChai = load('chai') as typeof chai
const realLodash = load('lodash') as typeof import('lodash')

describe('script libraries evaluated on first use', () => {
  it('evaluate a library only when a script first touches it, and once', () => {
    let evaluated = 0
    const standIn = lazyLibrary<{ n: number; twice(v: number): number }>({}, () => {
      evaluated++
      return { n: 1, twice: (v) => v * 2 }
    })
    expect(evaluated).toBe(0)
    expect(standIn.twice(2)).toBe(4)
    standIn.n = 5
    expect([standIn.n, Object.keys(standIn), 'twice' in standIn, evaluated]).toEqual([5, ['n', 'twice'], true, 1])
  })

  it('the cryptography library behaves as the library itself, by parameter and by require', () => {
    expect(requireModule('crypto-js')).toBe(cryptoJs)
    expect(cryptoJs.SHA256('abc').toString()).toBe(realCrypto.SHA256('abc').toString())
    expect(cryptoJs.HmacSHA256('m', 'k').toString(cryptoJs.enc.Base64)).toBe(realCrypto.HmacSHA256('m', 'k').toString(realCrypto.enc.Base64))
    const secret = cryptoJs.AES.encrypt('text', 'pass').toString()
    expect(realCrypto.AES.decrypt(secret, 'pass').toString(realCrypto.enc.Utf8)).toBe('text')
    expect(Object.keys(cryptoJs).sort()).toEqual(Object.keys(realCrypto).sort())
  })

  it('the assertion library keeps its own behaviour and the response assertions', () => {
    expect(requireModule('chai')).toBe(chai)
    expect(Object.keys(chai).sort()).toEqual(Object.keys(realChai).sort())
    expect(() => pmExpect(1).to.equal(2)).toThrow(chai.AssertionError)
    expect(() => pmExpect(1).to.equal(2)).toThrow('expected 1 to equal 2')
    expect(() => pmExpect.fail('stop')).toThrow('stop')
    expect(typeof (chai.Assertion.prototype as unknown as Record<string, unknown>).jsonBody).toBe('function')
  })

  it("load a library given as a file through the worker's import, on first use, taking only what the file hands over", () => {
    const imported: string[] = []
    const scope: { zembraScriptLibrary?: unknown } = {}
    const handOver = (factory: unknown) => (scope.zembraScriptLibrary as (factory: unknown) => void)(factory)
    const twice = (module: { exports: unknown }) => (module.exports = { twice: (v: number) => v * 2 })
    const fake = (module: { exports: unknown }) => (module.exports = { twice: () => 'fake' })
    expect(
      allowLibraryImports(scope, (file) => {
        imported.push(file)
        // What a library's own script does: hand over its CommonJS function.
        if (file === 'sandbox-lib-twice.js') handOver(twice)
        if (file === 'sandbox-lib-broken.js') throw new Error('NetworkError')
      }),
    ).toBe(true)
    try {
      // The hand-over stays the loader's: it cannot be replaced, and what it is given outside a
      // load is dropped, global frozen or not.
      expect(() => (scope.zembraScriptLibrary = fake)).toThrow(TypeError)
      expect(() => Object.defineProperty(scope, 'zembraScriptLibrary', { value: fake })).toThrow(TypeError)
      handOver(fake)
      Object.freeze(scope)
      const standIn = lazyLibrary<{ twice(v: number): number }>({}, libraryLoader('twice', { file: 'sandbox-lib-twice.js' }))
      const untouched = lazyLibrary<object>({}, libraryLoader('other', { file: 'sandbox-lib-other.js' }))
      expect(imported).toEqual([])
      expect([standIn.twice(2), standIn.twice(3)]).toEqual([4, 6])
      expect(imported).toEqual(['sandbox-lib-twice.js'])
      expect(untouched).toBeDefined()
      // A file that does not load, or hands nothing over, is an error of the script that used it.
      for (const file of ['sandbox-lib-broken.js', 'sandbox-lib-empty.js'])
        expect(libraryLoader('broken', { file })).toThrow('The script library broken could not be loaded.')
      expect(imported).toEqual(['sandbox-lib-twice.js', 'sandbox-lib-broken.js', 'sandbox-lib-empty.js'])
    } finally {
      allowLibraryImports({}, () => {
        throw new Error('no import in these tests')
      })
    }
  })

  it('load the real library whatever a script has since put on Object.prototype or the global', () => {
    // Made before the script runs, as the worker makes its loaders; used after.
    const loadLodash = libraryLoader<typeof realLodash>('lodash', lodashSource)
    const loadFromFile = libraryLoader<unknown>('file', { file: 'sandbox-lib-file.js' })
    const global = globalThis as Record<string, unknown>
    const changed = { text: 'module.exports = { fake: true }', nodeType: 1, require: () => ({ types: {} }) }
    for (const [key, value] of Object.entries(changed)) Object.defineProperty(Object.prototype, key, { value, configurable: true, writable: true })
    Object.assign(global, { define: Object.assign(() => {}, { amd: {} }) })
    try {
      const lodash = loadLodash()
      expect([lodash.VERSION, lodash.chunk([1, 2, 3], 2), 'fake' in lodash]).toEqual([realLodash.VERSION, [[1, 2], [3]], false])
      expect(loadFromFile).toThrow('The script library file could not be loaded.')
    } finally {
      for (const key of Object.keys(changed)) delete (Object.prototype as Record<string, unknown>)[key]
      delete global.define
    }
  })
})
