// Code generators for command lines: cURL, HTTPie, wget and PowerShell. Every text the request
// carries (the method too) is written quoted, and in a form the tool takes as text, never as
// "read this file" (curl's "@file" and "<file", HTTPie's "@", "=@" and ":=@").
import { percentEncode } from '../../model/query-params'
import { cmdCannotCarry, httpieItem, quoteCmdLine, quotePs, quoteSh } from './quoting'
import { curlHeaderLine, joinLines, seconds, type CodegenInput, type CodegenOptions } from './snippets'

/** What cURL's -F takes as text or a file name between double quotes (with `\"` and `\\`). */
const formQuoted = (s: string) => `"${s.replace(/[\\"]/g, '\\$&')}"`

/** The texts of the request a shell line carries. */
function shellTexts(input: CodegenInput): string[] {
  return [
    input.method,
    input.url,
    ...input.headers.flat(),
    ...(input.form ?? []).flat(),
    ...(input.text !== null ? [input.text] : []),
    ...input.parts.flatMap((p) => [p.name, p.value, p.contentType ?? '']),
    ...(input.file !== null ? [input.file] : []),
  ]
}

/** A method as a shell word: bare when it is letters, digits, "-" and "_" (safe in every shell),
 * else quoted; a method is an HTTP token, which may still hold "|", "&", "$", "`" and "'". */
const methodWord = (method: string, q: (s: string) => string) => (/^[A-Za-z0-9_-]+$/.test(method) ? method : q(method))

/** cURL, with the line continuation of the options (POSIX shell, cmd.exe or PowerShell). */
export function generateCurl(input: CodegenInput, o: CodegenOptions): string {
  const cmd = o.continuation === '^'
  if (cmd && shellTexts(input).some(cmdCannotCarry))
    return "REM This request can't be written for cmd.exe: a value holds a line break, which ends a cmd.exe command. Use the POSIX or PowerShell form."
  const q = cmd ? quoteCmdLine : o.continuation === '`' ? quotePs : quoteSh
  const flag = (long: string, short: string) => (o.longFlags ? long : short)
  // --globoff: the URL's brackets and braces are characters of the URL, not a curl pattern.
  // In Windows PowerShell "curl" names Invoke-WebRequest; "curl.exe" is curl in every PowerShell.
  const program = o.continuation === '`' ? 'curl.exe' : 'curl'
  const lines = [`${program} ${flag('--request', '-X')} ${methodWord(input.method, q)}`, o.longFlags ? `--url ${q(input.url)}` : q(input.url), '--globoff']
  if (o.includeOptions) {
    if (o.followRedirects) lines.push(flag('--location', '-L'))
    if (o.insecure) lines.push(flag('--insecure', '-k'))
    if (o.timeoutMs > 0) lines.push(`${flag('--max-time', '-m')} ${seconds(o.timeoutMs)}`)
  }
  for (const [name, value] of input.parts.length ? input.headersNoCT : input.headers) lines.push(`${flag('--header', '-H')} ${q(curlHeaderLine(name, value))}`)
  // cURL encodes only what follows the "=" and takes the name as already encoded; with the "="
  // always there, a "@" in the value never names a file.
  if (input.form) for (const [name, value] of input.form) lines.push(`--data-urlencode ${q(`${percentEncode(name)}=${value}`)}`)
  else if (input.text !== null) lines.push(`--data-raw ${q(input.text)}`)
  for (const p of input.parts) {
    if (p.isFile) lines.push(`${flag('--form', '-F')} ${q(`${p.name}=@${formQuoted(p.value)}${p.contentType ? `;type=${p.contentType}` : ''}`)}`)
    else if (p.contentType) lines.push(`${flag('--form', '-F')} ${q(`${p.name}=${formQuoted(p.value)};type=${p.contentType}`)}`)
    else lines.push(`--form-string ${q(`${p.name}=${p.value}`)}`)
  }
  if (input.file !== null) lines.push(`--data-binary ${q(`@${input.file}`)}`)
  return lines.join(` ${o.continuation}\n${o.indent}`)
}

/** HTTPie. Texts go in as escaped items, a text body as --raw; stdin is read only for a file body. */
export function generateHttpie(input: CodegenInput, o: CodegenOptions): string {
  const q = quoteSh
  const flags: string[] = []
  if (input.file === null) flags.push('--ignore-stdin')
  if (input.parts.length) flags.push('--multipart')
  else if (input.form) flags.push('--form')
  if (o.includeOptions) {
    if (o.followRedirects) flags.push('--follow')
    if (o.insecure) flags.push('--verify=no')
    if (o.timeoutMs > 0) flags.push(`--timeout=${seconds(o.timeoutMs)}`)
  }
  if (input.text !== null && !input.form) flags.push(`--raw ${q(input.text)}`)
  const items: Array<string | null> = []
  // "Name;" is HTTPie's empty header; "Name:" would remove it. A form keeps its Content-Type,
  // which HTTPie would otherwise write with a charset.
  for (const [name, value] of input.parts.length ? input.headersNoCT : input.headers)
    items.push(value === '' ? httpieItem(name, ';', '') : httpieItem(name, ':', value))
  for (const [name, value] of input.form ?? []) items.push(httpieItem(name, '=', value))
  for (const p of input.parts) items.push(p.isFile ? httpieItem(p.name, '@', p.value) : httpieItem(p.name, '=', p.value))
  if (items.includes(null))
    return "# This request can't be written for HTTPie: a name or value has a backslash right before one of : ; = @, which HTTPie reads as an escape. Use cURL."
  let command = [['http', ...flags, methodWord(input.method, q), q(input.url)].join(' '), ...items.map((item) => q(item!))].join(` \\\n${o.indent}`)
  if (input.file !== null) command += ` < ${q(input.file)}`
  return command
}

/** wget; a multipart body gets a note instead. */
export function generateWget(input: CodegenInput, o: CodegenOptions): string {
  const q = quoteSh
  const items = ['wget --no-verbose', `--method ${methodWord(input.method, q)}`]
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
  return input.parts.length ? `# wget can't send multipart forms; this command sends no body. Use cURL or HTTPie.\n${command}` : command
}

/** PowerShell's Invoke-RestMethod or Invoke-WebRequest. */
export function powershell(cmdlet: 'Invoke-RestMethod' | 'Invoke-WebRequest') {
  return (input: CodegenInput, o: CodegenOptions): string => {
    const q = quotePs
    const parts = input.parts.length > 0
    const params = [`-Uri ${q(input.url)}`, `-Method ${methodWord(input.method, q)}`, '-Headers $headers']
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
