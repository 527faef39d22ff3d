// Conversions between the workspace and the two text forms single requests travel in: cURL
// command lines and HAR (HTTP Archive 1.2) logs. The readers build records; the writers resolve
// each request the way a send would and write what would go on the wire.
import { isCurlCommand } from '../model/curl-command'
import { splitShellWords } from '../model/shell-words'
import { newAuth, newBody, newCollection, newMultipartRow, newRequest, newRow } from '../model/factories'
import type { ImportResult } from '../model/import-result'
import { beautifyJson } from '../model/json-indent'
import { decodeQueryPart, paramsFromUrl, percentEncode, splitUrl } from '../model/query-params'
import type { Collection, Item, KeyValRow, MultipartRow, Request, Workspace } from '../model/records'
import type { Settings } from '../model/settings'
import { prepareRequest, type PreparedRequest } from '../send/prepare'
import { generateCode } from './codegen'
import { commentText } from './codegen/quoting'
import { isObject, type Json } from './json-object'
import { importedMethod } from './method'

export { isCurlCommand, splitShellWords }

const isCurlWord = (word: string) => /^curl(\.exe)?$/i.test(word)

/**
 * The words of a Windows console (cmd.exe) command line, as browsers' "Copy as cURL (cmd)" and
 * the cmd form of the cURL generator write it: cmd.exe first takes away each caret and keeps the
 * character after it (outside its own double quotes; a caret before a line break continues the
 * line), then the program splits its command line by the C runtime's rules (double quotes group,
 * backslashes count only before a double quote, "" inside quotes is one quote).
 */
export function splitCmdWords(text: string): string[] {
  let line = ''
  let cmdQuoted = false
  for (let i = 0; i < text.length; i++) {
    const c = text[i]
    if (c === '"') cmdQuoted = !cmdQuoted
    if (c === '^' && !cmdQuoted && i + 1 < text.length) {
      const next = text.slice(i + 1, i + 3) === '\r\n' ? 2 : text[i + 1] === '\n' ? 1 : 0
      if (next) line += ' '
      else line += text[i + 1]
      i += next || 1
      continue
    }
    line += c
  }
  const words: string[] = []
  let word = ''
  let started = false
  let quoted = false
  for (let i = 0; i < line.length; i++) {
    const c = line[i]
    if (c === '\\') {
      let run = 0
      while (line[i + run] === '\\') run++
      if (line[i + run] === '"') {
        word += '\\'.repeat(Math.floor(run / 2))
        if (run % 2 === 1) word += '"'
        else quoted = !quoted
        i += run
      } else {
        word += '\\'.repeat(run)
        i += run - 1
      }
      started = true
    } else if (c === '"') {
      if (quoted && line[i + 1] === '"') {
        word += '"'
        i++
      } else quoted = !quoted
      started = true
    } else if (!quoted && /\s/.test(c)) {
      if (started) words.push(word)
      word = ''
      started = false
    } else {
      word += c
      started = true
    }
  }
  if (started) words.push(word)
  return words
}

/** A command line written for cmd.exe: it escapes its double quotes with carets, and either
 * continues its lines with carets or has no single quotes (which POSIX commands quote with). */
const isCmdLine = (text: string) => text.includes('^"') && (/\^\r?\n/.test(text) || !text.includes("'"))

// The options of curl 7.88 that take a value (from `curl --help all`); every other option is a
// flag. An option missing here would take its value for the URL.
const valueOptions = new Set(
  [
    '--abstract-unix-socket --alt-svc --aws-sigv4 --cacert --capath -E --cert --cert-type --ciphers -K --config',
    '--connect-timeout --connect-to -C --continue-at -b --cookie -c --cookie-jar --create-file-mode --crlfile --curves',
    '-d --data --data-ascii --data-binary --data-raw --data-urlencode --delegation --dns-interface --dns-ipv4-addr',
    '--dns-ipv6-addr --dns-servers --doh-url -D --dump-header --egd-file --engine --etag-compare --etag-save',
    '--expect100-timeout -F --form --form-string --ftp-account --ftp-alternative-to-user --ftp-method -P --ftp-port',
    '--ftp-ssl-ccc-mode --happy-eyeballs-timeout-ms -H --header --hostpubmd5 --hostpubsha256 --hsts --interface',
    '--json --keepalive-time --key --key-type --krb --libcurl --limit-rate --local-port --login-options --mail-auth',
    '--mail-from --mail-rcpt --max-filesize --max-redirs -m --max-time --netrc-file --noproxy --oauth2-bearer -o',
    '--output --output-dir --parallel-max --pass --pinnedpubkey --preproxy --proto --proto-default --proto-redir',
    '-x --proxy --proxy1.0 --proxy-cacert --proxy-capath --proxy-cert --proxy-cert-type --proxy-ciphers --proxy-crlfile',
    '--proxy-header --proxy-key --proxy-key-type --proxy-pass --proxy-pinnedpubkey --proxy-service-name',
    '--proxy-tls13-ciphers --proxy-tlsauthtype --proxy-tlspassword --proxy-tlsuser -U --proxy-user --pubkey -Q --quote',
    '--random-file -r --range --rate -e --referer -X --request --request-target --resolve --retry --retry-delay',
    '--retry-max-time --sasl-authzid --service-name --socks4 --socks4a --socks5 --socks5-gssapi-service',
    '--socks5-hostname -Y --speed-limit -y --speed-time --stderr -t --telnet-option --tftp-blksize -z --time-cond',
    '--tls-max --tls13-ciphers --tlsauthtype --tlspassword --tlsuser --trace --trace-ascii --unix-socket -T',
    '--upload-file --url --url-query -u --user -A --user-agent -w --write-out',
  ]
    .join(' ')
    .split(' '),
)
const rawDataOptions = new Set(['-d', '--data', '--data-raw', '--data-binary', '--data-ascii'])
// The data options that read a file for a value starting with "@".
const fileDataOptions = new Set(['-d', '--data', '--data-binary', '--data-ascii'])
const headerOptions: Record<string, string> = {
  '-A': 'User-Agent', '--user-agent': 'User-Agent',
  '-b': 'Cookie', '--cookie': 'Cookie',
  '-e': 'Referer', '--referer': 'Referer',
}

