// Code generators for PHP: cURL and Guzzle.
import { quotePhp } from './quoting'
import { curlHeaderLine, filePartType, joinLines, seconds, sentHeaders, when, type Generator } from './snippets'

/** PHP with its cURL extension. */
export const generatePhpCurl: Generator = (input, o) => {
  const q = quotePhp
  const I = o.indent
  const headers = sentHeaders(input)
  let body: string[] = []
  if (input.parts.length)
    body = [
      `${I}CURLOPT_POSTFIELDS => [`,
      ...input.parts.map((p) => `${I}${I}${q(p.name)} => ${p.isFile ? `new CURLFile(${q(p.value)}, ${q(filePartType(p))})` : q(p.value)},`),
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
    ...when(headers.length > 0, [`${I}CURLOPT_HTTPHEADER => [`, ...headers.map(([name, value]) => `${I}${I}${q(curlHeaderLine(name, value))},`), `${I}],`]),
    ']);',
    '',
    '$response = curl_exec($curl);',
    '$status = curl_getinfo($curl, CURLINFO_RESPONSE_CODE);',
    'curl_close($curl);',
    '',
    'echo $status . "\\n" . $response;',
  ])
}

/** PHP with Guzzle. */
export const generatePhpGuzzle: Generator = (input, o) => {
  const q = quotePhp
  const I = o.indent
  const headers = sentHeaders(input)
  let body: string[] = []
  if (input.parts.length)
    body = [
      `${I}'multipart' => [`,
      ...input.parts.map(
        (p) => `${I}${I}['name' => ${q(p.name)}, 'contents' => ${p.isFile ? `fopen(${q(p.value)}, 'r'), 'headers' => ['Content-Type' => ${q(filePartType(p))}]` : q(p.value)}],`,
      ),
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
