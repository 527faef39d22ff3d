// Code generators for JavaScript and Node.js: fetch, axios, jQuery, XMLHttpRequest and the http module.
import { commentText, quoteJson } from './quoting'
import { fileBaseName, fileBodyNotice, filePartType, hasFile, joinLines, multipartNotice, parseUrl, sentHeaders, when, type CodegenInput, type Generator, type Pairs } from './snippets'

/** A headers object; `extra` lines (written as they are) follow the pairs. */
function jsHeaders(headers: Pairs, I: string, extra: string[] = []): string {
  const lines = [...headers.map(([name, value]) => `${quoteJson(name)}: ${quoteJson(value)},`), ...extra]
  if (!lines.length) return '{}'
  return `{\n${lines.map((line) => `${I}${I}${line}`).join('\n')}\n${I}}`
}

/** The form of the parts; file parts carry the type the send gives them. */
function jsFormData(input: CodegenInput, node: boolean): string[] {
  const q = quoteJson
  return [
    // FormData itself turns every line break of a text value into CR LF.
    input.parts.some((p) => !p.isFile && /[\r\n]/.test(p.value)) && '// FormData sends the line breaks of text parts as CR LF.',
    'const form = new FormData();',
    ...input.parts.map((p) => {
      if (!p.isFile) return `form.append(${q(p.name)}, ${q(p.value)});`
      const type = `{ type: ${q(filePartType(p))} }`
      if (node) return `form.append(${q(p.name)}, new Blob([fs.readFileSync(${q(p.value)})], ${type}), ${q(fileBaseName(p.value))});`
      return `form.append(${q(p.name)}, new Blob([fileInput.files[0]], ${type}), ${q(fileBaseName(p.value))}); // ${commentText(p.value)}`
    }),
  ].filter((line): line is string => line !== false)
}

/** fetch in the browser, or in Node.js with `node`. */
export function fetchGenerator(node: boolean): Generator {
  return (input, o) => {
    const q = quoteJson
    const I = o.indent
    const parts = input.parts.length > 0
    let body: string | false = false
    if (parts) body = `${I}body: form,`
    else if (input.text !== null) body = `${I}body: ${q(input.text)},`
    else if (input.file !== null) body = node ? `${I}body: fs.readFileSync(${q(input.file)}),` : `${I}body: fileInput.files[0], // ${commentText(input.file)}`
    return joinLines([
      ...when(node && hasFile(input), ["import fs from 'node:fs';", '']),
      ...when(parts, [...jsFormData(input, node), '']),
      `const response = await fetch(${q(input.url)}, {`,
      `${I}method: ${q(input.method)},`,
      `${I}headers: ${jsHeaders(sentHeaders(input), I)},`,
      body,
      o.includeOptions && !o.followRedirects && `${I}redirect: 'manual',`,
      o.includeOptions && o.timeoutMs > 0 && `${I}signal: AbortSignal.timeout(${o.timeoutMs}),`,
      '});',
      '',
      'console.log(response.status);',
      'console.log(await response.text());',
    ])
  }
}

/** axios, in the browser and in Node.js. */
export const generateAxios: Generator = (input, o) => {
  const q = quoteJson
  const I = o.indent
  const parts = input.parts.length > 0
  let data: string | false = false
  if (parts) data = `${I}data: form,`
  else if (input.text !== null) data = `${I}data: ${q(input.text)},`
  else if (input.file !== null) data = `${I}data: fs.readFileSync(${q(input.file)}),`
  // axios gives a POST, PUT or PATCH without a Content-Type a form type of its own; false keeps it out.
  const untyped = !parts && ['POST', 'PUT', 'PATCH'].includes(input.method.toUpperCase()) && !input.headers.some(([name]) => name.toLowerCase() === 'content-type')
  return joinLines([
    "import axios from 'axios';",
    hasFile(input) && "import fs from 'node:fs';",
    '',
    ...when(parts, [...jsFormData(input, true), '']),
    'const response = await axios.request({',
    `${I}method: ${q(input.method.toLowerCase())},`,
    `${I}url: ${q(input.url)},`,
    `${I}headers: ${jsHeaders(sentHeaders(input), I, untyped ? ['"Content-Type": false,'] : [])},`,
    data,
    o.includeOptions && !o.followRedirects && `${I}maxRedirects: 0,`,
    o.includeOptions && o.timeoutMs > 0 && `${I}timeout: ${o.timeoutMs},`,
    '});',
    '',
    'console.log(response.status);',
    'console.log(response.data);',
  ])
}

