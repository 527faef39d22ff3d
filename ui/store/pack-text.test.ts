import { inflateRawSync } from 'node:zlib'
import { describe, expect, it } from 'vitest'
import { packText } from './pack-text'

const unpack = (packed: string) => inflateRawSync(Buffer.from(packed, 'base64')).toString('utf8')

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
