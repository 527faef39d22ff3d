// Code generators for C#: HttpClient and RestSharp.
import { quoteC } from './quoting'
import { fileBaseName, filePartType, joinLines, sentHeaders, when, type Generator } from './snippets'

/** C# with HttpClient. */
export const generateCsharpHttpClient: Generator = (input, o) => {
  const q = quoteC
  const handler = o.includeOptions && (!o.followRedirects || o.insecure)
  let body: string[] = []
  if (input.parts.length)
    body = [
      'var content = new MultipartFormDataContent();',
      ...input.parts.map((p) =>
        p.isFile
          ? `content.Add(new StreamContent(File.OpenRead(${q(p.value)})) { Headers = { ContentType = System.Net.Http.Headers.MediaTypeHeaderValue.Parse(${q(filePartType(p))}) } }, ${q(p.name)}, ${q(fileBaseName(p.value))});`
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

/** C# with RestSharp. */
export const generateCsharpRestSharp: Generator = (input, o) => {
  const q = quoteC
  const I = o.indent
  const name = input.method.charAt(0).toUpperCase() + input.method.slice(1).toLowerCase()
  let body: string[] = []
  if (input.parts.length)
    body = [
      'request.AlwaysMultipartFormData = true;',
      ...input.parts.map((p) => (p.isFile ? `request.AddFile(${q(p.name)}, ${q(p.value)}, ${q(filePartType(p))});` : `request.AddParameter(${q(p.name)}, ${q(p.value)});`)),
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
