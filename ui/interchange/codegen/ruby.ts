// Code generators for Ruby: Net::HTTP.
import { quoteRuby } from './quoting'
import { filePartType, joinLines, seconds, sentHeaders, type Generator } from './snippets'

const rubyClasses: Record<string, string> = { GET: 'Get', POST: 'Post', PUT: 'Put', PATCH: 'Patch', DELETE: 'Delete', HEAD: 'Head', OPTIONS: 'Options' }

/** Ruby with Net::HTTP. */
export const generateRuby: Generator = (input, o) => {
  const q = quoteRuby
  const https = input.url.startsWith('https:')
  const rubyClass = Object.hasOwn(rubyClasses, input.method) ? rubyClasses[input.method] : undefined
  let body: string | false = false
  if (input.parts.length)
    body = `request.set_form([${input.parts.map((p) => `[${q(p.name)}, ${p.isFile ? `File.open(${q(p.value)}), { content_type: ${q(filePartType(p))} }` : q(p.value)}]`).join(', ')}], 'multipart/form-data')`
  else if (input.text !== null) body = `request.body = ${q(input.text)}`
  else if (input.file !== null) body = `request.body = File.binread(${q(input.file)})`
  const hasBody = body !== false
  // Net::HTTP gives a request that may carry a body and has none a form Content-Type; a request
  // made without a body (the second argument) sends none, as the program does.
  const bodiless = !hasBody && ['POST', 'PUT', 'PATCH'].includes(input.method)
  const typed = input.parts.length > 0 || input.contentType !== null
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
    rubyClass && !bodiless
      ? `request = Net::HTTP::${rubyClass}.new(url)`
      : `request = Net::HTTPGenericRequest.new(${q(input.method)}, ${hasBody}, ${input.method !== 'HEAD'}, url)`,
    ...sentHeaders(input).map(([name, value]) => `request[${q(name)}] = ${q(value)}`),
    hasBody && !typed && '# Net::HTTP sends a body without a Content-Type as application/x-www-form-urlencoded.',
    body,
    '',
    'response = http.request(request)',
    'puts response.code',
    'puts response.body',
  ])
}
