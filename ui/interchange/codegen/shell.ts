// Code generators for command lines: cURL, HTTPie, wget and PowerShell.
import { percentEncode } from '../../model/query-params'
import { quoteCmd, quotePs, quoteSh } from './quoting'
import { joinLines, seconds, type CodegenInput, type CodegenOptions } from './snippets'

/** cURL, with the line continuation of the options (POSIX shell, cmd.exe or PowerShell). */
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

/** HTTPie. */
export function generateHttpie(input: CodegenInput, o: CodegenOptions): string {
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

/** wget; a multipart body gets a note instead. */
export function generateWget(input: CodegenInput, o: CodegenOptions): string {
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

/** PowerShell's Invoke-RestMethod or Invoke-WebRequest. */
export function powershell(cmdlet: 'Invoke-RestMethod' | 'Invoke-WebRequest') {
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
