import { inflateRawSync } from 'node:zlib'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { updateNode } from '../model/tree'
import { inflateJoined } from '../testing/fake-api'
import { createChunkPacker, packText } from './pack-text'
import { createStoreParts } from './store-text'

const unpack = (packed: string) => inflateRawSync(Buffer.from(packed, 'base64')).toString('utf8')
// What the native side stores for a write packed in stretches: the streams' texts joined.
const unpackJoined = (packed: string) => inflateJoined(Buffer.from(packed, 'base64'))

describe('a text packed for the hand-over', { timeout: 120000 }, () => {
  it.each([
    ['empty', '', 4],
    ['plain, in one slice', '{"a":"b"}', 1 << 16],
    // Slices of three characters cut after every high surrogate they can.
    ['with pairs across the edges of slices', 'ab\u{1F600}c\u{1F600}\u{1F600}d é 日本 "\\"', 3],
    ['with a pair at the very end', 'xx\u{1F600}', 3],
    ['of many slices', '{"id":"r","name":"n"},'.repeat(5000), 1000],
    ['in pieces, small ones gathered and a long one cut at a pair', ['{', '"a":"é"', ',', 'x'.repeat(9) + '\u{1F600}'.repeat(4), '}'], 10],
    ['in many small pieces', Array.from({ length: 3000 }, (_, i) => `"${i}\u{1F600}",`), 64],
  ])('inflates back to the UTF-8 of the text: %s', async (_, text, slice) => {
    expect(unpack(await packText(text, slice))).toBe(typeof text === 'string' ? text : text.join(''))
  })

  it('base64 made in slices joins into one text', async () => {
    // Random bytes barely compress, so the packed data spans several slices of the encoder.
    let seed = 7
    const noise = Array.from({ length: 200000 }, () => String.fromCharCode(32 + ((seed = (seed * 48271) % 2147483647) % 90))).join('')
    expect(unpack(await packText(noise))).toBe(noise)
  })

  it('is far smaller than a workspace text', async () => {
    const text = JSON.stringify(Array.from({ length: 3000 }, (_, i) => ({ id: `r${i}`, url: `{{base}}/items/${i}`, headers: [] })))
    const packed = await packText(text)
    expect(packed.length).toBeLessThan(text.length / 4)
  })
})

describe('a document packed in stretches', { timeout: 120000 }, () => {
  afterEach(() => vi.unstubAllGlobals())

  const workspace = () => ({
    version: 1,
    collections: [
      {
        id: 'c',
        kind: 'collection',
        items: Array.from({ length: 40 }, (_, f) => ({
          id: `f${f}`,
          kind: 'folder',
          items: Array.from({ length: 30 }, (_, r) => ({ id: `r${f}.${r}`, kind: 'request', name: `é ${r} \u{1F600}`, url: `/items/${f}/${r}` })),
        })),
      },
    ],
    environments: [],
  })

  // Counts the streams compressed, to tell what was compressed again from what was kept.
  const countStreams = () => {
    let made = 0
    vi.stubGlobal(
      'CompressionStream',
      class extends CompressionStream {
        constructor(format: CompressionFormat) {
          super(format)
          made++
        }
      },
    )
    return () => made
  }

  it('inflates back to the text, and after an edit compresses only the stretch that holds it and the text between stretches', async () => {
    const { chunks } = createStoreParts()
    const pack = createChunkPacker()
    let ws = workspace()
    const made = countStreams()
    const first = chunks(ws, 4000)
    expect(unpackJoined(await pack(first))).toBe(JSON.stringify(ws))
    expect(made()).toBe(first.length)

    ws = { ...ws, collections: updateNode(ws.collections as never, 'r7.3', (n) => ({ ...n, name: 'edited' })) as never }
    const second = chunks(ws, 4000)
    const before = made()
    expect(unpackJoined(await pack(second))).toBe(JSON.stringify(ws))
    const loose = second.filter((c) => c.nodes === null).length
    expect(made() - before).toBe(loose + 1)
    expect(loose).toBeLessThan(4)

    // The same document again compresses only the text between stretches.
    const third = made()
    expect(unpackJoined(await pack(chunks(ws, 4000)))).toBe(JSON.stringify(ws))
    expect(made() - third).toBe(loose)
  })

  it('two writes packed at the same time compress each stretch of nodes once', async () => {
    const { chunks } = createStoreParts()
    const pack = createChunkPacker()
    const ws = workspace()
    const made = countStreams()
    const stretches = chunks(ws, 4000)
    const [a, b] = await Promise.all([pack(stretches), pack(chunks(ws, 4000))])
    expect(a).toBe(b)
    expect(unpackJoined(b)).toBe(JSON.stringify(ws))
    const loose = stretches.filter((c) => c.nodes === null).length
    expect(made()).toBe(stretches.length + loose)
  })

  it('packs an empty list of stretches as the empty text, and one long node in slices', async () => {
    const pack = createChunkPacker(100)
    expect(unpackJoined(await pack([]))).toBe('')
    const long = { collections: [{ id: 'x', body: 'y'.repeat(5000) + '\u{1F600}'.repeat(100) }] }
    const chunks = createStoreParts().chunks(long, 100)
    expect(unpackJoined(await pack(chunks))).toBe(JSON.stringify(long))
  })
})
