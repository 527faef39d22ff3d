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

/** Base64 of `bytes`, a slice at a time with the page's turns between; slices of a multiple of
 * three bytes join into one text. */
async function base64Of(bytes: Uint8Array): Promise<string> {
  let out = ''
  for (let at = 0; at < bytes.length; at += 3 * 0x4000) {
    const slice = bytes.subarray(at, at + 3 * 0x4000)
    let binary = ''
    for (let i = 0; i < slice.length; i += 0x1000) binary += String.fromCharCode.apply(null, slice.subarray(i, i + 0x1000) as unknown as number[])
    out += btoa(binary)
    if (at + slice.length < bytes.length) await nextTurn()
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

/** The raw DEFLATE of the UTF-8 of `text` (or of its pieces joined), as base64. */
export async function packText(text: string | readonly string[], slice = sliceChars): Promise<string> {
  const stream = new CompressionStream('deflate-raw')
  const writer = stream.writable.getWriter()
  const packed = new Response(stream.readable).arrayBuffer()
  const encoder = new TextEncoder()
  try {
    for (const run of runsOf(typeof text === 'string' ? [text] : text, slice)) {
      await writer.ready
      await writer.write(encoder.encode(run))
      await nextTurn()
    }
    await writer.close()
  } catch (e) {
    void packed.catch(() => {})
    throw e
  }
  return base64Of(new Uint8Array(await packed))
}
