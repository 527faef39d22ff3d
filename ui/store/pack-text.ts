// A large store document handed over compressed: its UTF-8 as raw DEFLATE, in base64. The text
// is encoded and compressed a slice at a time, letting the page run between slices, so the
// megabytes of a workspace never hold a frame the user is typing in.

/** Characters encoded and compressed between two turns of the page. */
const sliceChars = 1 << 16

/** Lets the page's other tasks (input, painting) run before the work goes on. */
const nextTurn = () =>
  new Promise<void>((resolve) => {
    const channel = new MessageChannel()
    channel.port1.onmessage = () => {
      channel.port1.close()
      channel.port2.close()
      resolve()
    }
    channel.port2.postMessage(null)
  })

/** Base64 of `bytes`, made in pieces small enough for `String.fromCharCode`. */
function base64Of(bytes: Uint8Array): string {
  let binary = ''
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  return btoa(binary)
}

/** The raw DEFLATE of the UTF-8 of `text`, as base64. */
export async function packText(text: string, slice = sliceChars): Promise<string> {
  const stream = new CompressionStream('deflate-raw')
  const writer = stream.writable.getWriter()
  const packed = new Response(stream.readable).arrayBuffer()
  const encoder = new TextEncoder()
  try {
    for (let at = 0; at < text.length; ) {
      let end = Math.min(text.length, at + slice)
      // A slice never ends between the two halves of a surrogate pair.
      const last = text.charCodeAt(end - 1)
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) end--
      await writer.ready
      await writer.write(encoder.encode(text.slice(at, end)))
      at = end
      await nextTurn()
    }
    await writer.close()
  } catch (e) {
    void packed.catch(() => {})
    throw e
  }
  return base64Of(new Uint8Array(await packed))
}
