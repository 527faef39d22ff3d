import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { beforeAll, describe, expect, it } from 'vitest'
import type { MultipartPart, RequestBody } from '../../api/wire'
import type { PreparedRequest } from '../../send/prepare'
import { recordingServer, runProgram } from '../../testing/loopback'
import { generateCode } from '../codegen'
import { languageGenerators } from '../codegen'
import { guessMediaType, knownMediaTypes } from './media-types'

function prepared(fields: { method?: string; url?: string; headers?: Array<[string, string]>; body?: RequestBody; bodyText?: string | null }): PreparedRequest {
  return { method: 'GET', url: 'https://api.test/items?x=1', headers: [], body: { type: 'none' }, bodyText: null, bodyMode: 'none', vars: new Map(), ...fields }
}
const json = prepared({ method: 'POST', headers: [['Content-Type', 'application/json']], body: { type: 'text', content: '{"a":1}' } })
const form = prepared({
  method: 'POST',
  headers: [['Content-Type', 'application/x-www-form-urlencoded']],
  body: { type: 'form', fields: [['a b', 'c&d']] },
  bodyText: 'a%20b=c%26d',
})
const parts: MultipartPart[] = [
  { name: 'note', value: 'hi', isFile: false, contentType: null },
  { name: 'up', value: '/tmp/dir/a.png', isFile: true, contentType: 'image/png' },
]
const multipart = prepared({ method: 'POST', headers: [['Content-Type', 'multipart/form-data; boundary=stale'], ['X-A', '1']], body: { type: 'multipart', parts } })
const fileBody = prepared({ method: 'PUT', headers: [['Content-Type', 'image/png']], body: { type: 'file', path: '/data/photo.png' } })
const allOptions = { includeOptions: true, followRedirects: false, insecure: true, timeoutMs: 1500 }
const ids = Object.keys(languageGenerators)
const lines = (...l: string[]) => l.join('\n')

