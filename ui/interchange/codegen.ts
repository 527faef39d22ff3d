// Turns a prepared request into a snippet for one client: shell commands, language libraries
// and the raw HTTP request. Pure functions over a table of targets.
import { percentEncode } from '../model/query-params'
import type { PreparedRequest } from '../send/prepare'
import { languageGenerators } from './languages'
import { quoteCmd, quotePs, quoteSh } from './quoting'
import { defaultCodegenOptions, fileBaseName, joinLines, seconds, type CodegenInput, type CodegenOptions } from './snippets'

export type { CodegenInput, CodegenOptions } from './snippets'
export { defaultCodegenOptions, fileBaseName, joinLines, multipartNotice, seconds } from './snippets'

export type CodegenSyntax = 'shell' | 'javascript' | 'python' | 'text'

export interface CodegenTarget {
  id: string
  language: string
  variant: string
  /** The editor mode of the output. */
  syntax: CodegenSyntax
  /** The file extension, without the dot. */
  ext: string
  gen: (input: CodegenInput, options: CodegenOptions) => string
}

const isContentType = (name: string) => name.toLowerCase() === 'content-type'

export function codegenInput(p: PreparedRequest): CodegenInput {
  const body = p.body
  return {
    method: p.method,
    url: p.url.includes('://') ? p.url : `http://${p.url}`,
    headers: p.headers,
    headersNoCT: p.headers.filter(([name]) => !isContentType(name)),
    text: body.type === 'text' ? body.content : body.type === 'form' ? p.bodyText : null,
    form: body.type === 'form' ? body.fields : null,
    parts: body.type === 'multipart' ? body.parts : [],
    file: body.type === 'file' ? body.path : null,
    contentType: p.headers.find(([name]) => isContentType(name))?.[1] ?? null,
  }
}

export function generateCurl(input: CodegenInput, o: CodegenOptions): string {
  const q = o.continuation === '^' ? quoteCmd : o.continuation === '`' ? quotePs : quoteSh
  const flag = (long: string, short: string) => (o.longFlags ? long : short)
  const lines = [`curl ${flag('--request', '-X')} ${input.method}`, o.longFlags ? `--url ${q(input.url)}` : q(input.url)]
  if (o.includeOptions) {
    if (o.followRedirects) lines.push(flag('--location', '-L'))
    if (o.insecure) lines.push(flag('--insecure', '-k'))
    if (o.timeoutMs > 0) lines.push(`${flag('--max-time', '-m')} ${seconds(o.timeoutMs)}`)
  }
  for (const [name, value] of input.parts.length ? input.headersNoCT : input.headers)
    lines.push(`${flag('--header', '-H')} ${q(`${name}: ${value}`)}`)
  // cURL encodes only what follows the "=" and takes the name as already encoded.
  if (input.form) for (const [name, value] of input.form) lines.push(`--data-urlencode ${q(`${percentEncode(name)}=${value}`)}`)
  else if (input.text !== null) lines.push(`${flag('--data', '-d')} ${q(input.text)}`)
  for (const p of input.parts)
    lines.push(`${flag('--form', '-F')} ${q(`${p.name}=${p.isFile ? '@' : ''}${p.value}${p.contentType ? `;type=${p.contentType}` : ''}`)}`)
  if (input.file !== null) lines.push(`--data-binary ${q(`@${input.file}`)}`)
  return lines.join(` ${o.continuation}\n${o.indent}`)
}

