/**
 * Reads an answer the native side handed over instead of answering inline: it is served,
 * compressed as raw DEFLATE, from "/__answer/<token>", and is the JSON text of the value.
 */
export async function readHandedOver(url: string): Promise<unknown> {
  const response = await fetch(url, { cache: 'no-store' })
  if (!response.ok || !response.body)
    throw new Error(`The answer could not be fetched (${response.status})`)
  const inflated = response.body.pipeThrough(new DecompressionStream('deflate-raw'))
  return JSON.parse(await new Response(inflated).text()) as unknown
}
