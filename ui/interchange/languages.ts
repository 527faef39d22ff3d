// The generators that write programs for the HTTP libraries of programming languages.
// Each one is a pure function of the normalised request and the options; lines are assembled
// with joinLines so that a condition that does not hold leaves no line behind.
import { quoteC, quoteDart, quoteJson, quotePhp, quotePython } from './quoting'
import { fileBaseName, joinLines, multipartNotice, seconds, type CodegenInput, type CodegenOptions } from './snippets'

type Generator = (input: CodegenInput, options: CodegenOptions) => string
type Pairs = ReadonlyArray<readonly [string, string]>

/** Libraries that build a multipart body set its Content-Type (with the boundary) themselves. */
const sentHeaders = (input: CodegenInput): Pairs => (input.parts.length ? input.headersNoCT : input.headers)

const hasFile = (input: CodegenInput) => input.file !== null || input.parts.some((p) => p.isFile)

const when = <T>(condition: boolean, items: T[]): T[] => (condition ? items : [])

/** Whole seconds get ".0" (an Objective-C / Swift double literal), fractions stay as they are. */
const doubleLiteral = (ms: number) => {
  const s = seconds(ms)
  return s.includes('.') || s.includes('e') ? s : `${s}.0`
}

/** The URL split for the generators that address host and path separately; throws when it does not parse. */
function parseUrl(url: string) {
  const u = new URL(url)
  return {
    https: u.protocol === 'https:',
    // Without the brackets of an IPv6 literal, which the Node.js request options do not take.
    hostname: u.hostname.replace(/^\[(.*)\]$/, '$1'),
    host: u.host,
    port: u.port,
    path: u.pathname + u.search,
  }
}

// ---------------------------------------------------------------- JavaScript and Node.js

function jsHeaders(headers: Pairs, I: string): string {
  if (!headers.length) return '{}'
  return `{\n${headers.map(([name, value]) => `${I}${I}${quoteJson(name)}: ${quoteJson(value)},`).join('\n')}\n${I}}`
}

function jsFormData(input: CodegenInput, node: boolean): string[] {
  const q = quoteJson
  return [
    'const form = new FormData();',
    ...input.parts.map((p) => {
      if (!p.isFile) return `form.append(${q(p.name)}, ${q(p.value)});`
      if (node) return `form.append(${q(p.name)}, new Blob([fs.readFileSync(${q(p.value)})]), ${q(fileBaseName(p.value))});`
      return `form.append(${q(p.name)}, fileInput.files[0], ${q(fileBaseName(p.value))}); // ${p.value}`
    }),
  ]
}

