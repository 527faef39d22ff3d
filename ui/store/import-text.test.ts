import { afterEach, describe, expect, it, vi } from 'vitest'
import { detectImport } from '../interchange/own-format'
import { ImportAssembler, sendImportPieces, type ImportPiece } from '../interchange/import-load'
import { fakeApi } from '../testing/fake-api'
import { storedTextOf } from '../model/import-text'
import { createPersistence } from './persistence'

afterEach(() => vi.restoreAllMocks())

/** A Postman collection of `count` requests in folders of 500, read as the import worker reads
 * it, handed over in pieces (cloned as a worker's messages are) and put back together. */
async function importedOverPieces(count: number, storedText: boolean) {
  const item = Array.from({ length: Math.ceil(count / 500) }, (_, f) => ({
    name: `folder ${f}`,
    item: Array.from({ length: 500 }, (_, r) => ({ name: `r${f}.${r} é \u{1F600}`, request: { method: 'GET', url: `http://127.0.0.1:9/${f}/${r}?q="x"` } })),
  }))
  const detected = detectImport(JSON.stringify({ info: { name: 'Big', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' }, item }))
  const pieces: ImportPiece[] = []
  await sendImportPieces(detected, (p) => pieces.push(structuredClone(p)), undefined, storedText)
  const assembler = new ImportAssembler()
  let result = null
  for (const p of pieces) result = assembler.take(p)
  return { detected, result: result!, pieces }
}

describe('the stored text of a large import, made where it is read', { timeout: 120000 }, () => {
  it('comes with the import, and the workspace write joins it without serialising or compressing those requests again', async () => {
    const { detected, result, pieces } = await importedOverPieces(20000, true)
    expect(result).toEqual(detected)
    expect(pieces.some((p) => 'stretches' in p)).toBe(true)
    const stored = storedTextOf(result)!
    expect(stored.texts).toHaveLength(20000)
    expect(stored.stretches.length).toBeGreaterThan(10)
    // Handed out once.
    expect(storedTextOf(result)).toBeUndefined()

    const { api, writes, log } = fakeApi()
    const p = createPersistence(api, () => {})
    p.adopt(stored)
    const workspace = { version: 1, collections: [{ id: 'small', kind: 'collection', name: 'Mine', items: [] }, ...result.collections], environments: [], globals: [] }
    // Counts the streams compressed here.
    let compressed = 0
    const Real = globalThis.CompressionStream
    vi.stubGlobal(
      'CompressionStream',
      class extends Real {
        constructor(format: CompressionFormat) {
          super(format)
          compressed++
        }
      },
    )
    const serialised = vi.spyOn(JSON, 'stringify')
    p.schedule('workspace', workspace)
    p.writePending('workspace')
    await p.flush()
    const serialisedCalls = serialised.mock.calls.length
    vi.restoreAllMocks()
    vi.unstubAllGlobals()
    expect(log).toEqual(['store packed workspace'])
    expect(writes[0][1]).toBe(JSON.stringify(workspace))
    // Only the stretches between the imported ones (the workspace's own records and the
    // collections' and folders' heads) are compressed and serialised here.
    expect(compressed).toBeLessThan(stored.stretches.length / 2)
    expect(serialisedCalls).toBeLessThan(1000)
  })

  it('is not made for an import the page stores at little cost', async () => {
    const { detected, result, pieces } = await importedOverPieces(500, true)
    expect(result).toEqual(detected)
    expect(pieces.some((p) => 'stretches' in p || ('nodes' in p && Array.isArray(p.nodes) && p.nodes.some((n) => n.length === 3)))).toBe(false)
    expect(storedTextOf(result)).toBeUndefined()
  })
})
