// Code generators for Python: Requests, HTTPX and http.client.
import { quoteJson, quotePython } from './quoting'
import { fileBaseName, filePartType, joinLines, multipartNotice, parseUrl, seconds, sentHeaders, type Generator, type Pairs } from './snippets'

function pyDict(pairs: Pairs, I: string): string {
  if (!pairs.length) return '{}'
  return `{\n${pairs.map(([name, value]) => `${I}${quoteJson(name)}: ${quoteJson(value)},`).join('\n')}\n}`
}

/** Python with Requests or HTTPX. */
export function pythonGenerator(module: 'requests' | 'httpx'): Generator {
  return (input, o) => {
    const q = quoteJson
    const I = o.indent
    const headers = sentHeaders(input)
    const setup: string[] = []
    if (headers.length) setup.push(`headers = ${pyDict(headers, I)}`)
    if (input.parts.length) {
      // One list of the parts in their order (a dict of fields would go before the files, and
      // fields alone would make a urlencoded form); a text part has no file name (None).
      const entries = input.parts.map((p) => {
        const content = p.isFile
          ? `${q(fileBaseName(p.value))}, open(${q(p.value)}, ${q('rb')}), ${q(filePartType(p))}`
          : `None, ${q(p.value)}${p.contentType ? `, ${q(p.contentType)}` : ''}`
        return `${I}(${q(p.name)}, (${content})),`
      })
      setup.push(`files = [\n${entries.join('\n')}\n]`)
    } else if (input.text !== null) setup.push(`payload = ${quotePython(input.text)}`)
    else if (input.file !== null) setup.push(`payload = open(${q(input.file)}, ${q('rb')}).read()`)

    const args = ['url']
    if (headers.length) args.push('headers=headers')
    if (input.parts.length) args.push('files=files')
    if (!input.parts.length && input.text !== null) args.push(module === 'httpx' ? 'content=payload' : `data=payload.encode(${q('utf-8')})`)
    else if (!input.parts.length && input.file !== null) args.push(module === 'httpx' ? 'content=payload' : 'data=payload')
    if (o.includeOptions) {
      if (o.timeoutMs > 0) args.push(`timeout=${seconds(o.timeoutMs)}`)
      if (module === 'requests') {
        if (!o.followRedirects) args.push('allow_redirects=False')
      } else if (o.followRedirects) args.push('follow_redirects=True')
      if (o.insecure) args.push('verify=False')
    } else if (module === 'httpx') args.push('follow_redirects=True')

    return joinLines([
      `import ${module}`,
      '',
      `url = ${q(input.url)}`,
      ...setup,
      '',
      `response = ${module}.request(${q(input.method)}, ${args.join(', ')})`,
      '',
      'print(response.status_code)',
      'print(response.text)',
    ])
  }
}

/** Python with http.client. */
export const generatePythonHttpClient: Generator = (input, o) => {
  const q = quoteJson
  const url = parseUrl(input.url)
  const unverified = o.includeOptions && o.insecure && url.https
  let payload = 'None'
  if (input.text !== null) payload = `${quotePython(input.text)}.encode(${q('utf-8')})`
  else if (input.file !== null) payload = `open(${q(input.file)}, ${q('rb')}).read()`
  const connection =
    `conn = http.client.${url.https ? 'HTTPSConnection' : 'HTTPConnection'}(${q(url.host)}` +
    (o.includeOptions && o.timeoutMs > 0 ? `, timeout=${seconds(o.timeoutMs)}` : '') +
    (unverified ? ', context=ssl._create_unverified_context()' : '') +
    ')'
  return joinLines([
    'import http.client',
    unverified && 'import ssl',
    '',
    input.parts.length > 0 && `# ${multipartNotice('http.client').replace(/^\/\/ /, '')}`,
    connection,
    `payload = ${payload}`,
    `headers = ${pyDict(input.headers, o.indent)}`,
    `conn.request(${q(input.method)}, ${q(url.path)}, payload, headers)`,
    'res = conn.getresponse()',
    'print(res.status, res.reason)',
    `print(res.read().decode(${q('utf-8')}))`,
  ])
}
