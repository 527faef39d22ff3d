// Code generators for R: httr.
import { quoteJson } from './quoting'
import { filePartType, joinLines, seconds, sentHeaders, type Generator } from './snippets'

/** R with httr. */
export const generateRHttr: Generator = (input, o) => {
  const q = quoteJson
  const I = o.indent
  const headers = sentHeaders(input)
  const args = [q(input.url)]
  if (headers.length) args.push(`add_headers(${headers.map(([name, value]) => `${q(name)} = ${q(value)}`).join(', ')})`)
  if (input.parts.length)
    args.push(
      `body = list(${input.parts.map((p) => `${q(p.name)} = ${p.isFile ? `upload_file(${q(p.value)}, type = ${q(filePartType(p))})` : q(p.value)}`).join(', ')})`,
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