// Options that change neither what the request sends nor where: curl's own output, progress and
// error reporting, its transport, TLS, proxy, redirect, retry and time-out settings (the program
// has its own), and protocols other than HTTP. They are read and passed over without a word;
// every other option the import does not act on is named in a warning.
const quietOptions = new Set(
  [
    '-s --silent -S --show-error -v --verbose -i --include -o --output -O --remote-name --remote-name-all --output-dir',
    '--create-dirs --create-file-mode -J --remote-header-name -R --remote-time --remove-on-error --no-clobber --xattr',
    '-# --progress-bar --no-progress-meter -w --write-out -D --dump-header --trace --trace-ascii --trace-time --stderr',
    '--styled-output --libcurl -f --fail --fail-early --fail-with-body -N --no-buffer -q --disable --etag-save',
    '--suppress-connect-headers -Z --parallel --parallel-immediate --parallel-max --rate -M --manual -h --help -V --version',
    '-m --max-time --connect-timeout --retry --retry-delay --retry-max-time --retry-all-errors --retry-connrefused',
    '-L --location --location-trusted --max-redirs --post301 --post302 --post303 -g --globoff --path-as-is --raw',
    '-k --insecure -E --cert --key --cacert --capath --cert-type --key-type --cert-status --ciphers --curves --crlfile',
    '--pinnedpubkey --pass --engine --egd-file --random-file --ssl --ssl-reqd --ssl-no-revoke --ssl-revoke-best-effort',
    '--ssl-allow-beast --ssl-auto-client-cert --false-start --no-alpn --no-npn --no-sessionid --tls-max --tls13-ciphers',
    '-1 --tlsv1 --tlsv1.0 --tlsv1.1 --tlsv1.2 --tlsv1.3 -2 --sslv2 -3 --sslv3 --tlsauthtype --tlspassword --tlsuser',
    '-0 --http1.0 --http1.1 --http2 --http2-prior-knowledge --http3 --http3-only --compressed --ignore-content-length',
    '-4 --ipv4 -6 --ipv6 --limit-rate -Y --speed-limit -y --speed-time --keepalive-time --no-keepalive --tcp-nodelay',
    '--tcp-fastopen --expect100-timeout --happy-eyeballs-timeout-ms --proto --proto-default --proto-redir',
    '--dns-interface --dns-ipv4-addr --dns-ipv6-addr --dns-servers --doh-url --doh-insecure --doh-cert-status',
    '--interface --local-port --hsts --alt-svc --max-filesize --disallow-username-in-url -c --cookie-jar',
    '-j --junk-session-cookies -x --proxy --noproxy --preproxy -U --proxy-user --proxy1.0 -p --proxytunnel',
    '--proxy-anyauth --proxy-basic --proxy-cacert --proxy-capath --proxy-cert --proxy-cert-type --proxy-ciphers',
    '--proxy-crlfile --proxy-digest --proxy-header --proxy-insecure --proxy-key --proxy-key-type --proxy-negotiate',
    '--proxy-ntlm --proxy-pass --proxy-pinnedpubkey --proxy-service-name --proxy-ssl-allow-beast',
    '--proxy-ssl-auto-client-cert --proxy-tls13-ciphers --proxy-tlsauthtype --proxy-tlspassword --proxy-tlsuser',
    '--proxy-tlsv1 --socks4 --socks4a --socks5 --socks5-hostname --socks5-basic --socks5-gssapi --socks5-gssapi-nec',
    '--socks5-gssapi-service --service-name --delegation --krb --basic --hostpubmd5 --hostpubsha256 --pubkey',
    '-a --append --compressed-ssh --crlf -B --use-ascii --disable-eprt --disable-epsv --ftp-account',
    '--ftp-alternative-to-user --ftp-create-dirs --ftp-method --ftp-pasv -P --ftp-port --ftp-pret --ftp-skip-pasv-ip',
    '--ftp-ssl-ccc --ftp-ssl-ccc-mode --ftp-ssl-control -l --list-only --login-options --mail-auth --mail-from',
    '--mail-rcpt --mail-rcpt-allowfails -Q --quote -t --telnet-option --tftp-blksize --tftp-no-options --sasl-authzid',
    '--sasl-ir --metalink',
  ]
    .join(' ')
    .split(' '),
)