function generateHttpie(input: CodegenInput, o: CodegenOptions): string {
  const q = quoteSh
  const flags: string[] = []
  if (input.parts.length) flags.push('--multipart')
  else if (input.form) flags.push('--form')
  if (o.includeOptions) {
    if (o.followRedirects) flags.push('--follow')
    if (o.insecure) flags.push('--verify=no')
    if (o.timeoutMs > 0) flags.push(`--timeout=${seconds(o.timeoutMs)}`)
  }
  const items: string[] = []
  for (const [name, value] of input.parts.length || input.form ? input.headersNoCT : input.headers) items.push(q(`${name}:${value}`))
  for (const [name, value] of input.form ?? []) items.push(q(`${name}=${value}`))
  for (const p of input.parts) items.push(q(p.isFile ? `${p.name}@${p.value}` : `${p.name}=${p.value}`))
  let command = [['http', ...flags, input.method, q(input.url)].join(' '), ...items].join(` \\\n${o.indent}`)
  if (input.text !== null && !input.form) command = `printf '%s' ${q(input.text)} | ${command}`
  if (input.file !== null) command += ` < ${q(input.file)}`
  return command
}

function generateWget(input: CodegenInput, o: CodegenOptions): string {
  const q = quoteSh
  const items = ['wget --no-verbose', `--method ${input.method}`]
  if (o.includeOptions) {
    if (o.insecure) items.push('--no-check-certificate')
    if (o.timeoutMs > 0) items.push(`--timeout=${seconds(o.timeoutMs)}`)
    if (!o.followRedirects) items.push('--max-redirect=0')
  }
  for (const [name, value] of input.headers) items.push(`--header ${q(`${name}: ${value}`)}`)
  if (input.text !== null) items.push(`--body-data ${q(input.text)}`)
  if (input.file !== null) items.push(`--body-file ${q(input.file)}`)
  items.push('--output-document', '-', q(input.url))
  const command = items.join(` \\\n${o.indent}`)
  return input.parts.length ? `# wget can't send multipart forms; use cURL or HTTPie.\n${command}` : command
}

function powershell(cmdlet: 'Invoke-RestMethod' | 'Invoke-WebRequest') {
  return (input: CodegenInput, o: CodegenOptions): string => {
    const q = quotePs
    const parts = input.parts.length > 0
    const params = [`-Uri ${q(input.url)}`, `-Method ${input.method}`, '-Headers $headers']
    if (input.contentType !== null && !parts) params.push(`-ContentType ${q(input.contentType)}`)
    if (input.text !== null) params.push('-Body $body')
    if (parts) params.push('-Form $form')
    if (input.file !== null) params.push(`-InFile ${q(input.file)}`)
    if (o.includeOptions) {
      if (o.insecure) params.push('-SkipCertificateCheck')
      if (o.timeoutMs > 0) params.push(`-TimeoutSec ${Math.ceil(o.timeoutMs / 1000)}`)
      if (!o.followRedirects) params.push('-MaximumRedirection 0')
    }
    return joinLines([
      '$headers = New-Object "System.Collections.Generic.Dictionary[[String],[String]]"',
      ...input.headersNoCT.map(([name, value]) => `$headers.Add(${q(name)}, ${q(value)})`),
      ...(input.text !== null ? ['', `$body = ${q(input.text)}`] : []),
      ...(parts
        ? ['', '$form = @{', ...input.parts.map((p) => `${o.indent}${q(p.name)} = ${p.isFile ? `Get-Item -Path ${q(p.value)}` : q(p.value)}`), '}']
        : []),
      '',
      `$response = ${cmdlet} ${params.join(' ')}`,
      cmdlet === 'Invoke-RestMethod' ? '$response | ConvertTo-Json -Depth 10' : '$response.Content',
    ])
  }
}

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
      if (p.isFile) lines.push(`Content-Type: ${p.contentType || 'application/octet-stream'}`, '', `(contents of ${p.value})`)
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