function fetchGenerator(node: boolean): Generator {
  return (input, o) => {
    const q = quoteJson
    const I = o.indent
    const parts = input.parts.length > 0
    let body: string | false = false
    if (parts) body = `${I}body: form,`
    else if (input.text !== null) body = `${I}body: ${q(input.text)},`
    else if (input.file !== null) body = node ? `${I}body: fs.readFileSync(${q(input.file)}),` : `${I}body: fileInput.files[0], // ${input.file}`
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

const generateAxios: Generator = (input, o) => {
  const q = quoteJson
  const I = o.indent
  const parts = input.parts.length > 0
  let data: string | false = false
  if (parts) data = `${I}data: form,`
  else if (input.text !== null) data = `${I}data: ${q(input.text)},`
  else if (input.file !== null) data = `${I}data: fs.readFileSync(${q(input.file)}),`
  return joinLines([
    "import axios from 'axios';",
    hasFile(input) && "import fs from 'node:fs';",
    '',
    ...when(parts, [...jsFormData(input, true), '']),
    'const response = await axios.request({',
    `${I}method: ${q(input.method.toLowerCase())},`,
    `${I}url: ${q(input.url)},`,
    `${I}headers: ${jsHeaders(sentHeaders(input), I)},`,
    data,
    o.includeOptions && !o.followRedirects && `${I}maxRedirects: 0,`,
    o.includeOptions && o.timeoutMs > 0 && `${I}timeout: ${o.timeoutMs},`,
    '});',
    '',
    'console.log(response.status);',
    'console.log(response.data);',
  ])
}

const generateJquery: Generator = (input, o) => {
  const q = quoteJson
  const I = o.indent
  const parts = input.parts.length > 0
  return joinLines([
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

const generateXhr: Generator = (input, o) => {
  const q = quoteJson
  const I = o.indent
  const parts = input.parts.length > 0
  let argument = ''
  if (parts) argument = 'form'
  else if (input.text !== null) argument = q(input.text)
  else if (input.file !== null) argument = `fileInput.files[0] /* ${input.file} */`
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

const generateNodeHttp: Generator = (input, o) => {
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

// ---------------------------------------------------------------- Python

function pyDict(pairs: Pairs, I: string): string {
  if (!pairs.length) return '{}'
  return `{\n${pairs.map(([name, value]) => `${I}${quoteJson(name)}: ${quoteJson(value)},`).join('\n')}\n}`
}

function pythonGenerator(module: 'requests' | 'httpx'): Generator {
  return (input, o) => {
    const q = quoteJson
    const I = o.indent
    const headers = sentHeaders(input)
    const textParts = input.parts.filter((p) => !p.isFile)
    const fileParts = input.parts.filter((p) => p.isFile)
    const setup: string[] = []
    if (headers.length) setup.push(`headers = ${pyDict(headers, I)}`)
    if (input.parts.length) {
      if (textParts.length) setup.push(`data = ${pyDict(textParts.map((p) => [p.name, p.value] as const), I)}`)
      if (fileParts.length) {
        const entries = fileParts.map(
          (p) => `${I}${q(p.name)}: (${q(fileBaseName(p.value))}, open(${q(p.value)}, ${q('rb')})${p.contentType ? `, ${q(p.contentType)}` : ''}),`,
        )
        setup.push(`files = {\n${entries.join('\n')}\n}`)
      }
    } else if (input.text !== null) setup.push(`payload = ${quotePython(input.text)}`)
    else if (input.file !== null) setup.push(`payload = open(${q(input.file)}, ${q('rb')}).read()`)

    const args = ['url']
    if (headers.length) args.push('headers=headers')
    if (input.parts.length && textParts.length) args.push('data=data')
    if (input.parts.length && fileParts.length) args.push('files=files')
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

const generatePythonHttpClient: Generator = (input, o) => {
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

// ---------------------------------------------------------------- Go and Rust

const generateGo: Generator = (input, o) => {
  const q = quoteC
  const T = '\t'
  const parts = input.parts.length > 0
  const imports = new Set(['fmt', 'io', 'net/http'])
  if (parts) {
    imports.add('bytes').add('mime/multipart')
    if (input.parts.some((p) => p.isFile)) imports.add('os').add('path/filepath')
  }
  if (input.text !== null) imports.add('strings')
  if (input.file !== null) imports.add('os')
  if (o.includeOptions && o.timeoutMs > 0) imports.add('time')
  if (o.includeOptions && o.insecure) imports.add('crypto/tls')

  const setup: string[] = []
  if (parts) {
    setup.push(`${T}payload := &bytes.Buffer{}`, `${T}writer := multipart.NewWriter(payload)`)
    for (const p of input.parts) {
      if (p.isFile)
        setup.push(
          `${T}{`,
          `${T}${T}file, _ := os.Open(${q(p.value)})`,
          `${T}${T}defer file.Close()`,
          `${T}${T}part, _ := writer.CreateFormFile(${q(p.name)}, filepath.Base(${q(p.value)}))`,
          `${T}${T}io.Copy(part, file)`,
          `${T}}`,
        )
      else setup.push(`${T}writer.WriteField(${q(p.name)}, ${q(p.value)})`)
    }
    setup.push(`${T}writer.Close()`)
  } else if (input.text !== null) setup.push(`${T}payload := strings.NewReader(${q(input.text)})`)
  else if (input.file !== null) setup.push(`${T}payload, _ := os.Open(${q(input.file)})`, `${T}defer payload.Close()`)
  const hasBody = setup.length > 0
  const errorCheck = [`${T}if err != nil {`, `${T}${T}panic(err)`, `${T}}`]

  return joinLines([
    'package main',
    '',
    'import (',
    ...[...imports].map(q).sort().map((entry) => T + entry),
    ')',
    '',
    'func main() {',
    ...setup,
    `${T}req, err := http.NewRequest(${q(input.method)}, ${q(input.url)}, ${hasBody ? 'payload' : 'nil'})`,
    ...errorCheck,
    ...sentHeaders(input).map(([name, value]) => `${T}req.Header.Add(${q(name)}, ${q(value)})`),
    parts && `${T}req.Header.Set(${q('Content-Type')}, writer.FormDataContentType())`,
    '',
    `${T}client := &http.Client{`,
    o.includeOptions && o.timeoutMs > 0 && `${T}${T}Timeout: ${o.timeoutMs} * time.Millisecond,`,
    o.includeOptions &&
      !o.followRedirects &&
      `${T}${T}CheckRedirect: func(req *http.Request, via []*http.Request) error { return http.ErrUseLastResponse },`,
    o.includeOptions && o.insecure && `${T}${T}Transport: &http.Transport{TLSClientConfig: &tls.Config{InsecureSkipVerify: true}},`,
    `${T}}`,
    `${T}res, err := client.Do(req)`,
    ...errorCheck,
    `${T}defer res.Body.Close()`,
    '',
    `${T}data, _ := io.ReadAll(res.Body)`,
    `${T}fmt.Println(res.Status)`,
    `${T}fmt.Println(string(data))`,
    '}',
  ])
}

const generateRust: Generator = (input, o) => {
  const q = quoteC
  const I = o.indent
  const II = I + I
  const parts = input.parts.length > 0
  const features = ['blocking', ...when(parts, ['multipart'])]
  const builder = [
    o.includeOptions && !o.followRedirects && '.redirect(reqwest::redirect::Policy::none())',
    o.includeOptions && o.insecure && '.danger_accept_invalid_certs(true)',
    o.includeOptions && o.timeoutMs > 0 && `.timeout(std::time::Duration::from_millis(${o.timeoutMs}))`,
    '.build()?;',
  ]
    .filter((x): x is string => typeof x === 'string')
    .map((line) => II + line)
  const form = input.parts.map((p) => II + (p.isFile ? `.file(${q(p.name)}, ${q(p.value)})?` : `.text(${q(p.name)}, ${q(p.value)})`))
  if (form.length) form[form.length - 1] += ';'
  let body: string | false = false
  if (parts) body = `${II}.multipart(form)`
  else if (input.text !== null) body = `${II}.body(${q(input.text)})`
  else if (input.file !== null) body = `${II}.body(std::fs::read(${q(input.file)})?)`
  return joinLines([
    `// Cargo.toml: reqwest = { version = ${q('0.12')}, features = [${features.map(q).join(', ')}] }`,
    '',
    'fn main() -> Result<(), Box<dyn std::error::Error>> {',
    `${I}let client = reqwest::blocking::Client::builder()`,
    ...builder,
    ...when(parts, [`${I}let form = reqwest::blocking::multipart::Form::new()`, ...form]),
    `${I}let response = client`,
    `${II}.request(reqwest::Method::from_bytes(b${q(input.method)})?, ${q(input.url)})`,
    ...sentHeaders(input).map(([name, value]) => `${II}.header(${q(name)}, ${q(value)})`),
    body,
    `${II}.send()?;`,
    '',
    `${I}println!(${q('{}')}, response.status());`,
    `${I}println!(${q('{}')}, response.text()?);`,
    `${I}Ok(())`,
    '}',
  ])
}

// ---------------------------------------------------------------- Java and Kotlin

const generateJavaOkhttp: Generator = (input, o) => {
  const q = quoteC
  const I = o.indent
  let body: string[] = []
  if (input.parts.length)
    body = [
      'RequestBody body = new MultipartBody.Builder().setType(MultipartBody.FORM)',
      ...input.parts.map((p) =>
        p.isFile
          ? `${I}.addFormDataPart(${q(p.name)}, ${q(fileBaseName(p.value))}, RequestBody.create(new File(${q(p.value)}), MediaType.parse(${q(p.contentType || 'application/octet-stream')})))`
          : `${I}.addFormDataPart(${q(p.name)}, ${q(p.value)})`,
      ),
      `${I}.build();`,
    ]
  else if (input.text !== null)
    body = [`MediaType mediaType = MediaType.parse(${q(input.contentType || 'text/plain')});`, `RequestBody body = RequestBody.create(${q(input.text)}, mediaType);`]
  else if (input.file !== null)
    body = [`RequestBody body = RequestBody.create(new File(${q(input.file)}), MediaType.parse(${q(input.contentType || 'application/octet-stream')}));`]
  // OkHttp refuses these methods without a body.
  else if (['POST', 'PUT', 'PATCH'].includes(input.method)) body = ['RequestBody body = RequestBody.create(new byte[0], null);']
  return joinLines([
    'import okhttp3.*;',
    hasFile(input) && 'import java.io.File;',
    '',
    'OkHttpClient client = new OkHttpClient().newBuilder()',
    o.includeOptions && !o.followRedirects && `${I}.followRedirects(false)`,
    o.includeOptions && o.timeoutMs > 0 && `${I}.callTimeout(${o.timeoutMs}, java.util.concurrent.TimeUnit.MILLISECONDS)`,
    `${I}.build();`,
    ...body,
    'Request request = new Request.Builder()',
    `${I}.url(${q(input.url)})`,
    `${I}.method(${q(input.method)}, ${body.length ? 'body' : 'null'})`,
    ...sentHeaders(input).map(([name, value]) => `${I}.addHeader(${q(name)}, ${q(value)})`),
    `${I}.build();`,
    'Response response = client.newCall(request).execute();',
    'System.out.println(response.code());',
    'System.out.println(response.body().string());',
  ])
}

/** Headers java.net.http refuses to set itself. */
const javaRestricted = new Set(['host', 'content-length', 'connection'])

const generateJavaHttpClient: Generator = (input, o) => {
  const q = quoteC
  const I = o.indent
  const [I2, I4, I5] = [I.repeat(2), I.repeat(4), I.repeat(5)]
  const timeout = o.includeOptions && o.timeoutMs > 0
  let publisher = 'HttpRequest.BodyPublishers.noBody()'
  if (input.text !== null) publisher = `HttpRequest.BodyPublishers.ofString(${q(input.text)})`
  else if (input.file !== null) publisher = `HttpRequest.BodyPublishers.ofFile(Path.of(${q(input.file)}))`
  return joinLines([
    'import java.net.URI;',
    'import java.net.http.HttpClient;',
    'import java.net.http.HttpRequest;',
    'import java.net.http.HttpResponse;',
    input.file !== null && 'import java.nio.file.Path;',
    timeout && 'import java.time.Duration;',
    '',
    'public class Main {',
    `${I}public static void main(String[] args) throws Exception {`,
    input.parts.length > 0 && I2 + multipartNotice('java.net.http'),
    `${I2}HttpClient client = HttpClient.newBuilder()`,
    `${I5}.followRedirects(HttpClient.Redirect.${!o.includeOptions || o.followRedirects ? 'NORMAL' : 'NEVER'})`,
    timeout && `${I5}.connectTimeout(Duration.ofMillis(${o.timeoutMs}))`,
    `${I5}.build();`,
    `${I2}HttpRequest request = HttpRequest.newBuilder()`,
    `${I4}.uri(URI.create(${q(input.url)}))`,
    ...input.headers.filter(([name]) => !javaRestricted.has(name.toLowerCase())).map(([name, value]) => `${I4}.header(${q(name)}, ${q(value)})`),
    `${I4}.method(${q(input.method)}, ${publisher})`,
    `${I4}.build();`,
    `${I2}HttpResponse<String> response = client.send(request, HttpResponse.BodyHandlers.ofString());`,
    `${I2}System.out.println(response.statusCode());`,
    `${I2}System.out.println(response.body());`,
    `${I}}`,
    '}',
  ])
}

const unirestMethods = new Set(['get', 'post', 'put', 'patch', 'head', 'options', 'delete'])

const generateJavaUnirest: Generator = (input, o) => {
  const q = quoteC
  const I = o.indent
  const lower = input.method.toLowerCase()
  const call = unirestMethods.has(lower) ? `Unirest.${lower}(${q(input.url)})` : `Unirest.request(${q(input.method)}, ${q(input.url)})`
  const config =
    'Unirest.config()' +
    (o.timeoutMs > 0 ? `.socketTimeout(${o.timeoutMs})` : '') +
    `.followRedirects(${o.followRedirects})` +
    (o.insecure ? '.verifySsl(false)' : '') +
    ';'
  return joinLines([
    'import kong.unirest.*;',
    '',
    o.includeOptions && config,
    `HttpResponse<String> response = ${call}`,
    ...sentHeaders(input).map(([name, value]) => `${I}.header(${q(name)}, ${q(value)})`),
    ...input.parts.map((p) => (p.isFile ? `${I}.field(${q(p.name)}, new File(${q(p.value)}))` : `${I}.field(${q(p.name)}, ${q(p.value)})`)),
    input.text !== null && `${I}.body(${q(input.text)})`,
    input.file !== null && `${I}.body(Files.readAllBytes(Path.of(${q(input.file)})))`,
    `${I}.asString();`,
    'System.out.println(response.getStatus());',
    'System.out.println(response.getBody());',
  ])
}

const generateKotlinOkhttp: Generator = (input, o) => {
  const q = quoteDart
  const I = o.indent
  let body: string[] = []
  if (input.parts.length)
    body = [
      'val body = MultipartBody.Builder().setType(MultipartBody.FORM)',
      ...input.parts.map((p) =>
        p.isFile
          ? `${I}.addFormDataPart(${q(p.name)}, ${q(fileBaseName(p.value))}, File(${q(p.value)}).asRequestBody(${q(p.contentType || 'application/octet-stream')}.toMediaType()))`
          : `${I}.addFormDataPart(${q(p.name)}, ${q(p.value)})`,
      ),
      `${I}.build()`,
    ]
  else if (input.text !== null) body = [`val body = ${q(input.text)}.toRequestBody(${q(input.contentType || 'text/plain')}.toMediaType())`]
  else if (input.file !== null) body = [`val body = File(${q(input.file)}).asRequestBody(${q(input.contentType || 'application/octet-stream')}.toMediaType())`]
  return joinLines([
    'import okhttp3.*',
    'import okhttp3.MediaType.Companion.toMediaType',
    'import okhttp3.RequestBody.Companion.toRequestBody',
    ...when(hasFile(input), ['import okhttp3.RequestBody.Companion.asRequestBody', 'import java.io.File']),
    '',
    'val client = OkHttpClient.Builder()',
    o.includeOptions && !o.followRedirects && `${I}.followRedirects(false)`,
    o.includeOptions && o.timeoutMs > 0 && `${I}.callTimeout(${o.timeoutMs}, java.util.concurrent.TimeUnit.MILLISECONDS)`,
    `${I}.build()`,
    ...body,
    'val request = Request.Builder()',
    `${I}.url(${q(input.url)})`,
    `${I}.method(${q(input.method)}, ${body.length ? 'body' : 'null'})`,
    ...sentHeaders(input).map(([name, value]) => `${I}.addHeader(${q(name)}, ${q(value)})`),
    `${I}.build()`,
    'val response = client.newCall(request).execute()',
    'println(response.code)',
    'println(response.body?.string())',
  ])
}

// ---------------------------------------------------------------- C#

const generateCsharpHttpClient: Generator = (input, o) => {
  const q = quoteC
  const handler = o.includeOptions && (!o.followRedirects || o.insecure)
  let body: string[] = []
  if (input.parts.length)
    body = [
      'var content = new MultipartFormDataContent();',
      ...input.parts.map((p) =>
        p.isFile
          ? `content.Add(new StreamContent(File.OpenRead(${q(p.value)})), ${q(p.name)}, ${q(fileBaseName(p.value))});`
          : `content.Add(new StringContent(${q(p.value)}), ${q(p.name)});`,
      ),
      'request.Content = content;',
    ]
  else if (input.text !== null) body = [`request.Content = new StringContent(${q(input.text)});`]
  else if (input.file !== null) body = [`request.Content = new ByteArrayContent(File.ReadAllBytes(${q(input.file)}));`]
  // The content type belongs to the content, not to the request headers.
  const typed = (input.text !== null || input.file !== null) && input.contentType !== null
  return joinLines([
    'using System.Net.Http;',
    '',
    ...when(handler, [
      'var handler = new HttpClientHandler();',
      ...when(!o.followRedirects, ['handler.AllowAutoRedirect = false;']),
      ...when(o.insecure, ['handler.ServerCertificateCustomValidationCallback = (_, _, _, _) => true;']),
    ]),
    `var client = new HttpClient(${handler ? 'handler' : ''});`,
    o.includeOptions && o.timeoutMs > 0 && `client.Timeout = TimeSpan.FromMilliseconds(${o.timeoutMs});`,
    `var request = new HttpRequestMessage(new HttpMethod(${q(input.method)}), ${q(input.url)});`,
    ...input.headersNoCT.map(([name, value]) => `request.Headers.TryAddWithoutValidation(${q(name)}, ${q(value)});`),
    ...body,
    typed && `request.Content.Headers.ContentType = System.Net.Http.Headers.MediaTypeHeaderValue.Parse(${q(input.contentType ?? '')});`,
    'var response = await client.SendAsync(request);',
    'Console.WriteLine((int)response.StatusCode);',
    'Console.WriteLine(await response.Content.ReadAsStringAsync());',
  ])
}

const restSharpMethods = new Set(['Get', 'Post', 'Put', 'Patch', 'Delete', 'Head', 'Options'])

const generateCsharpRestSharp: Generator = (input, o) => {
  const q = quoteC
  const I = o.indent
  const name = input.method.charAt(0).toUpperCase() + input.method.slice(1).toLowerCase()
  let body: string[] = []
  if (input.parts.length)
    body = [
      'request.AlwaysMultipartFormData = true;',
      ...input.parts.map((p) => (p.isFile ? `request.AddFile(${q(p.name)}, ${q(p.value)});` : `request.AddParameter(${q(p.name)}, ${q(p.value)});`)),
    ]
  else if (input.text !== null) body = [`request.AddStringBody(${q(input.text)}, ${q(input.contentType || 'text/plain')});`]
  else if (input.file !== null) body = [`request.AddFile(${q('file')}, ${q(input.file)});`]
  return joinLines([
    'using RestSharp;',
    '',
    `var options = new RestClientOptions(${q(input.url)})`,
    '{',
    o.includeOptions && o.timeoutMs > 0 && `${I}Timeout = TimeSpan.FromMilliseconds(${o.timeoutMs}),`,
    o.includeOptions && !o.followRedirects && `${I}FollowRedirects = false,`,
    o.includeOptions && o.insecure && `${I}RemoteCertificateValidationCallback = (_, _, _, _) => true,`,
    '};',
    'var client = new RestClient(options);',
    `var request = new RestRequest(${q('')}, Method.${restSharpMethods.has(name) ? name : 'Get'});`,
    ...sentHeaders(input).map(([n, value]) => `request.AddHeader(${q(n)}, ${q(value)});`),
    ...body,
    'RestResponse response = await client.ExecuteAsync(request);',
    'Console.WriteLine((int)response.StatusCode);',
    'Console.WriteLine(response.Content);',
  ])
}

// ---------------------------------------------------------------- PHP and Ruby

const generatePhpCurl: Generator = (input, o) => {
  const q = quotePhp
  const I = o.indent
  const headers = sentHeaders(input)
  let body: string[] = []
  if (input.parts.length)
    body = [
      `${I}CURLOPT_POSTFIELDS => [`,
      ...input.parts.map((p) => `${I}${I}${q(p.name)} => ${p.isFile ? `new CURLFile(${q(p.value)})` : q(p.value)},`),
      `${I}],`,
    ]
  else if (input.text !== null) body = [`${I}CURLOPT_POSTFIELDS => ${q(input.text)},`]
  else if (input.file !== null) body = [`${I}CURLOPT_POSTFIELDS => file_get_contents(${q(input.file)}),`]
  return joinLines([
    '<?php',
    '',
    '$curl = curl_init();',
    '',
    'curl_setopt_array($curl, [',
    `${I}CURLOPT_URL => ${q(input.url)},`,
    `${I}CURLOPT_RETURNTRANSFER => true,`,
    `${I}CURLOPT_CUSTOMREQUEST => ${q(input.method)},`,
    `${I}CURLOPT_FOLLOWLOCATION => ${!o.includeOptions || o.followRedirects},`,
    o.includeOptions && o.timeoutMs > 0 && `${I}CURLOPT_TIMEOUT_MS => ${o.timeoutMs},`,
    o.includeOptions && o.insecure && `${I}CURLOPT_SSL_VERIFYPEER => false,`,
    ...body,
    ...when(headers.length > 0, [`${I}CURLOPT_HTTPHEADER => [`, ...headers.map(([name, value]) => `${I}${I}${q(`${name}: ${value}`)},`), `${I}],`]),
    ']);',
    '',
    '$response = curl_exec($curl);',
    '$status = curl_getinfo($curl, CURLINFO_RESPONSE_CODE);',
    'curl_close($curl);',
    '',
    'echo $status . "\\n" . $response;',
  ])
}

const generatePhpGuzzle: Generator = (input, o) => {
  const q = quotePhp
  const I = o.indent
  const headers = sentHeaders(input)
  let body: string[] = []
  if (input.parts.length)
    body = [
      `${I}'multipart' => [`,
      ...input.parts.map((p) => `${I}${I}['name' => ${q(p.name)}, 'contents' => ${p.isFile ? `fopen(${q(p.value)}, 'r')` : q(p.value)}],`),
      `${I}],`,
    ]
  else if (input.text !== null) body = [`${I}'body' => ${q(input.text)},`]
  else if (input.file !== null) body = [`${I}'body' => fopen(${q(input.file)}, 'r'),`]
  return joinLines([
    '<?php',
    "require 'vendor/autoload.php';",
    '',
    '$client = new GuzzleHttp\\Client();',
    `$response = $client->request(${q(input.method)}, ${q(input.url)}, [`,
    ...when(headers.length > 0, [`${I}'headers' => [`, ...headers.map(([name, value]) => `${I}${I}${q(name)} => ${q(value)},`), `${I}],`]),
    ...body,
    o.includeOptions && o.timeoutMs > 0 && `${I}'timeout' => ${seconds(o.timeoutMs)},`,
    o.includeOptions && !o.followRedirects && `${I}'allow_redirects' => false,`,
    o.includeOptions && o.insecure && `${I}'verify' => false,`,
    ']);',
    '',
    'echo $response->getStatusCode() . "\\n" . $response->getBody();',
  ])
}

const rubyClasses: Record<string, string> = { GET: 'Get', POST: 'Post', PUT: 'Put', PATCH: 'Patch', DELETE: 'Delete', HEAD: 'Head', OPTIONS: 'Options' }

const generateRuby: Generator = (input, o) => {
  const q = quotePhp
  const https = input.url.startsWith('https:')
  const rubyClass = Object.hasOwn(rubyClasses, input.method) ? rubyClasses[input.method] : undefined
  let body: string | false = false
  if (input.parts.length)
    body = `request.set_form([${input.parts.map((p) => `[${q(p.name)}, ${p.isFile ? `File.open(${q(p.value)})` : q(p.value)}]`).join(', ')}], 'multipart/form-data')`
  else if (input.text !== null) body = `request.body = ${q(input.text)}`
  else if (input.file !== null) body = `request.body = File.binread(${q(input.file)})`
  return joinLines([
    "require 'uri'",
    "require 'net/http'",
    '',
    `url = URI(${q(input.url)})`,
    '',
    'http = Net::HTTP.new(url.host, url.port)',
    https && 'http.use_ssl = true',
    o.includeOptions && o.insecure && https && 'http.verify_mode = OpenSSL::SSL::VERIFY_NONE',
    o.includeOptions && o.timeoutMs > 0 && `http.read_timeout = ${seconds(o.timeoutMs)}`,
    '',
    rubyClass ? `request = Net::HTTP::${rubyClass}.new(url)` : `request = Net::HTTPGenericRequest.new(${q(input.method)}, true, true, url)`,
    ...sentHeaders(input).map(([name, value]) => `request[${q(name)}] = ${q(value)}`),
    body,
    '',
    'response = http.request(request)',
    'puts response.code',
    'puts response.body',
  ])
}

// ---------------------------------------------------------------- Swift and Objective-C

const generateSwift: Generator = (input, o) => {
  const q = quoteC
  const I = o.indent
  const timeout = o.includeOptions && o.timeoutMs > 0 ? `, timeoutInterval: ${seconds(o.timeoutMs)}` : ''
  return joinLines([
    'import Foundation',
    '#if canImport(FoundationNetworking)',
    'import FoundationNetworking',
    '#endif',
    '',
    input.parts.length > 0 && multipartNotice('URLSession'),
    `var request = URLRequest(url: URL(string: ${q(input.url)})!${timeout})`,
    `request.httpMethod = ${q(input.method)}`,
    ...input.headers.map(([name, value]) => `request.addValue(${q(value)}, forHTTPHeaderField: ${q(name)})`),
    input.text !== null && `request.httpBody = ${q(input.text)}.data(using: .utf8)`,
    input.file !== null && `request.httpBody = FileManager.default.contents(atPath: ${q(input.file)})`,
    '',
    'let semaphore = DispatchSemaphore(value: 0)',
    'URLSession.shared.dataTask(with: request) { data, response, error in',
    `${I}if let http = response as? HTTPURLResponse { print(http.statusCode) }`,
    `${I}if let data = data { print(String(decoding: data, as: UTF8.self)) }`,
    `${I}if let error = error { print(error) }`,
    `${I}semaphore.signal()`,
    '}.resume()',
    'semaphore.wait()',
  ])
}

const generateObjc: Generator = (input, o) => {
  const lit = (s: string) => `@${quoteC(s)}`
  const I = o.indent
  const interval = doubleLiteral(o.includeOptions && o.timeoutMs > 0 ? o.timeoutMs : 30000)
  return joinLines([
    '#import <Foundation/Foundation.h>',
    '',
    input.parts.length > 0 && multipartNotice('NSURLSession'),
    `NSMutableURLRequest *request = [NSMutableURLRequest requestWithURL:[NSURL URLWithString:${lit(input.url)}]`,
    `${I}cachePolicy:NSURLRequestUseProtocolCachePolicy`,
    `${I}timeoutInterval:${interval}];`,
    `[request setHTTPMethod:${lit(input.method)}];`,
    ...when(input.headers.length > 0, [
      `NSDictionary *headers = @{\n${input.headers.map(([name, value]) => `${I}${lit(name)}: ${lit(value)}`).join(',\n')}\n};`,
      '[request setAllHTTPHeaderFields:headers];',
    ]),
    input.text !== null && `[request setHTTPBody:[${lit(input.text)} dataUsingEncoding:NSUTF8StringEncoding]];`,
    input.file !== null && `[request setHTTPBody:[NSData dataWithContentsOfFile:${lit(input.file)}]];`,
    '',
    'dispatch_semaphore_t sema = dispatch_semaphore_create(0);',
    'NSURLSessionDataTask *task = [[NSURLSession sharedSession] dataTaskWithRequest:request',
    `${I}completionHandler:^(NSData *data, NSURLResponse *response, NSError *error) {`,
    `${I}if (error) { NSLog(${lit('%@')}, error); }`,
    `${I}else {`,
    `${I}${I}NSLog(${lit('%ld')}, (long)[(NSHTTPURLResponse *)response statusCode]);`,
    `${I}${I}NSLog(${lit('%@')}, [[NSString alloc] initWithData:data encoding:NSUTF8StringEncoding]);`,
    `${I}}`,
    `${I}dispatch_semaphore_signal(sema);`,
    '}];',
    '[task resume];',
    'dispatch_semaphore_wait(sema, DISPATCH_TIME_FOREVER);',
  ])
}

// ---------------------------------------------------------------- Dart

const generateDartHttp: Generator = (input, o) => {
  const q = quoteDart
  const I = o.indent
  const closing = [`${I}var response = await request.send();`, `${I}print(response.statusCode);`, `${I}print(await response.stream.bytesToString());`, '}']
  if (input.parts.length)
    return joinLines([
      "import 'package:http/http.dart' as http;",
      '',
      'void main() async {',
      `${I}var request = http.MultipartRequest(${q(input.method)}, Uri.parse(${q(input.url)}));`,
      ...input.headersNoCT.map(([name, value]) => `${I}request.headers[${q(name)}] = ${q(value)};`),
      ...input.parts.map((p) =>
        p.isFile ? `${I}request.files.add(await http.MultipartFile.fromPath(${q(p.name)}, ${q(p.value)}));` : `${I}request.fields[${q(p.name)}] = ${q(p.value)};`,
      ),
      ...closing,
    ])
  return joinLines([
    "import 'package:http/http.dart' as http;",
    input.file !== null && "import 'dart:io';",
    '',
    'void main() async {',
    `${I}var request = http.Request(${q(input.method)}, Uri.parse(${q(input.url)}));`,
    ...input.headers.map(([name, value]) => `${I}request.headers[${q(name)}] = ${q(value)};`),
    input.text !== null && `${I}request.body = ${q(input.text)};`,
    input.file !== null && `${I}request.bodyBytes = await File(${q(input.file)}).readAsBytes();`,
    o.includeOptions && !o.followRedirects && `${I}request.followRedirects = false;`,
    ...closing,
  ])
}

const generateDartDio: Generator = (input, o) => {
  const q = quoteDart
  const I = o.indent
  const parts = input.parts.length > 0
  const options = [
    `method: ${q(input.method)}`,
    `headers: {${sentHeaders(input)
      .map(([name, value]) => `${q(name)}: ${q(value)}`)
      .join(', ')}}`,
  ]
  if (o.includeOptions) {
    options.push(`followRedirects: ${o.followRedirects}`)
    if (o.timeoutMs > 0) options.push(`receiveTimeout: Duration(milliseconds: ${o.timeoutMs})`)
  }
  const withData = parts || input.text !== null
  return joinLines([
    "import 'package:dio/dio.dart';",
    '',
    'void main() async {',
    ...(parts
      ? [
          `${I}var data = FormData.fromMap({`,
          ...input.parts.map((p) => `${I}${I}${q(p.name)}: ${p.isFile ? `await MultipartFile.fromFile(${q(p.value)})` : q(p.value)},`),
          `${I}});`,
        ]
      : when(input.text !== null, [`${I}var data = ${q(input.text ?? '')};`])),
    `${I}var response = await Dio().request(${q(input.url)}${withData ? ', data: data' : ''}, options: Options(${options.join(', ')}));`,
    `${I}print(response.statusCode);`,
    `${I}print(response.data);`,
    '}',
  ])
}

// ---------------------------------------------------------------- C, R, OCaml and Clojure

const generateCLibcurl: Generator = (input, o) => {
  const q = quoteC
  const I = o.indent
  const parts = input.parts.length > 0
  let body: string[] = []
  if (parts)
    body = [
      `${I}curl_mime *mime = curl_mime_init(curl);`,
      `${I}curl_mimepart *part;`,
      ...input.parts.flatMap((p) => [
        `${I}part = curl_mime_addpart(mime);`,
        `${I}curl_mime_name(part, ${q(p.name)});`,
        p.isFile ? `${I}curl_mime_filedata(part, ${q(p.value)});` : `${I}curl_mime_data(part, ${q(p.value)}, CURL_ZERO_TERMINATED);`,
      ]),
      `${I}curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);`,
    ]
  else if (input.text !== null) body = [`${I}curl_easy_setopt(curl, CURLOPT_POSTFIELDS, ${q(input.text)});`]
  else if (input.file !== null) body = [`${I}/* Read ${input.file} into a buffer and set CURLOPT_POSTFIELDS / CURLOPT_POSTFIELDSIZE. */`]
  return joinLines([
    '#include <stdio.h>',
    '#include <curl/curl.h>',
    '',
    'int main(void) {',
    `${I}CURL *curl = curl_easy_init();`,
    `${I}if (!curl) return 1;`,
    `${I}curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, ${q(input.method)});`,
    `${I}curl_easy_setopt(curl, CURLOPT_URL, ${q(input.url)});`,
    `${I}curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, ${o.includeOptions && !o.followRedirects ? '0L' : '1L'});`,
    o.includeOptions && o.timeoutMs > 0 && `${I}curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, ${o.timeoutMs}L);`,
    o.includeOptions && o.insecure && `${I}curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);`,
    `${I}struct curl_slist *headers = NULL;`,
    ...sentHeaders(input).map(([name, value]) => `${I}headers = curl_slist_append(headers, ${q(`${name}: ${value}`)});`),
    `${I}curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);`,
    ...body,
    `${I}CURLcode res = curl_easy_perform(curl);`,
    `${I}long status = 0;`,
    `${I}curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);`,
    `${I}printf("\\n%ld\\n", status);`,
    parts && `${I}curl_mime_free(mime);`,
    `${I}curl_slist_free_all(headers);`,
    `${I}curl_easy_cleanup(curl);`,
    `${I}return res == CURLE_OK ? 0 : 1;`,
    '}',
  ])
}

const generateRHttr: Generator = (input, o) => {
  const q = quoteJson
  const I = o.indent
  const headers = sentHeaders(input)
  const args = [q(input.url)]
  if (headers.length) args.push(`add_headers(${headers.map(([name, value]) => `${q(name)} = ${q(value)}`).join(', ')})`)
  if (input.parts.length)
    args.push(
      `body = list(${input.parts.map((p) => `${q(p.name)} = ${p.isFile ? `upload_file(${q(p.value)})` : q(p.value)}`).join(', ')})`,
      `encode = ${q('multipart')}`,
    )
  else if (input.text !== null) args.push(`body = ${q(input.text)}`)
  else if (input.file !== null) args.push(`body = upload_file(${q(input.file)})`)
  if (o.includeOptions) {
    if (o.timeoutMs > 0) args.push(`timeout(${seconds(o.timeoutMs)})`)
    if (o.insecure) args.push('config(ssl_verifypeer = FALSE)')
    if (!o.followRedirects) args.push('config(followlocation = FALSE)')
  }
  return joinLines([
    'library(httr)',
    '',
    `response <- VERB(${q(input.method)}, ${args.join(`,\n${I}`)})`,
    '',
    'print(status_code(response))',
    `cat(content(response, ${q('text')}))`,
  ])
}

const ocamlMethods = new Set(['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS'])

const generateOcaml: Generator = (input, o) => {
  const q = quoteC
  const I = o.indent
  const method = ocamlMethods.has(input.method) ? `\`${input.method}` : `(\`Other ${q(input.method)})`
  return joinLines([
    'open Lwt',
    'open Cohttp',
    'open Cohttp_lwt_unix',
    '',
    input.parts.length > 0 && "(* Multipart bodies aren't generated for Cohttp. *)",
    'let reqBody =',
    `${I}let uri = Uri.of_string ${q(input.url)} in`,
    `${I}let headers = Header.of_list [${input.headers.map(([name, value]) => `(${q(name)}, ${q(value)})`).join('; ')}] in`,
    input.text !== null ? `${I}let body = Cohttp_lwt.Body.of_string ${q(input.text)} in` : `${I}let body = Cohttp_lwt.Body.empty in`,
    `${I}Client.call ~headers ~body ${method} uri >>= fun (resp, body) ->`,
    `${I}Printf.printf "%d\\n" (Code.code_of_status (Response.status resp));`,
    `${I}body |> Cohttp_lwt.Body.to_string >|= fun body -> body`,
    '',
    'let () =',
    `${I}let respBody = Lwt_main.run reqBody in`,
    `${I}print_endline respBody`,
  ])
}

const generateClojure: Generator = (input, o) => {
  const q = quoteJson
  const I = o.indent
  const P = I.repeat(10)
  const headers = sentHeaders(input)
  const entries: string[] = []
  if (headers.length) entries.push(`:headers {${headers.map(([name, value]) => `${q(name)} ${q(value)}`).join(`\n${I.repeat(6)}`)}}`)
  if (input.parts.length)
    entries.push(
      `:multipart [${input.parts.map((p) => `{:name ${q(p.name)} :content ${p.isFile ? `(clojure.java.io/file ${q(p.value)})` : q(p.value)}}`).join(' ')}]`,
    )
  else if (input.text !== null) entries.push(`:body ${q(input.text)}`)
  else if (input.file !== null) entries.push(`:body (clojure.java.io/file ${q(input.file)})`)
  if (o.includeOptions) {
    if (o.timeoutMs > 0) entries.push(`:socket-timeout ${o.timeoutMs}`)
    if (o.insecure) entries.push(':insecure? true')
    if (!o.followRedirects) entries.push(':redirect-strategy :none')
  }
  entries.push(':throw-exceptions false')
  return joinLines([
    "(require '[clj-http.client :as client])",
    '',
    `(let [response (client/request {:method :${input.method.toLowerCase()}`,
    `${P}:url ${q(input.url)}`,
    ...entries.map((entry) => P + entry),
    `${P}})]`,
    `${I}(println (:status response))`,
    `${I}(println (:body response)))`,
  ])
}

/** By target id. */
export const languageGenerators: Record<string, Generator> = {
  fetch: fetchGenerator(false),
  'js-axios': generateAxios,
  jquery: generateJquery,
  xhr: generateXhr,
  'node-fetch': fetchGenerator(true),
  axios: generateAxios,
  'node-http': generateNodeHttp,
  python: pythonGenerator('requests'),
  'python-httpx': pythonGenerator('httpx'),
  'python-http-client': generatePythonHttpClient,
  go: generateGo,
  rust: generateRust,
  'java-okhttp': generateJavaOkhttp,
  'java-httpclient': generateJavaHttpClient,
  'java-unirest': generateJavaUnirest,
  'kotlin-okhttp': generateKotlinOkhttp,
  'csharp-httpclient': generateCsharpHttpClient,
  'csharp-restsharp': generateCsharpRestSharp,
  'php-curl': generatePhpCurl,
  'php-guzzle': generatePhpGuzzle,
  ruby: generateRuby,
  swift: generateSwift,
  objc: generateObjc,
  'dart-http': generateDartHttp,
  'dart-dio': generateDartDio,
  'c-libcurl': generateCLibcurl,
  'r-httr': generateRHttr,
  ocaml: generateOcaml,
  clojure: generateClojure,
}