describe('the language generators', () => {
  it('cover every programming-language target and write a URL without a scheme with "http://"', () => {
    expect(ids).toHaveLength(29)
    const split = ['node-http', 'python-http-client']
    for (const id of ids) if (!split.includes(id)) expect(generateCode(id, prepared({ url: 'api.test/x' })), id).toContain('http://api.test/x')
    // The two that split the URL address the host in plain HTTP.
    expect(generateCode('node-http', prepared({ url: 'api.test/x' }))).toMatch(/^import http from 'node:http';[^]*hostname: "api.test",\n  path: "\/x",/)
    expect(generateCode('python-http-client', prepared({ url: 'api.test/x' }))).toContain('conn = http.client.HTTPConnection("api.test")')
  })

  it('leave the Content-Type to the library when they write the parts, and keep it when they do not', () => {
    const keep = ['node-http', 'python-http-client', 'swift', 'objc', 'ocaml', 'java-httpclient']
    for (const id of ids) {
      const code = generateCode(id, multipart)
      if (keep.includes(id)) expect(code, id).toContain('boundary=stale')
      else expect(code, id).not.toContain('boundary=stale')
      expect(code, id).toContain('X-A')
    }
  })

  it('write a form as its encoded text', () => {
    for (const id of ['fetch', 'axios', 'python', 'go', 'rust', 'php-curl', 'ruby', 'c-libcurl', 'r-httr', 'clojure', 'dart-dio', 'ocaml'])
      expect(generateCode(id, form), id).toContain('a%20b=c%26d')
  })

  it('writes fetch for a JSON POST with every option', () => {
    expect(generateCode('fetch', json, allOptions)).toBe(
      lines(
        'const response = await fetch("https://api.test/items?x=1", {',
        '  method: "POST",',
        '  headers: {',
        '    "Content-Type": "application/json",',
        '  },',
        '  body: "{\\"a\\":1}",',
        "  redirect: 'manual',",
        '  signal: AbortSignal.timeout(1500),',
        '});',
        '',
        'console.log(response.status);',
        'console.log(await response.text());',
      ),
    )
    expect(generateCode('fetch', prepared({}))).toContain('  headers: {},\n});')
  })

  it('makes fetch and Node fetch differ only in how files are read, and the two axios targets identical', () => {
    for (const request of [json, form, prepared({})]) expect(generateCode('node-fetch', request)).toBe(generateCode('fetch', request))
    expect(generateCode('fetch', multipart)).toBe(
      lines(
        'const form = new FormData();',
        'form.append("note", "hi");',
        'form.append("up", new Blob([fileInput.files[0]], { type: "image/png" }), "a.png"); // /tmp/dir/a.png',
        '',
        'const response = await fetch("https://api.test/items?x=1", {',
        '  method: "POST",',
        '  headers: {',
        '    "X-A": "1",',
        '  },',
        '  body: form,',
        '});',
        '',
        'console.log(response.status);',
        'console.log(await response.text());',
      ),
    )
    const node = generateCode('node-fetch', multipart).split('\n')
    expect(node.slice(0, 2)).toEqual(["import fs from 'node:fs';", ''])
    expect(node[4]).toBe('form.append("up", new Blob([fs.readFileSync("/tmp/dir/a.png")], { type: "image/png" }), "a.png");')
    expect(generateCode('fetch', fileBody)).toContain('\n  body: fileInput.files[0], // /data/photo.png\n')
    expect(generateCode('node-fetch', fileBody)).toContain('\n  body: fs.readFileSync("/data/photo.png"),\n')
    for (const [request, options] of [[json, {}], [multipart, allOptions], [fileBody, {}]] as const)
      expect(generateCode('js-axios', request, options)).toBe(generateCode('axios', request, options))
    expect(generateCode('axios', fileBody, allOptions)).toBe(
      lines(
        "import axios from 'axios';",
        "import fs from 'node:fs';",
        '',
        'const response = await axios.request({',
        '  method: "put",',
        '  url: "https://api.test/items?x=1",',
        '  headers: {',
        '    "Content-Type": "image/png",',
        '  },',
        '  data: fs.readFileSync("/data/photo.png"),',
        '  maxRedirects: 0,',
        '  timeout: 1500,',
        '});',
        '',
        'console.log(response.status);',
        'console.log(response.data);',
      ),
    )
  })

  it('leaves file bodies out of jQuery, dio and Cohttp with a note, and redirect and TLS options out of jQuery and XMLHttpRequest', () => {
    for (const id of ['jquery', 'dart-dio', 'ocaml']) {
      expect(generateCode(id, fileBody), id).not.toContain('photo.png')
      // ...and say so, rather than send an empty body silently.
      expect(generateCode(id, fileBody), id).toMatch(/File bodies aren't generated for \w+; this code sends no body/)
    }
    for (const id of ['jquery', 'xhr']) {
      const code = generateCode(id, json, allOptions)
      expect(code, id).toContain('1500')
      expect(code, id).not.toMatch(/redirect|reject|insecure/i)
    }
    expect(generateCode('xhr', multipart).split('\n').slice(-4)).toEqual(['xhr.open("POST", "https://api.test/items?x=1");', 'xhr.setRequestHeader("X-A", "1");', '', 'xhr.send(form);'])
  })

  it('gives Node http an explicit port only when the URL names one, and throws on a URL that does not parse', () => {
    const code = generateCode('node-http', prepared({ url: 'http://127.0.0.1:8080/a b?q=1', headers: [['X', 'y']] }))
    expect(code.split('\n').slice(0, 11)).toEqual([
      "import http from 'node:http';",
      '',
      'const options = {',
      '  method: "GET",',
      '  hostname: "127.0.0.1",',
      '  port: 8080,',
      '  path: "/a%20b?q=1",',
      '  headers: {',
      '    "X": "y",',
      '  },',
      '};',
    ])
    const secure = generateCode('node-http', json, { includeOptions: true, insecure: true })
    expect(secure).toContain("import https from 'node:https';")
    expect(secure).toContain('const req = https.request(options')
    expect(secure).toContain('  rejectUnauthorized: false,\n};')
    expect(secure).not.toContain('port:')
    expect(secure).toContain('req.write("{\\"a\\":1}");\nreq.end();')
    for (const id of ['node-http', 'python-http-client']) expect(() => generateCode(id, prepared({ url: 'http://[::1' })), id).toThrow()
  })

  it('writes Python text as a triple-quoted literal only when it can hold it', () => {
    const text = (content: string) => prepared({ method: 'POST', body: { type: 'text', content } })
    expect(generateCode('python-httpx', text('line "1"\n\\2'))).toBe(
      lines('import httpx', '', 'url = "https://api.test/items?x=1"', 'payload = """line "1"\n\\\\2"""', '', 'response = httpx.request("POST", url, content=payload, follow_redirects=True)', '', 'print(response.status_code)', 'print(response.text)'),
    )
    expect(generateCode('python', text('a\nb"'))).toContain('payload = "a\\nb\\""\n')
    expect(generateCode('python', text('a\nb"'))).toContain('requests.request("POST", url, data=payload.encode("utf-8"))')
    expect(generateCode('python-http-client', text('a\n"""b'))).toContain('payload = "a\\n\\"\\"\\"b".encode("utf-8")')
  })

  it('writes Python parts as data and files, and the options of each library', () => {
    expect(generateCode('python', multipart, allOptions)).toBe(
      lines(
        'import requests',
        '',
        'url = "https://api.test/items?x=1"',
        'headers = {',
        '  "X-A": "1",',
        '}',
        'files = [',
        '  ("note", (None, "hi")),',
        '  ("up", ("a.png", open("/tmp/dir/a.png", "rb"), "image/png")),',
        ']',
        '',
        'response = requests.request("POST", url, headers=headers, files=files, timeout=1.5, allow_redirects=False, verify=False)',
        '',
        'print(response.status_code)',
        'print(response.text)',
      ),
    )
    expect(generateCode('python-httpx', fileBody, { includeOptions: true, timeoutMs: 30000 })).toContain(
      'payload = open("/data/photo.png", "rb").read()\n\nresponse = httpx.request("PUT", url, headers=headers, content=payload, timeout=30, follow_redirects=True)',
    )
    expect(generateCode('python-httpx', prepared({}), { includeOptions: true, followRedirects: false })).toContain('httpx.request("GET", url)\n')
    expect(generateCode('python-http-client', prepared({ url: 'https://api.test:8443/p?q=1' }), allOptions)).toBe(
      lines(
        'import http.client',
        'import ssl',
        '',
        'conn = http.client.HTTPSConnection("api.test:8443", timeout=1.5, context=ssl._create_unverified_context())',
        'payload = None',
        'headers = {}',
        'conn.request("GET", "/p?q=1", payload, headers)',
        'res = conn.getresponse()',
        'print(res.status, res.reason)',
        'print(res.read().decode("utf-8"))',
      ),
    )
  })

  it('indents Go with tabs whatever the indent option says', () => {
    const code = generateCode('go', multipart, { indent: '    ', includeOptions: true, timeoutMs: 1500 })
    const importList = code.slice(code.indexOf('import (\n') + 9, code.indexOf('\n)'))
    expect(importList.split('\n')).toEqual(['\t"bytes"', '\t"fmt"', '\t"io"', '\t"mime/multipart"', '\t"net/http"', '\t"net/textproto"', '\t"os"', '\t"time"'])
    expect(code).not.toMatch(/^ /m)
    expect(code).toContain(
      lines(
        '\tpayload := &bytes.Buffer{}',
        '\twriter := multipart.NewWriter(payload)',
        '\twriter.WriteField("note", "hi")',
        '\t{',
        '\t\tfile, _ := os.Open("/tmp/dir/a.png")',
        '\t\tdefer file.Close()',
        '\t\tpart, _ := writer.CreatePart(textproto.MIMEHeader{',
        '\t\t\t"Content-Disposition": {"form-data; name=\\"up\\"; filename=\\"a.png\\""},',
        '\t\t\t"Content-Type": {"image/png"},',
        '\t\t})',
        '\t\tio.Copy(part, file)',
        '\t}',
        '\twriter.Close()',
        '\treq, err := http.NewRequest("POST", "https://api.test/items?x=1", payload)',
      ),
    )
    expect(code).toContain('\treq.Header.Set("Content-Type", writer.FormDataContentType())\n\n\tclient := &http.Client{\n\t\tTimeout: 1500 * time.Millisecond,\n\t}')
    expect(generateCode('go', prepared({}))).toContain('http.NewRequest("GET", "https://api.test/items?x=1", nil)')
  })

  it('ends the Rust form on its last part', () => {
    expect(generateCode('rust', multipart)).toContain(
      lines(
        '  let client = reqwest::blocking::Client::builder()',
        '    .build()?;',
        '  let form = reqwest::blocking::multipart::Form::new()',
        '    .text("note", "hi")',
        '    .part("up", reqwest::blocking::multipart::Part::file("/tmp/dir/a.png")?.mime_str("image/png")?);',
        '  let response = client',
        '    .request(reqwest::Method::from_bytes(b"POST")?, "https://api.test/items?x=1")',
        '    .header("X-A", "1")',
        '    .multipart(form)',
        '    .send()?;',
      ),
    )
  })

  it('gives OkHttp in Java an empty body for POST, PUT and PATCH, and OkHttp in Kotlin none', () => {
    for (const method of ['POST', 'PUT', 'PATCH']) {
      const java = generateCode('java-okhttp', prepared({ method }))
      expect(java).toContain(`RequestBody body = RequestBody.create(new byte[0], null);\nRequest request = new Request.Builder()`)
      expect(java).toContain(`.method("${method}", body)`)
      const kotlin = generateCode('kotlin-okhttp', prepared({ method }))
      expect(kotlin).not.toContain('val body')
      expect(kotlin).toContain(`.method("${method}", null)`)
    }
    expect(generateCode('java-okhttp', prepared({ method: 'DELETE' }))).toContain('.method("DELETE", null)')
    expect(generateCode('kotlin-okhttp', prepared({ method: 'POST', headers: [['X-Price', '$5']], body: { type: 'text', content: 'cost $5' } }))).toContain(
      'val body = "cost \\$5".toRequestBody("text/plain".toMediaType())',
    )
  })

  it('keeps Host, Content-Length and Connection out of java.net.http', () => {
    const code = generateCode('java-httpclient', prepared({ method: 'PUT', headers: [['Host', 'h'], ['content-length', '3'], ['Connection', 'close'], ['X-A', '1']], body: { type: 'file', path: '/d/b.bin' } }))
    expect(code).toBe(
      lines(
        'import java.net.URI;',
        'import java.net.http.HttpClient;',
        'import java.net.http.HttpRequest;',
        'import java.net.http.HttpResponse;',
        'import java.nio.file.Path;',
        '',
        'public class Main {',
        '  public static void main(String[] args) throws Exception {',
        '    HttpClient client = HttpClient.newBuilder()',
        '          .followRedirects(HttpClient.Redirect.NORMAL)',
        '          .build();',
        '    HttpRequest request = HttpRequest.newBuilder()',
        '        .uri(URI.create("https://api.test/items?x=1"))',
        '        .header("X-A", "1")',
        '        .method("PUT", HttpRequest.BodyPublishers.ofFile(Path.of("/d/b.bin")))',
        '        .build();',
        '    HttpResponse<String> response = client.send(request, HttpResponse.BodyHandlers.ofString());',
        '    System.out.println(response.statusCode());',
        '    System.out.println(response.body());',
        '  }',
        '}',
      ),
    )
  })

  it('writes Unirest calls by method and its configuration only with options', () => {
    expect(generateCode('java-unirest', json)).toContain('\n\nHttpResponse<String> response = Unirest.post("https://api.test/items?x=1")\n')
    expect(generateCode('java-unirest', prepared({ method: 'PROPFIND' }), allOptions)).toContain(
      'Unirest.config().socketTimeout(1500).followRedirects(false).verifySsl(false);\nHttpResponse<String> response = Unirest.request("PROPFIND", "https://api.test/items?x=1")\n  .asString();',
    )
  })

  it('writes C# with the content type on the content, and RestSharp with Method.Get for other methods', () => {
    expect(generateCode('csharp-httpclient', json, { includeOptions: true, timeoutMs: 1500 })).toBe(
      lines(
        'using System.Net.Http;',
        '',
        'var client = new HttpClient();',
        'client.Timeout = TimeSpan.FromMilliseconds(1500);',
        'var request = new HttpRequestMessage(new HttpMethod("POST"), "https://api.test/items?x=1");',
        'request.Content = new StringContent("{\\"a\\":1}");',
        'request.Content.Headers.ContentType = System.Net.Http.Headers.MediaTypeHeaderValue.Parse("application/json");',
        'var response = await client.SendAsync(request);',
        'Console.WriteLine((int)response.StatusCode);',
        'Console.WriteLine(await response.Content.ReadAsStringAsync());',
      ),
    )
    expect(generateCode('csharp-httpclient', json, { includeOptions: true, followRedirects: false })).toContain(
      'var handler = new HttpClientHandler();\nhandler.AllowAutoRedirect = false;\nvar client = new HttpClient(handler);',
    )
    for (const [method, name] of [['PROPFIND', 'Get'], ['delete', 'Delete'], ['OPTIONS', 'Options'], ['', 'Get']])
      expect(generateCode('csharp-restsharp', prepared({ method })), method).toContain(`var request = new RestRequest("", Method.${name});`)
    expect(generateCode('csharp-restsharp', fileBody, { includeOptions: true, followRedirects: false })).toBe(
      lines(
        'using RestSharp;',
        '',
        'var options = new RestClientOptions("https://api.test/items?x=1")',
        '{',
        '  FollowRedirects = false,',
        '};',
        'var client = new RestClient(options);',
        'var request = new RestRequest("", Method.Put);',
        'request.AddHeader("Content-Type", "image/png");',
        'request.AddFile("file", "/data/photo.png");',
        'RestResponse response = await client.ExecuteAsync(request);',
        'Console.WriteLine((int)response.StatusCode);',
        'Console.WriteLine(response.Content);',
      ),
    )
  })

  it('writes PHP and Ruby with single-quoted literals', () => {
    const quoted = prepared({ method: 'PATCH', url: "https://h/it's", headers: [['X-A', "a'b\\c"]], body: { type: 'text', content: 'x' } })
    expect(generateCode('php-curl', quoted, allOptions)).toBe(
      lines(
        '<?php',
        '',
        '$curl = curl_init();',
        '',
        'curl_setopt_array($curl, [',
        "  CURLOPT_URL => 'https://h/it\\'s',",
        '  CURLOPT_RETURNTRANSFER => true,',
        "  CURLOPT_CUSTOMREQUEST => 'PATCH',",
        '  CURLOPT_FOLLOWLOCATION => false,',
        '  CURLOPT_TIMEOUT_MS => 1500,',
        '  CURLOPT_SSL_VERIFYPEER => false,',
        "  CURLOPT_POSTFIELDS => 'x',",
        '  CURLOPT_HTTPHEADER => [',
        "    'X-A: a\\'b\\\\c',",
        '  ],',
        ']);',
        '',
        '$response = curl_exec($curl);',
        '$status = curl_getinfo($curl, CURLINFO_RESPONSE_CODE);',
        'curl_close($curl);',
        '',
        'echo $status . "\\n" . $response;',
      ),
    )
    expect(generateCode('php-guzzle', multipart, { includeOptions: true, timeoutMs: 1500 })).toBe(
      lines(
        '<?php',
        "require 'vendor/autoload.php';",
        '',
        '$client = new GuzzleHttp\\Client();',
        "$response = $client->request('POST', 'https://api.test/items?x=1', [",
        "  'headers' => [",
        "    'X-A' => '1',",
        '  ],',
        "  'multipart' => [",
        "    ['name' => 'note', 'contents' => 'hi'],",
        "    ['name' => 'up', 'contents' => fopen('/tmp/dir/a.png', 'r'), 'headers' => ['Content-Type' => 'image/png']],",
        '  ],',
        "  'timeout' => 1.5,",
        ']);',
        '',
        'echo $response->getStatusCode() . "\\n" . $response->getBody();',
      ),
    )
    expect(generateCode('ruby', multipart, allOptions)).toBe(
      lines(
        "require 'uri'",
        "require 'net/http'",
        '',
        "url = URI('https://api.test/items?x=1')",
        '',
        'http = Net::HTTP.new(url.host, url.port)',
        'http.use_ssl = true',
        'http.verify_mode = OpenSSL::SSL::VERIFY_NONE',
        'http.read_timeout = 1.5',
        '',
        'request = Net::HTTP::Post.new(url)',
        "request['X-A'] = '1'",
        "request.set_form([['note', 'hi'], ['up', File.open('/tmp/dir/a.png'), { content_type: 'image/png' }]], 'multipart/form-data')",
        '',
        'response = http.request(request)',
        'puts response.code',
        'puts response.body',
      ),
    )
    expect(generateCode('ruby', prepared({ method: 'PROPFIND', url: 'http://h/' }))).toContain(
      "http = Net::HTTP.new(url.host, url.port)\n\nrequest = Net::HTTPGenericRequest.new('PROPFIND', false, true, url)\n",
    )
  })

  it('writes the Objective-C time-out as a double, 30.0 unless an option says otherwise', () => {
    const interval = (options: object) => /timeoutInterval:(.*)\];/.exec(generateCode('objc', json, options))?.[1]
    expect(interval({})).toBe('30.0')
    expect(interval({ timeoutMs: 1500 })).toBe('30.0')
    expect(interval({ includeOptions: true, timeoutMs: 30000 })).toBe('30.0')
    expect(interval({ includeOptions: true, timeoutMs: 1500 })).toBe('1.5')
    expect(generateCode('objc', prepared({ headers: [['A', '1'], ['B', '2']] }))).toContain(
      'NSDictionary *headers = @{\n  @"A": @"1",\n  @"B": @"2"\n};\n[request setAllHTTPHeaderFields:headers];\n\n',
    )
    expect(generateCode('swift', json, { includeOptions: true, timeoutMs: 1500 })).toContain(
      'var request = URLRequest(url: URL(string: "https://api.test/items?x=1")!, timeoutInterval: 1.5)\nrequest.httpMethod = "POST"\nrequest.addValue("application/json", forHTTPHeaderField: "Content-Type")\nrequest.httpBody = "{\\"a\\":1}".data(using: .utf8)\n\n',
    )
  })

  it('writes Dart with "$" escaped, a multipart request for parts and dio options', () => {
    expect(generateCode('dart-http', multipart, allOptions)).toBe(
      lines(
        "import 'package:http/http.dart' as http;",
        "import 'package:http_parser/http_parser.dart';",
        '',
        'void main() async {',
        '  var request = http.MultipartRequest("POST", Uri.parse("https://api.test/items?x=1"));',
        '  request.headers["X-A"] = "1";',
        '  request.fields["note"] = "hi";',
        '  request.files.add(await http.MultipartFile.fromPath("up", "/tmp/dir/a.png", contentType: MediaType.parse("image/png")));',
        '  var response = await request.send();',
        '  print(response.statusCode);',
        '  print(await response.stream.bytesToString());',
        '}',
      ),
    )
    expect(generateCode('dart-http', prepared({ method: 'POST', body: { type: 'text', content: '$x' } }), allOptions)).toContain(
      '  request.body = "\\$x";\n  request.followRedirects = false;\n  var response',
    )
    expect(generateCode('dart-dio', json, allOptions)).toBe(
      lines(
        "import 'package:dio/dio.dart';",
        '',
        'void main() async {',
        '  var data = "{\\"a\\":1}";',
        '  var response = await Dio().request("https://api.test/items?x=1", data: data, options: Options(method: "POST", headers: {"Content-Type": "application/json"}, followRedirects: false, receiveTimeout: Duration(milliseconds: 1500)));',
        '  print(response.statusCode);',
        '  print(response.data);',
        '}',
      ),
    )
  })

  it('writes libcurl with a MIME post for parts', () => {
    expect(generateCode('c-libcurl', multipart, allOptions)).toBe(
      lines(
        '#include <stdio.h>',
        '#include <curl/curl.h>',
        '',
        'int main(void) {',
        '  CURL *curl = curl_easy_init();',
        '  if (!curl) return 1;',
        '  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "POST");',
        '  curl_easy_setopt(curl, CURLOPT_URL, "https://api.test/items?x=1");',
        '  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);',
        '  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 1500L);',
        '  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);',
        '  struct curl_slist *headers = NULL;',
        '  headers = curl_slist_append(headers, "X-A: 1");',
        '  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);',
        '  curl_mime *mime = curl_mime_init(curl);',
        '  curl_mimepart *part;',
        '  part = curl_mime_addpart(mime);',
        '  curl_mime_name(part, "note");',
        '  curl_mime_data(part, "hi", CURL_ZERO_TERMINATED);',
        '  part = curl_mime_addpart(mime);',
        '  curl_mime_name(part, "up");',
        '  curl_mime_filedata(part, "/tmp/dir/a.png");',
        '  curl_mime_type(part, "image/png");',
        '  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);',
        '  CURLcode res = curl_easy_perform(curl);',
        '  long status = 0;',
        '  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);',
        '  printf("\\n%ld\\n", status);',
        '  curl_mime_free(mime);',
        '  curl_slist_free_all(headers);',
        '  curl_easy_cleanup(curl);',
        '  return res == CURLE_OK ? 0 : 1;',
        '}',
      ),
    )
    expect(generateCode('c-libcurl', fileBody)).toContain('  FILE *body_file = fopen("/data/photo.png", "rb");\n')
  })

  it('writes R, OCaml and Clojure', () => {
    expect(generateCode('r-httr', multipart, allOptions)).toBe(
      lines(
        'library(httr)',
        '',
        'response <- VERB("POST", "https://api.test/items?x=1",',
        '  add_headers("X-A" = "1"),',
        '  body = list("note" = "hi", "up" = upload_file("/tmp/dir/a.png", type = "image/png")),',
        '  encode = "multipart",',
        '  timeout(1.5),',
        '  config(ssl_verifypeer = FALSE),',
        '  config(followlocation = FALSE))',
        '',
        'print(status_code(response))',
        'cat(content(response, "text"))',
      ),
    )
    expect(generateCode('r-httr', prepared({}))).toContain('response <- VERB("GET", "https://api.test/items?x=1")\n')
    expect(generateCode('ocaml', prepared({ method: 'PROPFIND', headers: [['A', '1'], ['B', '2']], body: { type: 'text', content: 'x"y' } }))).toBe(
      lines(
        'open Lwt',
        'open Cohttp',
        'open Cohttp_lwt_unix',
        '',
        'let reqBody =',
        '  let uri = Uri.of_string "https://api.test/items?x=1" in',
        '  let headers = Header.of_list [("A", "1"); ("B", "2")] in',
        '  let body = Cohttp_lwt.Body.of_string "x\\"y" in',
        '  Client.call ~headers ~body (`Other "PROPFIND") uri >>= fun (resp, body) ->',
        '  Printf.printf "%d\\n" (Code.code_of_status (Response.status resp));',
        '  body |> Cohttp_lwt.Body.to_string >|= fun body -> body',
        '',
        'let () =',
        '  let respBody = Lwt_main.run reqBody in',
        '  print_endline respBody',
      ),
    )
    expect(generateCode('ocaml', multipart)).toContain("(* Multipart bodies aren't generated for Cohttp. *)\nlet reqBody =\n")
    expect(generateCode('ocaml', prepared({ method: 'DELETE' }))).toContain(' ~body `DELETE uri ')
    const P = ' '.repeat(20)
    expect(generateCode('clojure', prepared({ method: 'POST', headers: [['A', '1'], ['B', '2']], body: { type: 'file', path: '/d/b' } }), allOptions)).toBe(
      lines(
        "(require '[clj-http.client :as client])",
        '',
        '(let [response (client/request {:method :post',
        `${P}:url "https://api.test/items?x=1"`,
        `${P}:headers {"A" "1"`,
        `${' '.repeat(12)}"B" "2"}`,
        `${P}:body (clojure.java.io/file "/d/b")`,
        `${P}:socket-timeout 1500`,
        `${P}:insecure? true`,
        `${P}:redirect-strategy :none`,
        `${P}:throw-exceptions false`,
        `${P}})]`,
        '  (println (:status response))',
        '  (println (:body response)))',
      ),
    )
  })
})