type Row = [id: string, language: string, variant: string, syntax: CodegenSyntax, ext: string]
const rows: Row[] = [
  ['curl', 'Shell', 'cURL', 'shell', 'sh'],
  ['httpie', 'Shell', 'HTTPie', 'shell', 'sh'],
  ['wget', 'Shell', 'wget', 'shell', 'sh'],
  ['powershell', 'PowerShell', 'Invoke-RestMethod', 'shell', 'ps1'],
  ['powershell-webrequest', 'PowerShell', 'Invoke-WebRequest', 'shell', 'ps1'],
  ['fetch', 'JavaScript', 'fetch', 'javascript', 'js'],
  ['js-axios', 'JavaScript', 'axios', 'javascript', 'js'],
  ['jquery', 'JavaScript', 'jQuery', 'javascript', 'js'],
  ['xhr', 'JavaScript', 'XMLHttpRequest', 'javascript', 'js'],
  ['node-fetch', 'Node.js', 'fetch', 'javascript', 'mjs'],
  ['axios', 'Node.js', 'axios', 'javascript', 'mjs'],
  ['node-http', 'Node.js', 'http / https', 'javascript', 'mjs'],
  ['python', 'Python', 'Requests', 'python', 'py'],
  ['python-httpx', 'Python', 'HTTPX', 'python', 'py'],
  ['python-http-client', 'Python', 'http.client', 'python', 'py'],
  ['go', 'Go', 'net/http', 'text', 'go'],
  ['rust', 'Rust', 'reqwest', 'text', 'rs'],
  ['java-okhttp', 'Java', 'OkHttp', 'text', 'java'],
  ['java-httpclient', 'Java', 'java.net.http', 'text', 'java'],
  ['java-unirest', 'Java', 'Unirest', 'text', 'java'],
  ['kotlin-okhttp', 'Kotlin', 'OkHttp', 'text', 'kt'],
  ['csharp-httpclient', 'C#', 'HttpClient', 'text', 'cs'],
  ['csharp-restsharp', 'C#', 'RestSharp', 'text', 'cs'],
  ['php-curl', 'PHP', 'cURL', 'text', 'php'],
  ['php-guzzle', 'PHP', 'Guzzle', 'text', 'php'],
  ['ruby', 'Ruby', 'Net::HTTP', 'text', 'rb'],
  ['swift', 'Swift', 'URLSession', 'text', 'swift'],
  ['objc', 'Objective-C', 'NSURLSession', 'text', 'm'],
  ['dart-http', 'Dart', 'http', 'text', 'dart'],
  ['dart-dio', 'Dart', 'dio', 'text', 'dart'],
  ['c-libcurl', 'C', 'libcurl', 'text', 'c'],
  ['r-httr', 'R', 'httr', 'text', 'r'],
  ['ocaml', 'OCaml', 'Cohttp', 'text', 'ml'],
  ['clojure', 'Clojure', 'clj-http', 'text', 'clj'],
  ['http', 'HTTP', 'Raw request', 'text', 'http'],
]

const generators: Record<string, CodegenTarget['gen']> = {
  ...languageGenerators,
  curl: generateCurl,
  httpie: generateHttpie,
  wget: generateWget,
  powershell: powershell('Invoke-RestMethod'),
  'powershell-webrequest': powershell('Invoke-WebRequest'),
  http: generateRawHttp,
}

export const codegenTargets: readonly CodegenTarget[] = rows.map(([id, language, variant, syntax, ext]) => ({
  id,
  language,
  variant,
  syntax,
  ext,
  gen: generators[id],
}))

export const codegenTargetLabels = codegenTargets.map((t) => ({ id: t.id, label: `${t.language} — ${t.variant}`, cm: t.syntax }))

/** The target with the id, else the first one (cURL). */
export function findCodegenTarget(id: string): CodegenTarget {
  return codegenTargets.find((t) => t.id === id) ?? codegenTargets[0]
}

/** The snippet of `targetId` for the prepared request. Throws when a target that splits the
 * URL cannot parse it. */
export function generateCode(targetId: string, prepared: PreparedRequest, options: Partial<CodegenOptions> = {}): string {
  const laid = { ...defaultCodegenOptions }
  for (const [key, value] of Object.entries(options)) if (value !== undefined) Object.assign(laid, { [key]: value })
  return findCodegenTarget(targetId).gen(codegenInput(prepared), laid)
}