/** Passed over without a word: a quiet option, or the "--no-" form of a quiet flag. */
const isQuiet = (option: string) => quietOptions.has(option) || (option.startsWith('--no-') && quietOptions.has(`--${option.slice(5)}`))

/**
 * The options and the positional words after "curl", as curl reads them: "--name=value",
 * short options run together ("-sSL", "-sXPOST", "-HAccept:json"), where the first one that
 * takes a value takes the rest of the word, or else the next word (the empty text at the end).
 */
function curlArguments(words: string[]): { options: Array<{ option: string; value: string }>; positional: string[] } {
  const options: Array<{ option: string; value: string }> = []
  const positional: string[] = []
  for (let i = 0; i < words.length; i++) {
    const word = words[i]
    if (!word.startsWith('-') || word === '-') positional.push(word)
    else if (word.startsWith('--')) {
      const eq = word.indexOf('=')
      const option = eq < 0 ? word : word.slice(0, eq)
      if (eq >= 0) options.push({ option, value: word.slice(eq + 1) })
      else if (valueOptions.has(option)) options.push({ option, value: words[++i] ?? '' })
      else options.push({ option, value: '' })
    } else
      for (let k = 1; k < word.length; k++) {
        const option = `-${word[k]}`
        if (!valueOptions.has(option)) {
          options.push({ option, value: '' })
          continue
        }
        options.push({ option, value: k + 1 < word.length ? word.slice(k + 1) : (words[++i] ?? '') })
        break
      }
  }
  return { options, positional }
}

/** What curl sends for -r: "Range: bytes=" and the range, a lone number given its dash. */
const rangeHeader = (range: string) => `bytes=${/^\d+$/.test(range) ? `${range}-` : range}`

const sameName = (a: string, b: string) => a.toLowerCase() === b.toLowerCase()

/** curl's --data-urlencode and --url-query encoding: "+" for a space, the rest as URI components. */
const curlEncode = (text: string) => percentEncode(text).replace(/%20/g, '+')

/**
 * One --data-urlencode (or --url-query) value the way curl reads it: "content" and "=content"
 * send the content encoded, "name=content" the name as written and the content encoded, and
 * "@file" / "name@file" read the file, which an import cannot do: null then.
 */
function urlencodedPiece(value: string): string | null {
  const eq = value.indexOf('=')
  const at = value.indexOf('@')
  if (eq < 0 && at >= 0) return null
  if (eq < 0) return curlEncode(value)
  if (eq === 0) return curlEncode(value.slice(1))
  return `${value.slice(0, eq)}=${curlEncode(value.slice(eq + 1))}`
}

/**
 * The longest re-indented text that JSON data of `typed` characters is given: sixteen times the
 * typed text, and at least 1 MiB, but never near the longest text a string holds. Indentation
 * grows with the square of the depth: 3,000 nested arrays typed in 6 KB would lay out in 18 MB,
 * 17,000 past what a string can hold; such data is kept as typed.
 */
const reindentedLimit = (typed: number) => Math.min(Math.max(16 * typed, 2 ** 20), 2 ** 28)

// What a request keeps of the warnings its command gave, for the import to show.
const curlWarnings = new WeakMap<Request, string[]>()

/** The warnings of a request `parseCurl` made: what curl would send that the request cannot hold. */
export const warningsOfCurlImport = (request: Request): string[] => curlWarnings.get(request) ?? []

