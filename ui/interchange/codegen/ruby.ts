// Code generators for Ruby: Net::HTTP.
import { quoteRuby } from './quoting'
import { joinLines, seconds, sentHeaders, type Generator } from './snippets'

const rubyClasses: Record<string, string> = { GET: 'Get', POST: 'Post', PUT: 'Put', PATCH: 'Patch', DELETE: 'Delete', HEAD: 'Head', OPTIONS: 'Options' }

/** Ruby with Net::HTTP. */
export const generateRuby: Generator = (input, o) => {
  const q = quoteRuby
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
