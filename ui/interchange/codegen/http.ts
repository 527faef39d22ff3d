// The raw HTTP/1.1 request as a code generation target.
import { fileBaseName, filePartType, type CodegenInput } from './snippets'

const boundary = '----ZembraBoundary7MA4YWxkTrZu0gW'

/** The request as it would go over HTTP/1.1. Throws when the URL does not parse. */
export function generateRawHttp(input: CodegenInput): string {
  const url = new URL(input.url)
  const lines = [`${input.method} ${url.pathname}${url.search} HTTP/1.1`, `Host: ${url.host}`]
  const headers = input.headers.map(([name, value]) => `${name}: ${value}`)
  if (input.parts.length) {
    lines.push(...headers.filter((line) => !line.toLowerCase().startsWith('content-type:')))
    lines.push(`Content-Type: multipart/form-data; boundary=${boundary}`, '')
    for (const p of input.parts) {
      lines.push(`--${boundary}`)
      lines.push(`Content-Disposition: form-data; name="${p.name}"${p.isFile ? `; filename="${fileBaseName(p.value)}"` : ''}`)
      if (p.isFile) lines.push(`Content-Type: ${filePartType(p)}`, '', `(contents of ${p.value})`)
      else lines.push('', p.value)
    }
    lines.push(`--${boundary}--`)
  } else {
    lines.push(...headers)
    if (input.text !== null) lines.push(`Content-Length: ${new TextEncoder().encode(input.text).length}`, '', input.text)
    else if (input.file !== null) lines.push('', `(contents of ${input.file})`)
  }
  return lines.join('\n')
}