describe('what the libraries would send otherwise', () => {
  it('types each file part as the send does, in every generator that writes the parts', () => {
    const untyped = prepared({ method: 'POST', body: { type: 'multipart', parts: [{ name: 'f', value: '/d/notes.TOML', isFile: true, contentType: null }] } })
    const quiet = ['node-http', 'python-http-client', 'java-httpclient', 'swift', 'objc', 'ocaml']
    for (const id of ids.filter((id) => !quiet.includes(id))) expect(generateCode(id, untyped), id).toContain('application/toml')
    expect(guessMediaType('a/b.tar')).toBe('application/x-tar')
    expect(guessMediaType('noext')).toBe('application/octet-stream')
    expect(guessMediaType('.png')).toBe('application/octet-stream')
  })

  it("keeps the media-type table in step with the native send's", () => {
    const source = readFileSync(join(__dirname, '../../../src/http/outgoing.cpp'), 'utf8')
    const table = source.slice(source.indexOf('guess_media_type'), source.indexOf('is_valid_media_type'))
    expect(knownMediaTypes()).toEqual([...table.matchAll(/\{"([^"]+)", "([^"]+)"\}/g)].map((m) => [m[1], m[2]]))
  })

  it('keeps axios from giving a POST, PUT or PATCH without a Content-Type its form type', () => {
    for (const method of ['POST', 'PUT', 'PATCH']) expect(generateCode('axios', prepared({ method })), method).toContain('"Content-Type": false,')
    expect(generateCode('axios', prepared({ method: 'PROPFIND' }))).not.toContain('false')
    expect(generateCode('axios', json)).not.toContain('false')
    expect(generateCode('js-axios', multipart)).not.toContain('"Content-Type"')
  })

  it('writes an empty header value as libcurl sends it, and notes what Net::HTTP does with an untyped body', () => {
    const empty = prepared({ headers: [['X-Empty', '']] })
    expect(generateCode('php-curl', empty)).toContain("    'X-Empty;',")
    expect(generateCode('c-libcurl', empty)).toContain('headers = curl_slist_append(headers, "X-Empty;");')
    const untypedText = generateCode('ruby', prepared({ method: 'PATCH', body: { type: 'text', content: 'x' } }))
    expect(untypedText).toContain('# Net::HTTP sends a body without a Content-Type as application/x-www-form-urlencoded.')
    expect(generateCode('ruby', json)).not.toContain('# Net::HTTP')
    expect(generateCode('ruby', prepared({ method: 'POST' }))).toContain("request = Net::HTTPGenericRequest.new('POST', false, true, url)")
  })
})

