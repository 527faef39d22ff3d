/**
 * Reads the text of an answer the native side handed over instead of answering inline: it is
 * served, compressed as raw DEFLATE, from "/__answer/<token>".
 */
export async function readHandedOverText(url: string): Promise<string> {
  return inflatedText(await fetchHandedOver(url))
}

/** Asks for a handed-over answer; its body is still to be read (`inflatedText`). */
export async function fetchHandedOver(url: string): Promise<Response> {
  const response = await fetch(url, { cache: 'no-store' })
  if (!response.ok || !response.body)
    throw new Error(`The answer could not be fetched (${response.status})`)
  return response
}

/** The text of a fetched answer's compressed body. */
export function inflatedText(response: Response): Promise<string> {
  return new Response(response.body!.pipeThrough(new DecompressionStream('deflate-raw'))).text()
}

/** Reads a handed-over answer whose text is the JSON text of the value. */
export async function readHandedOver(url: string): Promise<unknown> {
  return JSON.parse(await readHandedOverText(url)) as unknown
}
