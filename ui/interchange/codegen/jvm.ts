// Code generators for Java and Kotlin: OkHttp, java.net.http and Unirest.
import { quoteC, quoteDart } from './quoting'
import { fileBaseName, filePartType, hasFile, joinLines, multipartNotice, sentHeaders, when, type Generator } from './snippets'

/** Java with OkHttp. */
export const generateJavaOkhttp: Generator = (input, o) => {
  const q = quoteC
  const I = o.indent
  let body: string[] = []
  if (input.parts.length)
    body = [
      'RequestBody body = new MultipartBody.Builder().setType(MultipartBody.FORM)',
      ...input.parts.map((p) =>
        p.isFile
          ? `${I}.addFormDataPart(${q(p.name)}, ${q(fileBaseName(p.value))}, RequestBody.create(new File(${q(p.value)}), MediaType.parse(${q(filePartType(p))})))`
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

/** Java with java.net.http. */
export const generateJavaHttpClient: Generator = (input, o) => {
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

/** Java with Unirest. */
export const generateJavaUnirest: Generator = (input, o) => {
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
    ...input.parts.map((p) => (p.isFile ? `${I}.field(${q(p.name)}, new File(${q(p.value)}), ${q(filePartType(p))})` : `${I}.field(${q(p.name)}, ${q(p.value)})`)),
    input.text !== null && `${I}.body(${q(input.text)})`,
    input.file !== null && `${I}.body(Files.readAllBytes(Path.of(${q(input.file)})))`,
    `${I}.asString();`,
    'System.out.println(response.getStatus());',
    'System.out.println(response.getBody());',
  ])
}

/** Kotlin with OkHttp. */
export const generateKotlinOkhttp: Generator = (input, o) => {
  const q = quoteDart
  const I = o.indent
  let body: string[] = []
  if (input.parts.length)
    body = [
      'val body = MultipartBody.Builder().setType(MultipartBody.FORM)',
      ...input.parts.map((p) =>
        p.isFile
          ? `${I}.addFormDataPart(${q(p.name)}, ${q(fileBaseName(p.value))}, File(${q(p.value)}).asRequestBody(${q(filePartType(p))}.toMediaType()))`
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
