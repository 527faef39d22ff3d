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
