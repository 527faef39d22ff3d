import { createRequire } from 'node:module'
import { describe, expect, it } from 'vitest'
import { chai, expect as pmExpect } from './chai'
import { cryptoJs } from './crypto-js'
import { allowLibraryImports, lazyLibrary, loadLibrary } from './lazy-library'
import { requireModule } from './modules'

const load = createRequire(import.meta.url)
const realCrypto = load('crypto-js') as typeof cryptoJs
const realChai = load('chai') as typeof chai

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

  it("load a library given as a file through the worker's import, on first use, and take its hand-over off the global", () => {
    const imported: string[] = []
    const global = globalThis as Record<string, unknown>
    allowLibraryImports((file) => {
      imported.push(file)
      // What the library's own script does: hand over its CommonJS function.
      if (file === 'sandbox-lib-twice.js') global.zembraScriptLibrary = (module: { exports: unknown }) => (module.exports = { twice: (v: number) => v * 2 })
      if (file === 'sandbox-lib-broken.js') throw new Error('NetworkError')
    })
    try {
      const standIn = lazyLibrary<{ twice(v: number): number }>({}, () => loadLibrary('twice', { file: 'sandbox-lib-twice.js' }))
      const untouched = lazyLibrary<object>({}, () => loadLibrary('other', { file: 'sandbox-lib-other.js' }))
      expect(imported).toEqual([])
      expect([standIn.twice(2), standIn.twice(3)]).toEqual([4, 6])
      expect(imported).toEqual(['sandbox-lib-twice.js'])
      expect('zembraScriptLibrary' in global).toBe(false)
      expect(untouched).toBeDefined()
      // A file that does not load, or hands nothing over, is an error of the script that used it.
      for (const file of ['sandbox-lib-broken.js', 'sandbox-lib-empty.js'])
        expect(() => loadLibrary('broken', { file })).toThrow('The script library broken could not be loaded.')
      expect(imported).toEqual(['sandbox-lib-twice.js', 'sandbox-lib-broken.js', 'sandbox-lib-empty.js'])
    } finally {
      allowLibraryImports(() => {
        throw new Error('no import in these tests')
      })
    }
  })
})
