/**
 * Reads the text of an answer the native side handed over instead of answering inline: it is
 * served, compressed as raw DEFLATE, from "/__answer/<token>".
 */
export async function readHandedOverText(url: string): Promise<string> {
  const response = await fetch(url, { cache: 'no-store' })
  if (!response.ok || !response.body)
    throw new Error(`The answer could not be fetched (${response.status})`)
  const inflated = response.body.pipeThrough(new DecompressionStream('deflate-raw'))
  return new Response(inflated).text()
}

/** Reads a handed-over answer whose text is the JSON text of the value. */
export async function readHandedOver(url: string): Promise<unknown> {
  return JSON.parse(await readHandedOverText(url)) as unknown
}

/** The bytes of a base64 text. */
export function bytesOfBase64(base64: string): Uint8Array<ArrayBuffer> {
  const typed = Uint8Array as unknown as { fromBase64?: (s: string) => Uint8Array<ArrayBuffer> }
  if (typed.fromBase64) return typed.fromBase64(base64)
  const binary = atob(base64)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

/** The UTF-8 text that `packed`, the base64 of raw DEFLATE, holds. */
export async function inflateBase64(packed: string): Promise<string> {
  const inflated = new Blob([bytesOfBase64(packed)]).stream().pipeThrough(new DecompressionStream('deflate-raw'))
  return new Response(inflated).text()
}
