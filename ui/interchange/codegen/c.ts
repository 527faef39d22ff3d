// Code generators for C: libcurl.
import { quoteC } from './quoting'
import { curlHeaderLine, filePartType, joinLines, sentHeaders, type Generator } from './snippets'

/** C with libcurl. */
export const generateCLibcurl: Generator = (input, o) => {
  const q = quoteC
  const I = o.indent
  const parts = input.parts.length > 0
  let body: Array<string | false> = []
  if (parts)
    body = [
      `${I}curl_mime *mime = curl_mime_init(curl);`,
      `${I}curl_mimepart *part;`,
      ...input.parts.flatMap((p) => [
        `${I}part = curl_mime_addpart(mime);`,
        `${I}curl_mime_name(part, ${q(p.name)});`,
        p.isFile ? `${I}curl_mime_filedata(part, ${q(p.value)});` : `${I}curl_mime_data(part, ${q(p.value)}, CURL_ZERO_TERMINATED);`,
        (p.isFile || !!p.contentType) && `${I}curl_mime_type(part, ${q(p.isFile ? filePartType(p) : (p.contentType ?? ''))});`,
      ]),
      `${I}curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);`,
    ]
  else if (input.text !== null) body = [`${I}curl_easy_setopt(curl, CURLOPT_POSTFIELDS, ${q(input.text)});`]
  else if (input.file !== null)
    body = [
      `${I}FILE *body_file = fopen(${q(input.file)}, "rb");`,
      `${I}if (!body_file) return 1;`,
      `${I}fseek(body_file, 0, SEEK_END);`,
      `${I}long body_size = ftell(body_file);`,
      `${I}rewind(body_file);`,
      `${I}char *body = malloc(body_size > 0 ? body_size : 1);`,
      `${I}if (!body || fread(body, 1, body_size, body_file) != (size_t)body_size) return 1;`,
      `${I}fclose(body_file);`,
      `${I}curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, body_size);`,
      `${I}curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);`,
    ]
  return joinLines([
    '#include <stdio.h>',
    input.file !== null && '#include <stdlib.h>',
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
    ...sentHeaders(input).map(([name, value]) => `${I}headers = curl_slist_append(headers, ${q(curlHeaderLine(name, value))});`),
    `${I}curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);`,
    ...body,
    `${I}CURLcode res = curl_easy_perform(curl);`,
    `${I}long status = 0;`,
    `${I}curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);`,
    `${I}printf("\\n%ld\\n", status);`,
    parts && `${I}curl_mime_free(mime);`,
    input.file !== null && !parts && `${I}free(body);`,
    `${I}curl_slist_free_all(headers);`,
    `${I}curl_easy_cleanup(curl);`,
    `${I}return res == CURLE_OK ? 0 : 1;`,
    '}',
  ])
}