/** The request a cURL command line sends. Throws "Not a cURL command" for any other text. */
export function parseCurl(text: string): Request {
  const words = isCmdLine(text) ? splitCmdWords(text.trim()) : splitShellWords(text.trim())
  if (words.length === 0 || !isCurlWord(words[0])) throw new Error('Not a cURL command')

  const { options, positional } = curlArguments(words.slice(1))
  let optionUrl: string | null = null
  let method: string | null = null
  let head = false
  let get = false
  let user: string | null = null
  let bearer: string | null = null
  let binaryPath: string | null = null
  let uploadPath: string | null = null
  let range: string | null = null
  let requestTarget: string | null = null
  let jsonData = false
  // Any data option makes curl send a POST, also when the import cannot take its data.
  let sendsData = false
  const warnings: string[] = []
  const notImported: string[] = []
  const headers: Array<[string, string]> = []
  // The headers --json adds: curl sends them only where -H does not give its own.
  // Headers curl makes itself (those of --json, -A, -e, -b): "-H 'Name:'" removes these, in
  // whatever order the options stand, and never a header another -H gives.
  const jsonHeaders = new Set<[string, string]>()
  const data: string[] = []
  const query: string[] = []
  const removedHeaders = new Set<string>()
  // How a -H that removes a header was written, where it is not "Name:".
  const removedAs = new Map<string, string>()
  const parts: MultipartRow[] = []
  const hasHeader = (name: string) => headers.some(([n]) => sameName(n, name))
  // curl leaves out a header of its own that -H removes, wherever the -H stands.
  const removed = (name: string) => [...removedHeaders].some((n) => sameName(n, name))

  for (const { option, value } of options) {
    if (option === '-G' || option === '--get') get = true
    else if (option === '-I' || option === '--head') head = true
    else if (option === '-X' || option === '--request') method = importedMethod(value)
    else if (option === '-H' || option === '--header') {
      // "Name:" with nothing after it removes the header; "Name;" sends it empty; "@file" reads
      // the headers from a file, which a pasted command may name without its reader knowing.
      // A header given here, empty or not, replaces the one curl makes itself (--json, -A, -e,
      // -b), before or after it.
      const colon = value.indexOf(':')
      const semicolon = value.indexOf(';')
      const empty = /^[^:;\s]+;\s*$/.exec(value)
      const given = (name: string, headerValue: string) => {
        for (let k = headers.length - 1; k >= 0; k--) if (jsonHeaders.has(headers[k]) && sameName(headers[k][0], name)) headers.splice(k, 1)
        headers.push([name, headerValue])
      }
      if (value.startsWith('@')) warnings.push(`${option} ${value}: curl reads headers from this file, which is not imported`)
      else if (empty) given(value.slice(0, semicolon).trim(), '')
      else if (colon > 0) {
        const name = value.slice(0, colon).trim()
        const headerValue = value.slice(colon + 1).trim()
        if (headerValue === '') removeHeader(headers, name, removedHeaders, jsonHeaders)
        else given(name, headerValue)
      } else if (semicolon > 0 && /^[^:;\s]+$/.test(value.slice(0, semicolon))) {
        // "Name;more" is no header: curl sends nothing for it, and none of its own of that name.
        const name = value.slice(0, semicolon)
        removeHeader(headers, name, removedHeaders, jsonHeaders)
        removedAs.set(name, value)
      }
    } else if (rawDataOptions.has(option)) {
      sendsData = true
      if (fileDataOptions.has(option) && value === '@-') warnings.push(`${option} @-: curl reads the data from its standard input, which is not imported`)
      else if (fileDataOptions.has(option) && value.startsWith('@')) {
        // curl sends the file's content; the request can send the file as a binary body.
        if (binaryPath === null && data.length === 0) binaryPath = value.slice(1)
        else warnings.push(`${option} ${value}: the file's content is not imported`)
        if (option !== '--data-binary') warnings.push(`${option} ${value}: curl strips the file's line breaks; the file is sent as it is`)
      } else data.push(value)
    } else if (option === '--data-urlencode') {
      sendsData = true
      const piece = urlencodedPiece(value)
      if (piece !== null) data.push(piece)
      else {
        // "name@file": the field stays, empty, where curl puts the file's content.
        const name = value.slice(0, value.indexOf('@'))
        if (name !== '') data.push(`${name}=`)
        warnings.push(`--data-urlencode ${value}: the file's content is not imported${name !== '' ? `; the field ${name} is left empty` : ''}`)
      }
    } else if (option === '--url-query') {
      const piece = value.startsWith('+') ? value.slice(1) : urlencodedPiece(value)
      if (piece === null) warnings.push(`--url-query ${value}: the file's content is not imported`)
      else query.push(piece)
    } else if (option === '--json') {
      sendsData = true
      // curl adds a --json value to the data before it with nothing between them (a -d value
      // after data is joined with "&"); "@file" reads the file.
      if (value.startsWith('@') && value !== '@-' && binaryPath === null && data.length === 0) binaryPath = value.slice(1)
      else if (value.startsWith('@')) warnings.push(`--json ${value}: the file's content is not imported`)
      else if (data.length > 0) data[data.length - 1] += value
      else data.push(value)
      jsonData = true
      for (const [name, type] of [['Content-Type', 'application/json'], ['Accept', 'application/json']] as const) {
        if (hasHeader(name) || removed(name)) continue
        const header: [string, string] = [name, type]
        jsonHeaders.add(header)
        headers.push(header)
      }
    } else if (option === '-F' || option === '--form' || option === '--form-string') {
      const eq = value.indexOf('=')
      const name = eq < 0 ? value : value.slice(0, eq)
      const content = eq < 0 ? '' : value.slice(eq + 1)
      if (option === '--form-string') parts.push(newMultipartRow(name, content, 'text'))
      else {
        if (content.startsWith('<')) warnings.push(`-F ${value}: curl sends the file's content as a text part; it is imported as a file part`)
        const { row, dropped } = formPart(name, content)
        parts.push(row)
        // curl sends the part with the file name, headers or encoding these parameters give.
        if (dropped) notImported.push(`${option} ${value}`)
      }
    } else if (option === '-u' || option === '--user') user = value
    else if (option === '--oauth2-bearer') bearer = value
    else if (option === '-T' || option === '--upload-file') uploadPath = value
    else if ((option === '-b' || option === '--cookie') && !value.includes('=')) {
      // Without "=" the value names a cookie file for curl to read (empty: none), never a cookie.
      if (value !== '') warnings.push(`${option} ${value}: curl reads the cookies from this file, which is not imported`)
    } else if (option in headerOptions) {
      // A header -H gives, empty or not, is sent in place of curl's own, whatever the order; of
      // two of these options the last wins, but cookies add up.
      const name = headerOptions[option]
      const own = headers.findIndex((h) => jsonHeaders.has(h) && sameName(h[0], name))
      const givenByHeader = headers.some((h) => !jsonHeaders.has(h) && sameName(h[0], name))
      if (!removed(name) && !givenByHeader) {
        const header: [string, string] = [name, own >= 0 && name === 'Cookie' ? `${headers[own][1]};${value}` : value]
        if (own >= 0) headers.splice(own, 1, header)
        else headers.push(header)
        jsonHeaders.add(header)
      }
    }
    else if (option === '--url') optionUrl = value
    else if (option === '--unix-socket' || option === '--abstract-unix-socket') warnings.push(`${option} ${value}: the request is sent over TCP`)
    else if (option === '-r' || option === '--range') range = value
    else if (option === '--request-target') requestTarget = value
    else if (!isQuiet(option) && !notImported.includes(option)) notImported.push(option)
  }
  if (notImported.length > 0) warnings.push(`Not imported, though curl acts on them: ${notImported.join(', ')}`)

  let url = optionUrl ?? positional[0] ?? ''
  if (get && data.length > 0) {
    url += `${url.includes('?') ? '&' : '?'}${data.join('&')}`
    data.length = 0
  }
  if (query.length > 0) url += `${url.includes('?') ? '&' : '?'}${query.join('&')}`
  if (get) sendsData = false
  if (requestTarget !== null) url = withRequestTarget(url, requestTarget, warnings)
  // -T sends the file with PUT; "-" and "." are curl's standard input.
  const uploadsFile = uploadPath !== null && uploadPath !== '-' && uploadPath !== '.'
  if (uploadPath !== null && !uploadsFile) warnings.push(`-T ${uploadPath}: curl reads the data from its standard input, which is not imported`)
  if (uploadsFile) url = withUploadName(url, uploadPath!)
  const request = newRequest({ name: 'Imported from cURL', url, params: paramsFromUrl(url, []) })
  const uploadBody = uploadsFile && binaryPath === null && data.length === 0
  if (uploadBody) binaryPath = uploadPath
  request.method = method ?? (head ? 'HEAD' : uploadPath !== null ? 'PUT' : sendsData || parts.length > 0 || binaryPath !== null ? 'POST' : 'GET')

  const contentTypeHeader = headers.find(([n]) => sameName(n, 'content-type'))
  const contentType = (contentTypeHeader?.[1] ?? '').toLowerCase()
  // "-H 'Content-Type;'": curl sends the header empty, whatever the data holds.
  const emptyType = contentTypeHeader !== undefined && contentTypeHeader[1].trim() === ''
  let dropContentType = false
  const body = newBody()
  if (parts.length > 0) {
    body.mode = 'multipart'
    body.multipart = parts
    dropContentType = true
    if (emptyType)
      warnings.push(`-H "${contentTypeHeader[0]};" with -F: curl sends "Content-Type: ; boundary=…", without multipart/form-data; the request sends multipart/form-data with its boundary`)
  } else if (data.length > 0 && emptyType) {
    // Sent as it is, under the empty header: a form or JSON body would send a type of its own.
    if (binaryPath !== null) warnings.push(`The data of @${binaryPath} is not imported: the body holds the other data options`)
    body.mode = 'text'
    body.raw = data.join('&')
  } else if (data.length > 0) {
    if (binaryPath !== null) warnings.push(`The data of @${binaryPath} is not imported: the body holds the other data options`)
    const joined = data.join('&')
    const trimmed = joined.trim()
    if (contentType.includes('json') || (contentType === '' && /^[[{]/.test(trimmed))) {
      body.mode = 'json'
      // Re-indented as written: a number such as 12345678901234567890 goes out unrounded.
      body.raw = beautifyJson(joined, 2, reindentedLimit(joined.length)) ?? joined
    } else if (contentType.includes('x-www-form-urlencoded') || (contentType === '' && /^[^=\s&]+=/.test(trimmed))) {
      body.mode = 'form'
      body.form = formRows(joined)
      dropContentType = true
    } else {
      body.mode = contentType.includes('xml') ? 'xml' : contentType.includes('html') ? 'html' : 'text'
      body.raw = joined
    }
  } else if (binaryPath !== null) {
    body.mode = 'binary'
    body.binaryPath = binaryPath
  }
  request.body = body

  let rows = headers.filter(([n]) => !(dropContentType && sameName(n, 'content-type')))
  if (user !== null) {
    const colon = user.indexOf(':')
    request.auth = {
      ...newAuth('basic'),
      username: colon < 0 ? user : user.slice(0, colon),
      password: colon < 0 ? '' : user.slice(colon + 1),
    }
  } else if (bearer !== null) request.auth = { ...newAuth('bearer'), token: bearer }
  else {
    const at = rows.findIndex(([n]) => sameName(n, 'authorization'))
    const found = at < 0 ? null : /^bearer\s+(.+)$/is.exec(rows[at][1])
    if (found) {
      request.auth = { ...newAuth('bearer'), token: found[1] }
      rows = rows.filter((_, i) => i !== at)
    }
  }
  // curl labels the data of -d and its kin as a form whatever it holds; the request says so
  // too, where its body mode would send another type (JSON found in the data is sent as JSON).
  // An empty one ("-H 'Content-Type;'") is the one curl sends.
  const curlFormLabel =
    contentTypeHeader === undefined && !removed('content-type') && !jsonData && uploadPath === null && (data.length > 0 || binaryPath !== null)
  if (curlFormLabel && ['text', 'xml', 'html', 'binary'].includes(body.mode)) rows.push(['Content-Type', 'application/x-www-form-urlencoded'])
  if (range !== null) {
    // curl asks for a range with a request without a body (none with a multipart one), and
    // sends a Content-Range of its own with any other body.
    if (sendsData || uploadPath !== null) warnings.push(`--range ${range}: curl sends a Content-Range header with the body, which is not imported`)
    else if (parts.length === 0 && !rows.some(([n]) => sameName(n, 'range'))) rows.push(['Range', rangeHeader(range)])
  }
  request.headers = rows.map(([n, v]) => newRow(n, v))
  // The engine labels a file body by the file's name, where curl labels an upload not at all.
  const unlabelledUpload = uploadBody && !rows.some(([n]) => sameName(n, 'content-type'))
  if (unlabelledUpload) warnings.push(`-T ${uploadPath}: curl sends the file without a Content-Type; the request sends one chosen by the file's name`)
  // Only a header the request sends on its own differs: Host, Accept and User-Agent always,
  // Content-Type and Content-Length with a body (curl then sends none). Removing any other
  // header changes nothing: neither sends it.
  const sendsItsOwn = ['host', 'accept', 'user-agent', ...(body.mode !== 'none' ? ['content-type', 'content-length'] : [])]
  for (const name of removedHeaders)
    if (sendsItsOwn.includes(name.toLowerCase()) && !rows.some(([n]) => sameName(n, name)) && !(unlabelledUpload && sameName(name, 'content-type')))
      warnings.push(`-H "${removedAs.get(name) ?? `${name}:`}" removes a header curl would send; the request sends its own`)

  try {
    const parsed = new URL(url.includes('://') ? url : `http://${url}`)
    request.name = `${request.method} ${parsed.pathname === '/' ? parsed.host : parsed.pathname}`
  } catch {
    // The name stays the generic one.
  }
  if (warnings.length > 0) curlWarnings.set(request, warnings)
  return request
}

/** The URL with the path and query of a --request-target, when the target is that (a path that
 * reads back unchanged); another target ("*", a whole URL) is named in a warning. */
function withRequestTarget(url: string, target: string, warnings: string[]): string {
  try {
    if (target.startsWith('/') && !target.startsWith('//')) {
      const moved = new URL(target, url.includes('://') ? url : `http://${url}`)
      if (moved.pathname + moved.search === target) return moved.href
    }
  } catch {
    // A URL that does not parse keeps its path; the warning says so.
  }
  warnings.push(`--request-target ${target}: curl sends this as the request target; the request is sent to the URL's own path`)
  return url
}

/** The URL curl uploads a file to with -T: a URL without a path, or whose path ends in "/", is
 * given the file's name (percent-encoded) at the end of its path. */
function withUploadName(url: string, path: string): string {
  const { base } = splitUrl(url)
  const scheme = base.indexOf('://')
  const pathAt = base.indexOf('/', scheme < 0 ? 0 : scheme + 3)
  if (pathAt >= 0 && !base.endsWith('/')) return url
  const name = percentEncode(path.slice(path.lastIndexOf('/') + 1))
  return `${base}${pathAt < 0 ? '/' : ''}${name}${url.slice(base.length)}`
}

/** "-H 'Name:'": the headers of that name that curl made itself are dropped, and the name
 * remembered; one another -H gave stays (curl sends it). */
function removeHeader(headers: Array<[string, string]>, name: string, removed: Set<string>, curlsOwn: Set<[string, string]>) {
  for (let k = headers.length - 1; k >= 0; k--) if (curlsOwn.has(headers[k]) && sameName(headers[k][0], name)) headers.splice(k, 1)
  removed.add(name)
}

/**
 * A word of a -F value as curl reads it: between double quotes (with \" and \\ escapes) when it
 * starts with one, else up to the first ";". Answers the word and the rest after it.
 */
function formWord(text: string): { word: string; rest: string } {
  if (text.startsWith('"')) {
    let word = ''
    let i = 1
    for (; i < text.length && text[i] !== '"'; i++) {
      if (text[i] === '\\' && (text[i + 1] === '"' || text[i + 1] === '\\')) i++
      word += text[i]
    }
    const rest = text.slice(i + 1)
    // curl takes a quoted word followed by anything but ";" as written.
    if (rest === '' || rest.startsWith(';')) return { word, rest }
  }
  const semi = text.indexOf(';')
  return semi < 0 ? { word: text, rest: '' } : { word: text.slice(0, semi), rest: text.slice(semi) }
}

/** The parameters that follow a -F word: its ";type=...", when there is one, and whether any
 * other parameter (";filename=", ";headers=", ";encoder=") is there. */
function formParams(rest: string): { type: string; others: boolean } {
  let type = ''
  let others = false
  let text = rest
  while (text.startsWith(';')) {
    const param = formWord(text.slice(1).trimStart())
    if (/^type=/i.test(param.word)) type = param.word.slice(5)
    else if (param.word !== '') others = true
    text = param.rest
  }
  return { type, others }
}

/** One -F part: "@path" is a file part, "<path" a text part read from a file (which the model
 * cannot hold: it keeps the path as a file part), anything else a text part; the ";type=..."
 * becomes the part's content type. The other parameters are not part of the value, as curl
 * reads them, and the row has no place for them: `dropped` says there were some. */
function formPart(name: string, content: string): { row: MultipartRow; dropped: boolean } {
  const file = content.startsWith('@') || content.startsWith('<')
  const { word, rest } = formWord(file ? content.slice(1) : content)
  const row = newMultipartRow(name, word, file ? 'file' : 'text')
  const { type, others } = formParams(rest)
  if (type !== '') row.contentType = type
  return { row, dropped: others }
}

/** The fields of an encoded form: "+" as a space, percent-decoded where that works. */
function formRows(text: string): KeyValRow[] {
  return text
    .split('&')
    .filter((piece) => piece !== '')
    .map((piece) => {
      const eq = piece.indexOf('=')
      return eq < 0 ? newRow(decodeQueryPart(piece), '') : newRow(decodeQueryPart(piece.slice(0, eq)), decodeQueryPart(piece.slice(eq + 1)))
    })
}

const asObject = (v: unknown): Json => (isObject(v) ? v : {})
const asText = (v: unknown) => (v === undefined || v === null ? '' : String(v))

// Headers a HAR records that the sender computes or the connection sets: never imported.
const harSkippedHeaders = new Set(['host', 'content-length', 'connection'])

/** A HAR log (as browsers save it) as one collection of its requests, in entry order. */
export function readHar(document: Json): ImportResult {
  const log = asObject(document.log)
  const comment = asText(log.comment)
  const collection = newCollection(comment !== '' ? comment : 'HAR Import')
  const entries = Array.isArray(log.entries) ? log.entries : []
  collection.items = entries.map((entry) => harRequest(asObject(asObject(entry).request)))
  return { format: 'HAR', collections: [collection], environments: [], globals: [] }
}

function harRequest(har: Json): Request {
  const url = asText(har.url)
  const writtenMethod = typeof har.method === 'string' && har.method !== '' ? har.method : 'GET'
  const headers = (Array.isArray(har.headers) ? har.headers : [])
    .map(asObject)
    .map((h) => [asText(h.name), asText(h.value)] as const)
    .filter(([name]) => !harSkippedHeaders.has(name.toLowerCase()) && !name.startsWith(':'))
    .map(([name, value]) => newRow(name, value))

  const body = newBody()
  if (isObject(har.postData)) {
    const post = har.postData
    const type = asText(post.mimeType).toLowerCase()
    const params = Array.isArray(post.params) ? post.params.map(asObject) : null
    if (type.includes('x-www-form-urlencoded') && params && params.length > 0) {
      body.mode = 'form'
      body.form = params.map((p) => newRow(asText(p.name), asText(p.value)))
    } else if (type.includes('multipart/form-data') && params) {
      body.mode = 'multipart'
      body.multipart = params.map((p) =>
        p.fileName !== undefined && p.fileName !== null
          ? newMultipartRow(asText(p.name), asText(p.fileName), 'file')
          : newMultipartRow(asText(p.name), asText(p.value), 'text'),
      )
    } else if (typeof post.text === 'string' && (post.text !== '' || type !== '')) {
      // Browsers and proxies write an empty postData, no type and no text, for a GET: no body.
      body.mode = type.includes('json') ? 'json' : type.includes('xml') ? 'xml' : type.includes('html') ? 'html' : 'text'
      body.raw = post.text
    }
  }

  let name = asText(har.comment)
  if (name === '') {
    try {
      name = `${writtenMethod} ${new URL(url).pathname}`
    } catch {
      name = url
    }
  }
  return newRequest({
    name,
    method: importedMethod(writtenMethod),
    url,
    params: paramsFromUrl(url, []),
    headers,
    body,
    auth: newAuth('inherit'),
  })
}

/** Each request of the collection with its folder path, depth first in item order; MCP server
 * entries are not requests that can be written out. */
/** A request an export left out: its folder path and name, and why. */
export interface LeftOut {
  path: string
  reason: string
}

function requestsWithPaths(collection: Collection, leftOut?: LeftOut[]): Array<{ request: Request; path: string }> {
  const out: Array<{ request: Request; path: string }> = []
  const walk = (items: readonly Item[], folders: string[]) => {
    for (const item of items) {
      const path = [...folders, item.name].join(' / ')
      if (item.kind === 'folder') walk(item.items, [...folders, item.name])
      else if (item.protocol !== 'mcp') out.push({ request: item, path })
      else leftOut?.push({ path, reason: 'MCP servers' })
    }
  }
  walk(collection.items, [])
  return out
}

const contentTypeOf = (p: PreparedRequest) => p.headers.find(([name]) => sameName(name, 'content-type'))?.[1]

/** The URL in its normalised form and its decoded query pairs; as written when it does not parse. */
function harUrl(url: string): { url: string; queryString: Array<{ name: string; value: string }> } {
  try {
    const parsed = new URL(url.includes('://') ? url : `http://${url}`)
    return { url: parsed.href, queryString: [...parsed.searchParams].map(([name, value]) => ({ name, value })) }
  } catch {
    return { url, queryString: [] }
  }
}

function harPostData(p: PreparedRequest): Json | null {
  const body = p.body
  switch (body.type) {
    case 'none':
      return null
    case 'text':
      return { mimeType: contentTypeOf(p) ?? 'text/plain', text: body.content }
    case 'form':
      return {
        mimeType: 'application/x-www-form-urlencoded',
        params: body.fields.map(([name, value]) => ({ name, value })),
        text: p.bodyText ?? '',
      }
    case 'multipart':
      return {
        mimeType: 'multipart/form-data',
        params: body.parts.map((part) =>
          part.isFile
            ? { name: part.name, fileName: part.value, ...(part.contentType ? { contentType: part.contentType } : {}) }
            : { name: part.name, value: part.value },
        ),
      }
    case 'file':
      return { mimeType: contentTypeOf(p) ?? 'application/octet-stream', text: '', comment: `File: ${body.path}` }
  }
}

/** The collection's requests as a HAR 1.2 document, each resolved as it would be sent. A request
 * that cannot be prepared, and an MCP server entry, is left out, and added to `leftOut`. */
export async function writeHar(
  collection: Collection,
  workspace: Workspace,
  settings: Settings,
  appVersion: string,
  leftOut?: LeftOut[],
): Promise<string> {
  const startedDateTime = new Date().toISOString()
  const entries: Json[] = []
  for (const { request, path } of requestsWithPaths(collection, leftOut)) {
    const prepared = await prepareRequest(request, workspace, settings, request.id, collection.id, appVersion)
    if (!prepared.ok) {
      leftOut?.push({ path, reason: prepared.error })
      continue
    }
    const p = prepared.request
    const { url, queryString } = harUrl(p.url)
    const postData = harPostData(p)
    entries.push({
      startedDateTime,
      time: 0,
      request: {
        method: p.method,
        url,
        httpVersion: 'HTTP/1.1',
        headers: p.headers.map(([name, value]) => ({ name, value })),
        queryString,
        cookies: [],
        headersSize: -1,
        bodySize: -1,
        comment: path,
        ...(postData ? { postData } : {}),
      },
      response: {
        status: 0,
        statusText: '',
        httpVersion: 'HTTP/1.1',
        headers: [],
        cookies: [],
        content: { size: 0, mimeType: '' },
        redirectURL: '',
        headersSize: -1,
        bodySize: -1,
      },
      cache: {},
      timings: { send: 0, wait: 0, receive: 0 },
    })
  }
  const document = {
    log: { version: '1.2', creator: { name: 'Zembra', version: appVersion }, comment: collection.name, entries },
  }
  return JSON.stringify(document, null, 2)
}

/** The collection's requests as a shell script of cURL commands, each resolved as it would be
 * sent. A request that cannot be prepared gets a "# Skipped:" line with the reason instead; it,
 * and an MCP server entry, is added to `leftOut`. */
export async function writeCurlScript(
  collection: Collection,
  workspace: Workspace,
  settings: Settings,
  appVersion: string,
  leftOut?: LeftOut[],
): Promise<string> {
  const lines = [
    '#!/usr/bin/env bash',
    `# ${commentText(collection.name)}`,
    `# Exported from Zembra ${appVersion} on ${new Date().toISOString()}.`,
    '# Variables are resolved with the active environment.',
    'set -u',
    '',
  ]
  const options = {
    includeOptions: true,
    followRedirects: settings.followRedirects,
    timeoutMs: settings.timeoutMs,
    insecure: !settings.verifyTls,
  }
  for (const { request, path } of requestsWithPaths(collection, leftOut)) {
    const prepared = await prepareRequest(request, workspace, settings, request.id, collection.id, appVersion)
    let command: string | null = null
    let error = prepared.ok ? '' : prepared.error
    if (prepared.ok)
      try {
        command = generateCode('curl', prepared.request, options)
      } catch (e) {
        error = e instanceof Error ? e.message : String(e)
      }
    // Names and messages are made one line: a line break in a comment would start a command.
    if (command !== null) lines.push(`# --- ${commentText(path)}`, command, '')
    else {
      lines.push(`# Skipped: ${commentText(error)}`, '')
      leftOut?.push({ path, reason: error })
    }
  }
  return lines.join('\n')
}
