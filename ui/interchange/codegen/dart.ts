// Code generators for Dart: http and dio.
import { quoteDart } from './quoting'
import { fileBodyNotice, filePartType, type Generator, joinLines, sentHeaders, when } from './snippets'

/** Dart with the http package. */
export const generateDartHttp: Generator = (input, o) => {
  const q = quoteDart
  const I = o.indent
  const closing = [`${I}var response = await request.send();`, `${I}print(response.statusCode);`, `${I}print(await response.stream.bytesToString());`, '}']
  if (input.parts.length)
    return joinLines([
      "import 'package:http/http.dart' as http;",
      input.parts.some((p) => p.isFile) && "import 'package:http_parser/http_parser.dart';",
      '',
      'void main() async {',
      `${I}var request = http.MultipartRequest(${q(input.method)}, Uri.parse(${q(input.url)}));`,
      ...input.headersNoCT.map(([name, value]) => `${I}request.headers[${q(name)}] = ${q(value)};`),
      ...input.parts.map((p) =>
        p.isFile ? `${I}request.files.add(await http.MultipartFile.fromPath(${q(p.name)}, ${q(p.value)}, contentType: MediaType.parse(${q(filePartType(p))})));` : `${I}request.fields[${q(p.name)}] = ${q(p.value)};`,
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

/** Dart with dio. */
export const generateDartDio: Generator = (input, o) => {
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
    input.file !== null && fileBodyNotice('dio'),
    "import 'package:dio/dio.dart';",
    input.parts.some((p) => p.isFile) && "import 'package:http_parser/http_parser.dart';",
    '',
    'void main() async {',
    ...(parts
      ? [
          `${I}var data = FormData.fromMap({`,
          ...input.parts.map((p) => `${I}${I}${q(p.name)}: ${p.isFile ? `await MultipartFile.fromFile(${q(p.value)}, contentType: MediaType.parse(${q(filePartType(p))}))` : q(p.value)},`),
          `${I}});`,
        ]
      : when(input.text !== null, [`${I}var data = ${q(input.text ?? '')};`])),
    `${I}var response = await Dio().request(${q(input.url)}${withData ? ', data: data' : ''}, options: Options(${options.join(', ')}));`,
    `${I}print(response.statusCode);`,
    `${I}print(response.data);`,
    '}',
  ])
}
