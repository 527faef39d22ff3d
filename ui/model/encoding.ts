// Base64 of UTF-8 text, for bodies and exports.

// String.fromCharCode takes its bytes as arguments; larger slices overflow the call stack.
const chunk = 0x8000

/** Standard base64 of the text's UTF-8 bytes. */
export function utf8ToBase64(text: string): string {
  const bytes = new TextEncoder().encode(text)
  let binary = ''
  for (let i = 0; i < bytes.length; i += chunk) binary += String.fromCharCode(...bytes.subarray(i, i + chunk))
  return btoa(binary)
}

/** The UTF-8 text of standard base64 data (invalid sequences become U+FFFD). Throws on text
 * that is not base64. */
export function base64ToUtf8(base64: string): string {
  return new TextDecoder().decode(base64ToBytes(base64))
}

/** The bytes of standard base64 data. Throws on text that is not base64. */
export function base64ToBytes(base64: string): Uint8Array {
  const binary = atob(base64)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}
