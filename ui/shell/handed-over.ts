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

/** The texts of the parts `urls`, in order: all are asked for at once, so that the scheme feeds
 * them side by side while their compressed bytes wait, small, and each is inflated and decoded
 * once the one before it has been, so that only one part's bytes are collected at a time;
 * `beforeEach`, when given, is awaited before each part is read. */
export async function textsInTurn(urls: string[], beforeEach?: () => Promise<unknown>): Promise<string[]> {
  const fetched = urls.map(fetchHandedOver)
  // A part that fails while an earlier one is read fails the whole once its turn comes.
  for (const f of fetched) f.catch(() => {})
  const texts: string[] = []
  for (const response of fetched) {
    if (beforeEach) await beforeEach()
    texts.push(await inflatedText(await response))
  }
  return texts
}

/** Reads a handed-over answer whose text is the JSON text of the value. */
export async function readHandedOver(url: string): Promise<unknown> {
  return JSON.parse(await readHandedOverText(url)) as unknown
}