/** jQuery's ajax. */
export const generateJquery: Generator = (input, o) => {
  const q = quoteJson
  const I = o.indent
  const parts = input.parts.length > 0
  return joinLines([
    input.file !== null && fileBodyNotice('jQuery'),
    ...when(parts, [...jsFormData(input, false), '']),
    '$.ajax({',
    `${I}url: ${q(input.url)},`,
    `${I}method: ${q(input.method)},`,
    `${I}headers: ${jsHeaders(sentHeaders(input), I)},`,
    ...(parts ? [`${I}data: form,`, `${I}processData: false,`, `${I}contentType: false,`] : when(input.text !== null, [`${I}data: ${q(input.text ?? '')},`])),
    o.includeOptions && o.timeoutMs > 0 && `${I}timeout: ${o.timeoutMs},`,
    '}).done((data, status, xhr) => {',
    `${I}console.log(xhr.status, data);`,
    '});',
  ])
}

/** XMLHttpRequest. */
export const generateXhr: Generator = (input, o) => {
  const q = quoteJson
  const I = o.indent
  const parts = input.parts.length > 0
  let argument = ''
  if (parts) argument = 'form'
  else if (input.text !== null) argument = q(input.text)
  else if (input.file !== null) argument = `fileInput.files[0] /* ${commentText(input.file).replace(/\*\//g, '* /')} */`
  return joinLines([
    ...when(parts, [...jsFormData(input, false), '']),
    'const xhr = new XMLHttpRequest();',
    o.includeOptions && o.timeoutMs > 0 && `xhr.timeout = ${o.timeoutMs};`,
    "xhr.addEventListener('readystatechange', () => {",
    `${I}if (xhr.readyState === XMLHttpRequest.DONE) {`,
    `${I}${I}console.log(xhr.status, xhr.responseText);`,
    `${I}}`,
    '});',
    '',
    `xhr.open(${q(input.method)}, ${q(input.url)});`,
    ...sentHeaders(input).map(([name, value]) => `xhr.setRequestHeader(${q(name)}, ${q(value)});`),
    '',
    `xhr.send(${argument});`,
  ])
}

/** Node.js with its http and https modules. */
export const generateNodeHttp: Generator = (input, o) => {
  const q = quoteJson
  const I = o.indent
  const url = parseUrl(input.url)
  const module = url.https ? 'https' : 'http'
  return joinLines([
    `import ${module} from 'node:${module}';`,
    input.file !== null && "import fs from 'node:fs';",
    input.parts.length > 0 && multipartNotice('Node.js http'),
    '',
    'const options = {',
    `${I}method: ${q(input.method)},`,
    `${I}hostname: ${q(url.hostname)},`,
    url.port !== '' && `${I}port: ${url.port},`,
    `${I}path: ${q(url.path)},`,
    `${I}headers: ${jsHeaders(input.headers, I)},`,
    o.includeOptions && o.insecure && `${I}rejectUnauthorized: false,`,
    o.includeOptions && o.timeoutMs > 0 && `${I}timeout: ${o.timeoutMs},`,
    '};',
    '',
    `const req = ${module}.request(options, (res) => {`,
    `${I}const chunks = [];`,
    `${I}res.on('data', (chunk) => chunks.push(chunk));`,
    `${I}res.on('end', () => {`,
    `${I}${I}console.log(res.statusCode);`,
    `${I}${I}console.log(Buffer.concat(chunks).toString());`,
    `${I}});`,
    '});',
    "req.on('error', (err) => console.error(err));",
    input.text !== null && `req.write(${q(input.text)});`,
    input.file !== null && `req.write(fs.readFileSync(${q(input.file)}));`,
    'req.end();',
  ])
}
