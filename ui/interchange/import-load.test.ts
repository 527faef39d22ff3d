import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { detectImportOffPage, ImportAssembler, sendImportPieces, type ImportPiece } from './import-load'
import { detectImport } from './own-format'

const fixtures = join(__dirname, '../../tests/e2e/fixtures/postman')

/** The pieces of `result`, cloned as a worker's messages are, put back together. */
function roundTrip(result: ReturnType<typeof detectImport>, size?: number) {
  const pieces: ImportPiece[] = []
  sendImportPieces(result, (p) => pieces.push(structuredClone(p)), size)
  const assembler = new ImportAssembler()
  let out = null
  for (const p of pieces) {
    expect(out).toBeNull()
    out = assembler.take(p)
  }
  return { out, pieces }
}

describe('an import handed over in pieces', () => {
  it.each([
    ['a Postman collection with folders', readFileSync(join(fixtures, 'sample-collection.json'), 'utf8')],
    ['an Insomnia export with its id map', JSON.stringify({ _type: 'export', __export_format: 4, resources: [
      { _id: 'wrk_1', _type: 'workspace', name: 'W' },
      { _id: 'fld_1', _type: 'request_group', parentId: 'wrk_1', name: 'F' },
      { _id: 'fld_2', _type: 'request_group', parentId: 'fld_1', name: 'G' },
      { _id: 'req_1', _type: 'request', parentId: 'fld_2', name: 'r1', method: 'GET', url: 'http://x/1' },
      { _id: 'req_2', _type: 'request', parentId: 'wrk_1', name: 'r2', method: 'POST', url: 'http://x/2' },
      { _id: 'env_1', _type: 'environment', parentId: 'wrk_1', name: 'Base', data: { a: 1 } },
    ] })],
    ['a cURL command', `curl -X POST http://127.0.0.1:9/a -d 'x=1'`],
  ])('%s comes back as detected', (_, text) => {
    const result = detectImport(text)
    for (const size of [1, 2, 400]) expect(roundTrip(result, size).out).toEqual(result)
  })

  it('a tree of many requests comes in pieces of a few hundred records, containers before what they hold', () => {
    const items = Array.from({ length: 30 }, (_, f) => ({
      name: `folder ${f}`,
      item: Array.from({ length: 100 }, (_, r) => ({ name: `r${f}.${r}`, request: { method: 'GET', url: `http://x/${f}/${r}` } })),
    }))
    const result = detectImport(JSON.stringify({ info: { name: 'Big', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' }, item: items }))
    const { out, pieces } = roundTrip(result)
    expect(out).toEqual(result)
    const sizes = pieces.flatMap((p) => ('nodes' in p && Array.isArray(p.nodes) ? [p.nodes.length] : []))
    expect(sizes.reduce((a, b) => a + b, 0)).toBe(1 + 30 + 3000)
    expect(Math.max(...sizes)).toBeLessThanOrEqual(400)
  })

  it('a failure is passed on with its text; a file that is not text names the file', async () => {
    const spawnNone = () => null
    await expect(detectImportOffPage({ text: 'hello' }, undefined, spawnNone).result).rejects.toThrow(/^Unrecognized format/)
    const latin1 = Buffer.from('{"name": "Café", "values": []}', 'latin1').toString('base64')
    await expect(detectImportOffPage({ base64: latin1, path: '/tmp/a.json' }, undefined, spawnNone).result).rejects.toThrow(
      'Could not read /tmp/a.json: the file is neither UTF-8 nor UTF-16 with a byte order mark',
    )
    const utf8 = Buffer.from('\uFEFF{"name": "Café", "values": []}', 'utf8').toString('base64')
    expect((await detectImportOffPage({ base64: utf8, path: '/tmp/b.json' }, undefined, spawnNone).result).environments[0].name).toBe('Café')
    expect(() => new ImportAssembler().take({ error: 'no' })).toThrow('no')
  })
})