// The generated programs, run by the real runtimes and compilers against a loopback server.
// The other targets are checked by their tables above, their runtimes not being in the setup
// script (PowerShell has no Debian package at all).
describe('the generated programs, run', () => {
  const ctx = recordingServer('served ok', 'zembra-languages-')
  beforeAll(() => writeFileSync(join(ctx.dir, 'upload.txt'), 'file body é'))

  // Proxy settings of the environment would route loopback requests elsewhere for some libraries.
  const env = Object.fromEntries(Object.entries(process.env).filter(([key]) => !/_proxy$/i.test(key)))
  const run = (program: string, args: string[], cwd = ctx.dir) => runProgram(program, args, { cwd, env, timeoutMs: 90000 })

  const runners: Record<string, (code: string) => Promise<string>> = {
    'node-fetch': (code) => (writeFileSync(join(ctx.dir, 'snippet.mjs'), code), run(process.execPath, ['snippet.mjs'])),
    'node-http': (code) => (writeFileSync(join(ctx.dir, 'snippet.mjs'), code), run(process.execPath, ['snippet.mjs'])),
    python: (code) => (writeFileSync(join(ctx.dir, 'snippet.py'), code), run('/usr/bin/python3', ['snippet.py'])),
    'python-http-client': (code) => (writeFileSync(join(ctx.dir, 'snippet.py'), code), run('/usr/bin/python3', ['snippet.py'])),
    'c-libcurl': async (code) => {
      writeFileSync(join(ctx.dir, 'snippet.c'), code)
      await run('gcc', ['snippet.c', '-o', 'snippet', '-lcurl'])
      return run(join(ctx.dir, 'snippet'), [])
    },
    'java-httpclient': (code) => (writeFileSync(join(ctx.dir, 'Main.java'), code), run('java', ['Main.java'])),
    ruby: (code) => (writeFileSync(join(ctx.dir, 'snippet.rb'), code), run('ruby', ['snippet.rb'])),
  }
  const send = async (target: string, request: PreparedRequest) => {
    const before = ctx.seen.length
    const out = await runners[target](generateCode(target, request))
    expect(out, target).toContain('200')
    expect(out, target).toContain('served ok')
    expect(ctx.seen.length, target).toBe(before + 1)
    return ctx.seen[ctx.seen.length - 1]
  }

  // Quotes, backslashes, a line feed, a carriage return, a tab, a dollar sign and a non-ASCII letter test each language's quoting.
  const awkward = `{"name":"it's \\"q\\"","path":"C:\\\\x","l":"a\nb\tc $HOME é","crlf":"1\r\n2"}`
  const textRequest = () =>
    prepared({
      method: 'PATCH',
      url: `${ctx.base}/items?x=1&y=a%20b`,
      headers: [['Content-Type', 'application/json'], ['X-Quote', `it's "quoted" \\ $x`]],
      body: { type: 'text', content: awkward },
    })

  it.each(Object.keys(runners))('%s sends a text body with the prepared method, path, query and headers', async (target) => {
    const got = await send(target, textRequest())
    expect(got).toMatchObject({ method: 'PATCH', url: '/items?x=1&y=a%20b' })
    expect(got.body.toString()).toBe(awkward)
    expect(got.headers).toMatchObject({ 'content-type': 'application/json', 'x-quote': `it's "quoted" \\ $x` })
  }, 180000)

  it.each(['node-fetch', 'python', 'c-libcurl', 'ruby'])('%s sends the parts of a multipart body', async (target) => {
    const got = await send(
      target,
      prepared({
        method: 'POST',
        url: `${ctx.base}/m`,
        headers: [['Content-Type', 'multipart/form-data'], ['X-A', '1']],
        body: { type: 'multipart', parts: [{ name: 'note', value: 'hi "there"', isFile: false, contentType: null }, { name: 'up', value: join(ctx.dir, 'upload.txt'), isFile: true, contentType: 'text/plain' }] },
      }),
    )
    expect(got).toMatchObject({ method: 'POST', url: '/m' })
    expect(got.headers['x-a']).toBe('1')
    expect(got.headers['content-type']).toMatch(/^multipart\/form-data; ?boundary=/)
    const body = got.body.toString()
    expect(body).toMatch(/name="note"\r\n(Content-Type: [^\r]*\r\n)?\r\nhi "there"\r\n/)
    expect(body).toMatch(/name="up"; filename="upload.txt"/)
    expect(body).toContain('file body é')
  }, 180000)

  it.each(['node-fetch', 'python', 'c-libcurl', 'ruby'])('%s sends the parts in order, each file with the type the send gives it', async (target) => {
    writeFileSync(join(ctx.dir, 'notes.toml'), 'a = 1')
    const text = 'line 1\nline 2'
    const code = generateCode(
      target,
      prepared({
        method: 'POST',
        url: `${ctx.base}/order`,
        body: {
          type: 'multipart',
          parts: [
            { name: 'first', value: join(ctx.dir, 'notes.toml'), isFile: true, contentType: null },
            { name: 'note', value: text, isFile: false, contentType: null },
            { name: 'up', value: join(ctx.dir, 'upload.txt'), isFile: true, contentType: 'text/x-own' },
          ],
        },
      }),
    )
    const before = ctx.seen.length
    await runners[target](code)
    expect(ctx.seen.length).toBe(before + 1)
    const body = ctx.seen[before].body.toString()
    expect([...body.matchAll(/form-data; name="([^"]+)"/g)].map((m) => m[1])).toEqual(['first', 'note', 'up'])
    // The send's own types: by extension when the part has none, else the part's.
    expect(body).toMatch(/name="first"; filename="notes.toml"\r\nContent-Type: application\/toml\r\n/)
    expect(body).toMatch(/name="up"; filename="upload.txt"\r\nContent-Type: text\/x-own\r\n/)
    // FormData writes line breaks as CR LF, which the code says; the others send the text as it is.
    if (target === 'node-fetch') {
      expect(code).toContain('// FormData sends the line breaks of text parts as CR LF.')
      expect(body).toContain('\r\n\r\nline 1\r\nline 2\r\n')
    } else expect(body).toContain(`\r\n\r\n${text}\r\n`)
  }, 180000)

  it.each(Object.keys(runners))('%s sends a header with an empty value', async (target) => {
    const got = await send(target, prepared({ url: `${ctx.base}/e`, headers: [['X-Empty', ''], ['X-Full', '1']] }))
    expect(got.headers).toMatchObject({ 'x-empty': '', 'x-full': '1' })
  }, 180000)

  it.each(Object.keys(runners))('%s sends a POST and a method of its own without a body and without a Content-Type', async (target) => {
    for (const method of ['POST', 'PROPFIND']) {
      const got = await send(target, prepared({ method, url: `${ctx.base}/none` }))
      expect(got.method).toBe(method)
      expect(got.headers['content-type'], `${target} ${method}`).toBeUndefined()
      expect(got.body).toBe('')
    }
  }, 180000)

  it.each(['node-fetch', 'node-http', 'python', 'python-http-client', 'c-libcurl', 'java-httpclient', 'ruby'])('%s sends a file body', async (target) => {
    const got = await send(target, prepared({ method: 'PUT', url: `${ctx.base}/f`, headers: [['Content-Type', 'text/plain']], body: { type: 'file', path: join(ctx.dir, 'upload.txt') } }))
    expect(got).toMatchObject({ method: 'PUT', url: '/f' })
    expect(got.body.toString()).toBe('file body é')
  }, 180000)

  it.each(Object.keys(runners))('%s sends a non-ASCII URL percent-encoded, as the engine sends it', async (target) => {
    const got = await send(target, prepared({ url: `${ctx.base}/é?q=ü` }))
    expect(got.url).toBe('/%C3%A9?q=%C3%BC')
  }, 180000)

  it.each(Object.keys(runners))('%s sends a method of its own with a body', async (target) => {
    const got = await send(target, prepared({ method: 'PROPFIND', url: `${ctx.base}/dav`, headers: [['Content-Type', 'text/xml']], body: { type: 'text', content: '<propfind/>' } }))
    expect(got).toMatchObject({ method: 'PROPFIND', url: '/dav', body: '<propfind/>' })
  }, 180000)

  it.each(['node-fetch', 'node-http', 'python', 'python-http-client', 'c-libcurl', 'java-httpclient', 'ruby'])('%s sends a bodiless GET with a scheme-less URL', async (target) => {
    const got = await send(target, prepared({ url: `${ctx.base.replace('http://', '')}/plain?q=%C3%A9`, headers: [['Accept', 'text/plain']] }))
    expect(got).toMatchObject({ method: 'GET', url: '/plain?q=%C3%A9', body: '' })
    expect(got.headers.accept).toBe('text/plain')
  }, 180000)
})
