// A large store document handed over compressed: its UTF-8 as raw DEFLATE, in base64. The text
// is encoded and compressed a slice at a time, letting the page run between slices, so the
// megabytes of a workspace never hold a frame the user is typing in. A document given as
// stretches (see store-text.ts) is compressed a stretch at a time, each into a stream of its
// own, and a stretch of nodes that was compressed for an earlier write is not compressed
// again: after an edit, only the stretch that holds it is.
import { nextTurn } from './turns'
import type { StoreChunk } from './store-text'

/** Characters encoded and compressed between two turns of the page. */
const sliceChars = 1 << 16

/** Base64 of `bytes`, a slice at a time with the page's turns between; slices of a multiple of
 * three bytes join into one text. */
async function base64Of(bytes: Uint8Array, turn: () => Promise<void>): Promise<string> {
  let out = ''
  for (let at = 0; at < bytes.length; at += 3 * 0x4000) {
    const slice = bytes.subarray(at, at + 3 * 0x4000)
    let binary = ''
    for (let i = 0; i < slice.length; i += 0x1000) binary += String.fromCharCode.apply(null, slice.subarray(i, i + 0x1000) as unknown as number[])
    out += btoa(binary)
    if (at + slice.length < bytes.length) await turn()
  }
  return out
}

/** The pieces of `parts` in runs of about `slice` characters; a piece longer than that is cut,
 * never between the two halves of a surrogate pair. */
function* runsOf(parts: readonly string[], slice: number): Generator<string> {
  let run: string[] = []
  let size = 0
  for (const part of parts) {
    if (part.length <= slice) {
      run.push(part)
      size += part.length
      if (size >= slice) {
        yield run.join('')
        run = []
        size = 0
      }
      continue
    }
    if (size > 0) yield run.join('')
    run = []
    size = 0
    for (let at = 0; at < part.length; ) {
      let end = Math.min(part.length, at + slice)
      const last = part.charCodeAt(end - 1)
      if (end < part.length && last >= 0xd800 && last <= 0xdbff) end--
      yield part.slice(at, end)
      at = end
    }
  }
  if (size > 0) yield run.join('')
}

/** One raw DEFLATE stream of the UTF-8 of `texts` joined. */
async function deflated(texts: readonly string[], slice: number, turn: () => Promise<void>): Promise<Uint8Array> {
  const stream = new CompressionStream('deflate-raw')
  const writer = stream.writable.getWriter()
  const packed = new Response(stream.readable).arrayBuffer()
  const encoder = new TextEncoder()
  try {
    for (const run of runsOf(texts, slice)) {
      await writer.ready
      await writer.write(encoder.encode(run))
      await turn()
    }
    await writer.close()
  } catch (e) {
    void packed.catch(() => {})
    throw e
  }
  return new Uint8Array(await packed)
}

/** The raw DEFLATE of the UTF-8 of `text` (or of its pieces joined), as base64. */
export async function packText(text: string | readonly string[], slice = sliceChars, turn = nextTurn): Promise<string> {
  return base64Of(await deflated(typeof text === 'string' ? [text] : text, slice, turn), turn)
}

/** Packs a document given as stretches: base64 of one raw DEFLATE stream per stretch, one after
 * another (the native side joins their texts). `seed`, when there, takes the packed stream of a
 * stretch made elsewhere (where an import was read), to be used as if packed here. */
export interface ChunkPacker {
  (chunks: readonly StoreChunk[]): Promise<string>
  seed?: (nodes: readonly object[], lead: boolean, packed: string) => void
}

// A raw DEFLATE stream of no text: one empty final block with fixed codes.
const emptyStream = [0x03, 0x00]

/** The base64 of a stream made a whole number of three bytes long by empty streams after it,
 * so that the base64 of streams one after another is their base64 texts joined. */
function base64OfStream(bytes: Uint8Array, turn: () => Promise<void>): Promise<string> {
  const pad = [0, 2, 4][bytes.length % 3]
  if (pad === 0) return base64Of(bytes, turn)
  const padded = new Uint8Array(bytes.length + pad)
  padded.set(bytes)
  for (let at = bytes.length; at < padded.length; at += 2) padded.set(emptyStream, at)
  return base64Of(padded, turn)
}

/** The packed stream of one stretch of a document, as a `ChunkPacker` gives it for the stretch
 * whose parts are `parts`. */
export async function packStretch(parts: readonly string[], slice = sliceChars, turn = nextTurn): Promise<string> {
  return base64OfStream(await deflated(parts, slice, turn), turn)
}

/** A packer that keeps the packed stream of every stretch of nodes it compressed, for as long as
 * its first node lives, and uses it again for the same nodes in the same order. A stretch
 * still being compressed for an earlier write is waited for, not compressed a second time.
 * `turn` lets the page's other tasks run between slices. */
export function createChunkPacker(slice = sliceChars, turn = nextTurn): ChunkPacker {
  const kept = new WeakMap<object, { nodes: readonly object[]; lead: boolean; packed: Promise<string> }>()
  const same = (a: readonly object[], b: readonly object[]) => a.length === b.length && a.every((n, i) => n === b[i])
  const pack: ChunkPacker = async (chunks) => {
    // An empty document is still one stream.
    if (chunks.length === 0) return packText('', slice, turn)
    const texts: string[] = []
    for (const chunk of chunks) {
      const first = chunk.nodes?.[0]
      const known = first === undefined ? undefined : kept.get(first)
      if (known && known.lead === chunk.lead && same(known.nodes, chunk.nodes!)) {
        texts.push(await known.packed)
        continue
      }
      const packed = packStretch(chunk.parts, slice, turn)
      if (first !== undefined) {
        const entry = { nodes: chunk.nodes!, lead: chunk.lead, packed }
        kept.set(first, entry)
        // A failed stretch is compressed again next time.
        packed.catch(() => kept.get(first) === entry && kept.delete(first))
      }
      texts.push(await packed)
    }
    return texts.join('')
  }
  pack.seed = (nodes, lead, packed) => {
    if (nodes.length > 0 && !kept.has(nodes[0])) kept.set(nodes[0], { nodes, lead, packed: Promise.resolve(packed) })
  }
  return pack
}
