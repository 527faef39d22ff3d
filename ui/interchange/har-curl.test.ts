import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { beforeAll, describe, expect, it } from 'vitest'
import { newAuth, newBody, newCollection, newEnvironment, newFolder, newMcpEntry, newMultipartRow, newRequest, newRow } from '../model/factories'
import type { Body, Collection, Request, Workspace } from '../model/records'
import { defaultSettings } from '../model/settings'
import { prepareRequest, type PreparedRequest } from '../send/prepare'
import { recordingServer, runProgram } from '../testing/loopback'
import { generateCode } from './codegen'
import { leftOutWarning } from './export-warnings'
import { type LeftOut, parseCurl, readHar, splitShellWords, writeCurlScript, writeHar } from './har-curl'
import { detectImport } from './own-format'

const body = (fields: Partial<Body>): Body => ({ ...newBody(), ...fields })
const headerPairs = (r: Request) => r.headers.map((h) => [h.key, h.value])
const formPairs = (r: Request) => r.body.form.map((f) => [f.key, f.value])
const partsOf = (r: Request) => r.body.multipart.map((p) => [p.key, p.value, p.kind])

describe('splitShellWords', () => {
  it.each([
    ['plain words and runs of white space', '  a  b\tc\n', ['a', 'b', 'c']],
    ['single quotes keep everything', `'a\\nb' 'x "y" $z'`, ['a\\nb', 'x "y" $z']],
    // As bash reads them: an unknown escape keeps its backslash; \x and octal bytes are UTF-8.
    ['ANSI-C quoting', `$'a\\nb\\t\\'c\\\\\\"\\q'`, ['a\nb\t\'c\\"\\q']],
    ['ANSI-C code points and bytes', `$'a\\u0021b' $'\\x41\\101\\xc3\\xa9\\U0001F600' $'\\cA\\e'`, ['a!b', 'AAé😀', '\x01\x1b']],
    ['double quotes escape only " \\ $ and backtick', `"a\\xb" "\\"\\\\\\$\\\`"`, ['a\\xb', '"\\$`']],
    ['a backslash outside quotes escapes the next character', `a\\ b \\'c`, ['a b', "'c"]],
    ['quoted pieces join the word around them', `pre'mid'"post"$'!'`, ['premidpost!']],
    ['quotes that open and close at once give empty words', `'' "" $'' x`, ['', '', '', 'x']],
    ['an unterminated quote runs to the end', `a 'b c`, ['a', 'b c']],
    ['backslash continuations join lines', 'curl \\\n  -X POST \\\r\n  u', ['curl', '-X', 'POST', 'u']],
    ['caret continuations join lines', 'curl ^\n  -X POST ^\r\n  u', ['curl', '-X', 'POST', 'u']],
    ['nothing gives no words', ' \n ', []],
  ])('%s', (_name, text, words) => {
    expect(splitShellWords(text)).toEqual(words)
  })
})

describe('parseCurl', () => {
  it('reads a JSON POST, keeping its Content-Type and re-indenting the body', () => {
    const r = parseCurl(`curl -XPOST -H 'Content-Type: application/json' --data-raw '{"a":1}' https://api.test/v1/items?x=1`)
    expect(r).toMatchObject({ name: 'POST /v1/items', method: 'POST', url: 'https://api.test/v1/items?x=1', auth: { type: 'inherit' } })
    expect(r.params.map((p) => [p.key, p.value])).toEqual([['x', '1']])
    expect(headerPairs(r)).toEqual([['Content-Type', 'application/json']])
    expect(r.body).toMatchObject({ mode: 'json', raw: '{\n  "a": 1\n}' })
  })

  it.each([
    ['data parts joined into a form, no Content-Type', `curl -d a=1 -d 'b=x+y%21' https://h.test`, 'POST', 'form', [['a', '1'], ['b', 'x y!']], []],
    ['a form by its Content-Type, pieces that do not decode kept', `curl -H 'content-type: application/x-www-form-urlencoded' -d '=%zz&&k' https://h.test`, 'POST', 'form', [['', '%zz'], ['k', '']], []],
    ['JSON sniffed from the data', `curl -d '[1,2]' https://h.test`, 'POST', 'json', '[\n  1,\n  2\n]', []],
    // Printed again after parsing, the id would be rounded, "1.10" would lose its 0 and "k" a value.
    ['JSON re-indented with every literal as written', `curl -d '{"id":12345678901234567890,"price":1.10,"s":"caf\\u00e9 \\"q\\"","k":1,"k":2}' https://h.test`, 'POST', 'json', '{\n  "id": 12345678901234567890,\n  "price": 1.10,\n  "s": "caf\\u00e9 \\"q\\"",\n  "k": 1,\n  "k": 2\n}', []],
    ['JSON that does not parse stays as written', `curl -H 'Content-Type: text/json' -d '{oops' https://h.test`, 'POST', 'json', '{oops', [['Content-Type', 'text/json']]],
    ['XML by its Content-Type', `curl -H 'Content-Type: application/xml' -d '<a/>' https://h.test`, 'POST', 'xml', '<a/>', [['Content-Type', 'application/xml']]],
    ['HTML by its Content-Type', `curl -H 'Content-Type: text/html' -d '<p>' https://h.test`, 'POST', 'html', '<p>', [['Content-Type', 'text/html']]],
    ['text when nothing says otherwise, with the form type curl sends', `curl -d ' =x' -d hello https://h.test`, 'POST', 'text', ' =x&hello', [['Content-Type', 'application/x-www-form-urlencoded']]],
    ['--data-urlencode encodes after the first "="', `curl --data-urlencode 'q=a b&c=d' --data-urlencode 'é x' https://h.test`, 'POST', 'form', [['q', 'a b&c=d'], ['é x', '']], []],
    ['--data-urlencode without "=" encodes the whole value', `curl -H 'Content-Type: text/plain' --data-urlencode 'b c&d' --data-urlencode '=x y' https://h.test`, 'POST', 'text', 'b+c%26d&x+y', [['Content-Type', 'text/plain']]],
    ['--json adds its headers unless present', `curl -H 'accept: text/plain' --json '{"k":true}' https://h.test`, 'POST', 'json', '{\n  "k": true\n}', [['accept', 'text/plain'], ['Content-Type', 'application/json']]],
    ['-G moves the data into the query', `curl -G -d q=x https://h.test/s?page=2`, 'GET', 'none', '', []],
    ['-I sends HEAD', `curl -I https://h.test`, 'HEAD', 'none', '', []],
    ['-X wins and is upper-cased', `curl --request=put -d a=1 https://h.test`, 'PUT', 'form', [['a', '1']], []],
  ])('%s', (_name, command, method, mode, content, headers) => {
    const r = parseCurl(command)
    expect(r.method).toBe(method)
    expect(r.body.mode).toBe(mode)
    if (mode === 'form') expect(formPairs(r)).toEqual(content)
    else if (mode !== 'none') expect(r.body.raw).toBe(content)
    expect(headerPairs(r)).toEqual(headers)
  })

  it('keeps deeply nested JSON as typed, where its layout would be far longer than the data', () => {
    const nested = (depth: number) => `${'{"a":['.repeat(depth)}1${']}'.repeat(depth)}`
    // 6,000 levels typed in 24 KB lay out in 72 MB; 34,000 in more than a string can hold.
    for (const depth of [3000, 17000]) {
      const r = parseCurl(`curl -H 'Content-Type: application/json' -d '${nested(depth)}' https://h.test`)
      expect(r.body.mode).toBe('json')
      expect(r.body.raw).toBe(nested(depth))
    }
    // Nesting as real documents have it is still laid out.
    expect(parseCurl(`curl -d '${nested(40)}' https://h.test`).body.raw).toBe(JSON.stringify(JSON.parse(nested(40)), null, 2))
  })

  it('puts -G data after an existing query, and reads the parameters from the result', () => {
    const r = parseCurl(`curl -G -d q=x -d 'n=a%20b' https://h.test/s?page=2`)
    expect(r.url).toBe('https://h.test/s?page=2&q=x&n=a%20b')
    expect(r.params.map((p) => [p.key, p.value])).toEqual([['page', '2'], ['q', 'x'], ['n', 'a b']])
    expect(parseCurl('curl -G --data-urlencode "q=a b" h.test').url).toBe('h.test?q=a+b')
  })

  it('reads multipart parts, dropping the Content-Type', () => {
    const r = parseCurl(
      `curl -H 'Content-Type: multipart/form-data' -F 'file=@photo.jpg;type=image/jpeg' -F note=hi --form-string 'at=@literal' -F 'semi=a;b' -F bare https://h.test/up`,
    )
    expect(r.method).toBe('POST')
    expect(r.body.mode).toBe('multipart')
    expect(partsOf(r)).toEqual([
      ['file', 'photo.jpg', 'file'],
      ['note', 'hi', 'text'],
      ['at', '@literal', 'text'],
      ['semi', 'a', 'text'],
      ['bare', '', 'text'],
    ])
    expect(r.headers).toEqual([])
  })

  it.each([
    ['-u with a password', `curl -u 'alice:pa:ss' h.test`, { type: 'basic', username: 'alice', password: 'pa:ss' }, 0],
    ['-u without a password', `curl -u alice h.test`, { type: 'basic', username: 'alice', password: '' }, 0],
    ['a bearer header becomes bearer auth', `curl -H 'Authorization: bearer abc' h.test`, { type: 'bearer', token: 'abc' }, 0],
    ['-u keeps the header as it is', `curl --user=bob -H 'Authorization: Bearer abc' h.test`, { type: 'basic', username: 'bob' }, 1],
    ['only the first Authorization header counts', `curl -H 'Authorization: Basic eA==' -H 'Authorization: Bearer t' h.test`, { type: 'inherit' }, 2],
  ])('%s', (_name, command, auth, headerCount) => {
    const r = parseCurl(command)
    expect(r.auth).toMatchObject(auth)
    expect(r.headers).toHaveLength(headerCount)
  })

  it('turns -A, -b and -e into headers and skips -H values without a name', () => {
    const r = parseCurl(`curl -A 'agent/1' --cookie 'a=1' -e https://ref.test -H ':x' -H 'NoColon' -H '  X-Pad  :  v  ' h.test`)
    expect(headerPairs(r)).toEqual([['User-Agent', 'agent/1'], ['Cookie', 'a=1'], ['Referer', 'https://ref.test'], ['X-Pad', 'v']])
  })

  it.each([
    ['value options are skipped with their values', `curl -o out.txt -m 5 --retry 3 -x http://proxy:1 -w '%{http_code}' https://h.test/a`, 'https://h.test/a', 'GET /a'],
    ['a flag that is not a value option leaves the next word', 'curl --compressed https://h.test/a', 'https://h.test/a', 'GET /a'],
    ['--max-redirs takes a value', 'curl --max-redirs 5 https://h.test/a', 'https://h.test/a', 'GET /a'],
    ['flags and unknown options are ignored; later positional words too', 'curl -sSL --compressed https://h.test/a https://other.test', 'https://h.test/a', 'GET /a'],
    ['--url wins wherever it stands', 'curl https://h.test/a --url https://h.test:8443/', 'https://h.test:8443/', 'GET h.test:8443'],
    ['an option at the end gets an empty value', 'curl https://h.test/a -H', 'https://h.test/a', 'GET /a'],
    ['a URL that does not parse keeps the generic name', 'curl "http://[bad/x"', 'http://[bad/x', 'Imported from cURL'],
    ['curl.exe in any case', 'CURL.EXE -X delete h.test/x', 'h.test/x', 'DELETE /x'],
  ])('%s', (_name, command, url, name) => {
    const r = parseCurl(command)
    expect(r.url).toBe(url)
    expect(r.name).toBe(name)
  })

  it('parses a command continued over lines like the one-line command', () => {
    const one = parseCurl(`curl -X POST 'https://h.test/a' -H 'X-A: 1' -d '{"a":1}'`)
    for (const text of [
      `curl -X POST \\\n  'https://h.test/a' \\\n  -H 'X-A: 1' \\\n  -d '{"a":1}'`,
      `curl -X POST ^\r\n  "https://h.test/a" ^\r\n  -H "X-A: 1" ^\r\n  -d "{\\"a\\":1}"`,
    ]) {
      const r = parseCurl(text)
      expect({ ...r, id: one.id, params: [], headers: headerPairs(r) }).toEqual({ ...one, params: [], headers: headerPairs(one) })
    }
  })

  it.each(['', '   ', 'wget https://h.test', 'curly https://h.test', '"curl"x h.test'])('%j is not a cURL command', (text) => {
    expect(() => parseCurl(text)).toThrow('Not a cURL command')
  })

  it('is what the import detector uses for a pasted command', () => {
    expect(detectImport('  curl -d a=1 h.test').request).toMatchObject({ method: 'POST', url: 'h.test', body: { mode: 'form' } })
  })
})

// The cURL generator's own output must read back as the request it was generated from.
describe('parseCurl reads what the cURL generator writes', () => {
  const workspace: Workspace = { version: 3, collections: [], environments: [], globals: [], activeEnvironmentId: null }
  const prepare = async (draft: Request): Promise<PreparedRequest> => {
    const p = await prepareRequest(draft, workspace, defaultSettings(), null, null, '1.2.3')
    if (!p.ok) throw new Error(p.error)
    return p.request
  }
  const json = newRequest({ method: 'POST', url: 'https://api.test/items?x=1', body: body({ mode: 'json', raw: `{"name":"it's \\"q\\"","n":[1,2]}` }) })
  const form = newRequest({ method: 'PATCH', url: 'https://api.test/f', body: body({ mode: 'form', form: [newRow('a b', 'c&d=e'), newRow('plus+', "it's é")] }) })
  const multipart = newRequest({
    method: 'POST',
    url: 'https://api.test/up',
    headers: [newRow('X-Trace', 'a b')],
    body: body({ mode: 'multipart', multipart: [newMultipartRow('note', 'hi there'), newMultipartRow('file', '/tmp/dir/photo.jpg', 'file')] }),
  })
  const get = newRequest({ url: 'http://api.test:8080/search?q=a%20b&tag=x&tag=y', headers: [newRow('Accept', 'application/json'), newRow('X-Quote', `say "hi"`)] })

  const cases: Array<[string, Request]> = [['JSON POST', json], ['form', form], ['multipart with a file', multipart], ['GET with headers and query', get]]
  const optionSets = [{}, { longFlags: false }, { continuation: '^' }]

  it.each(cases)('%s', async (_name, draft) => {
    const prepared = await prepare(draft)
    for (const options of optionSets) {
      const r = parseCurl(generateCode('curl', prepared, options))
      expect(r.method).toBe(prepared.method)
      expect(r.url).toBe(prepared.url)
      const body = prepared.body
      if (body.type === 'text') {
        expect(headerPairs(r)).toEqual(prepared.headers)
        expect(r.body.mode).toBe('json')
        expect(JSON.parse(r.body.raw)).toEqual(JSON.parse(body.content))
      } else if (body.type === 'form') {
        // The form's Content-Type is implied by the form body.
        expect(headerPairs(r)).toEqual(prepared.headers.filter(([n]) => n !== 'Content-Type'))
        expect(r.body.mode).toBe('form')
        expect(formPairs(r)).toEqual(body.fields)
      } else if (body.type === 'multipart') {
        expect(headerPairs(r)).toEqual(prepared.headers)
        expect(r.body.mode).toBe('multipart')
        expect(partsOf(r)).toEqual(body.parts.map((p) => [p.name, p.value, p.isFile ? 'file' : 'text']))
      } else {
        expect(headerPairs(r)).toEqual(prepared.headers)
        expect(r.body.mode).toBe('none')
      }
    }
  })
})

describe('readHar', () => {
  const har = {
    log: {
      version: '1.2',
      comment: 'Saved',
      entries: [
        {
          request: {
            method: 'post',
            url: 'https://api.test/v1/items?a=1&b=x%20y',
            comment: '',
            headers: [
              { name: ':authority', value: 'api.test' },
              { name: 'Host', value: 'api.test' },
              { name: 'content-length', value: '7' },
              { name: 'Connection', value: 'keep-alive' },
              { name: 'X-Num', value: 5 },
              { name: 'Content-Type', value: 'application/json' },
            ],
            postData: { mimeType: 'Application/JSON; charset=utf-8', text: '{"a":1}' },
          },
          response: { status: 200 },
        },
        {
          request: {
            method: 'PUT',
            url: 'https://api.test/form',
            comment: 'Named',
            postData: { mimeType: 'application/x-www-form-urlencoded', params: [{ name: 'a', value: 'b c' }, { name: 'n' }], text: 'a=b+c&n=' },
          },
        },
        { request: { url: 'https://api.test/empty-form', postData: { mimeType: 'application/x-www-form-urlencoded', params: [], text: 'x=1' } } },
        {
          request: {
            method: 'POST',
            url: 'https://api.test/up',
            postData: { mimeType: 'multipart/form-data; boundary=z', params: [{ name: 'f', fileName: 'a.png', contentType: 'image/png' }, { name: 't', value: 'v' }] },
          },
        },
        { request: { url: 'https://api.test/x', postData: { mimeType: 'text/xml', text: '<a/>' } } },
        { request: { url: 'https://api.test/h', postData: { mimeType: 'text/html', text: '<p>' } } },
        { request: { url: 'https://api.test/n', postData: { mimeType: 'application/json' } } },
        { request: { method: 'GET', url: 'not a url' } },
        {},
      ],
    },
  }

  it('reads each entry as a request, without the headers the sender computes', () => {
    const result = readHar(har)
    expect(result).toMatchObject({ format: 'HAR', environments: [], globals: [] })
    expect(result.collections).toHaveLength(1)
    const [collection] = result.collections
    expect(collection.name).toBe('Saved')
    const rs = collection.items as Request[]
    expect(rs.map((r) => [r.name, r.method, r.url, r.body.mode])).toEqual([
      ['post /v1/items', 'POST', 'https://api.test/v1/items?a=1&b=x%20y', 'json'],
      ['Named', 'PUT', 'https://api.test/form', 'form'],
      ['GET /empty-form', 'GET', 'https://api.test/empty-form', 'text'],
      ['POST /up', 'POST', 'https://api.test/up', 'multipart'],
      ['GET /x', 'GET', 'https://api.test/x', 'xml'],
      ['GET /h', 'GET', 'https://api.test/h', 'html'],
      ['GET /n', 'GET', 'https://api.test/n', 'none'],
      ['not a url', 'GET', 'not a url', 'none'],
      ['', 'GET', '', 'none'],
    ])
    expect(headerPairs(rs[0])).toEqual([['X-Num', '5'], ['Content-Type', 'application/json']])
    expect(rs[0].params.map((p) => [p.key, p.value])).toEqual([['a', '1'], ['b', 'x y']])
    expect(rs[0].body.raw).toBe('{"a":1}')
    expect(formPairs(rs[1])).toEqual([['a', 'b c'], ['n', '']])
    expect(rs[2].body.raw).toBe('x=1')
    expect(partsOf(rs[3])).toEqual([['f', 'a.png', 'file'], ['t', 'v', 'text']])
    expect(rs.every((r) => r.auth.type === 'inherit')).toBe(true)
  })

  it('an empty postData is no body; an empty text with a type, or a text without one, is', () => {
    const bodies = readHar({
      log: {
        entries: [
          { request: { url: 'https://a.test/1', postData: { mimeType: '', text: '' } } },
          { request: { url: 'https://a.test/2', postData: { mimeType: '', params: [], text: '' } } },
          { request: { method: 'POST', url: 'https://a.test/3', postData: { mimeType: 'application/json', text: '' } } },
          { request: { method: 'POST', url: 'https://a.test/4', postData: { mimeType: '', text: 'x' } } },
        ],
      },
    }).collections[0].items.map((r) => [(r as Request).body.mode, (r as Request).body.raw])
    expect(bodies).toEqual([
      ['none', ''],
      ['none', ''],
      ['json', ''],
      ['text', 'x'],
    ])
  })

  it('names the collection "HAR Import" without a comment, and is what the detector uses', () => {
    const result = detectImport('{"log": {"entries": [{"request": {"url": "https://a.test/"}}]}}')
    expect(result.format).toBe('HAR')
    expect(result.collections[0].name).toBe('HAR Import')
    expect(result.collections[0].items[0]).toMatchObject({ name: 'GET /', method: 'GET' })
  })
})

/** A small collection with one of each kind of body, a folder, an MCP entry and a request that
 * cannot be prepared; `base` is its server's origin, `{{token}}` comes from the active environment. */
function exportFixture(base: string): { collection: Collection; workspace: Workspace } {
  const env = { ...newEnvironment('Local'), variables: [newRow('base', base), newRow('token', 's3cret-tok')] }
  const folder = newFolder('Forms')
  folder.items = [
    newRequest({ name: 'Send form', method: 'POST', url: '{{base}}/form', body: body({ mode: 'form', form: [newRow('a b', 'c&d'), newRow('e', 'é')] }) }),
    newRequest({
      name: 'Upload',
      method: 'POST',
      url: '{{base}}/up',
      body: body({ mode: 'multipart', multipart: [{ ...newMultipartRow('f', '/tmp/a.png', 'file'), contentType: 'image/png' }, newMultipartRow('t', 'v')] }),
    }),
  ]
  const collection: Collection = {
    ...newCollection('My API'),
    items: [
      newRequest({ name: 'List', url: '{{base}}/items?q=a%20b&tag=x+y', headers: [newRow('X-Token', '{{token}}')] }),
      folder,
      newRequest({ name: 'Create', method: 'post', url: '{{base}}/items', body: body({ mode: 'json', raw: '{"name":"it\'s"}' }) }),
      newRequest({ name: 'Broken', method: 'POST', url: '{{base}}/gql', body: body({ mode: 'graphql', graphql: { query: '{ a }', variables: '{nope' } }) }),
      newRequest({ name: 'Raw file', method: 'PUT', url: 'h.test/file', auth: newAuth('none'), body: body({ mode: 'binary', binaryPath: '/tmp/data.bin' }) }),
      newMcpEntry({ name: 'Tools', url: '{{base}}/mcp' }),
    ],
  }
  const workspace: Workspace = { version: 3, collections: [collection], environments: [env], globals: [], activeEnvironmentId: env.id }
  return { collection, workspace }
}

describe('writeHar', () => {
  const { collection, workspace } = exportFixture('http://api.test:8080')
  let text = ''
  // The parsed document, untyped as JSON.parse gives it.
  let document: ReturnType<typeof JSON.parse>
  const leftOut: LeftOut[] = []
  beforeAll(async () => {
    text = await writeHar(collection, workspace, defaultSettings(), '9.8.7', leftOut)
    document = JSON.parse(text)
  })

  it('names what it leaves out, and why', () => {
    expect(leftOut).toEqual([
      { path: 'Tools', reason: 'MCP servers' },
      { path: 'Broken', reason: 'GraphQL variables are not valid JSON' },
    ])
    expect(leftOutWarning('HAR', leftOut)).toBe('Not kept by the HAR export (MCP servers): Tools; (GraphQL variables are not valid JSON): Broken')
    expect(leftOutWarning('HAR', [])).toBeNull()
  })

  it('writes a HAR 1.2 document with its keys in order, leaving out what cannot be prepared', () => {
    expect(text.split('\n').slice(0, 3)).toEqual(['{', '  "log": {', '    "version": "1.2",'])
    expect(Object.keys(document.log)).toEqual(['version', 'creator', 'comment', 'entries'])
    expect(document.log.creator).toEqual({ name: 'Zembra', version: '9.8.7' })
    expect(document.log.comment).toBe('My API')
    const entries = document.log.entries
    expect(entries.map((e: { request: { comment: string } }) => e.request.comment)).toEqual(['List', 'Forms / Send form', 'Forms / Upload', 'Create', 'Raw file'])
    const [first] = entries
    expect(Object.keys(first)).toEqual(['startedDateTime', 'time', 'request', 'response', 'cache', 'timings'])
    expect(first.startedDateTime).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/)
    expect(first).toMatchObject({ time: 0, cache: {}, timings: { send: 0, wait: 0, receive: 0 } })
    expect(Object.keys(first.request)).toEqual(['method', 'url', 'httpVersion', 'headers', 'queryString', 'cookies', 'headersSize', 'bodySize', 'comment'])
    expect(Object.keys(entries[1].request)).toContain('postData')
    expect(first.response).toEqual({
      status: 0, statusText: '', httpVersion: 'HTTP/1.1', headers: [], cookies: [], content: { size: 0, mimeType: '' }, redirectURL: '', headersSize: -1, bodySize: -1,
    })
  })

  it('writes each request resolved as it would be sent', () => {
    const [list, form, upload, create, file] = document.log.entries.map((e: { request: unknown }) => e.request)
    expect(list).toMatchObject({ method: 'GET', url: 'http://api.test:8080/items?q=a%20b&tag=x+y', httpVersion: 'HTTP/1.1', cookies: [], headersSize: -1, bodySize: -1 })
    expect(list.queryString).toEqual([{ name: 'q', value: 'a b' }, { name: 'tag', value: 'x y' }])
    expect(list.headers).toEqual([{ name: 'X-Token', value: 's3cret-tok' }, { name: 'User-Agent', value: 'Zembra/9.8.7' }])
    expect(form.postData).toEqual({
      mimeType: 'application/x-www-form-urlencoded',
      params: [{ name: 'a b', value: 'c&d' }, { name: 'e', value: 'é' }],
      text: 'a%20b=c%26d&e=%C3%A9',
    })
    expect(upload.postData).toEqual({ mimeType: 'multipart/form-data', params: [{ name: 'f', fileName: '/tmp/a.png', contentType: 'image/png' }, { name: 't', value: 'v' }] })
    expect(create).toMatchObject({ method: 'POST', postData: { mimeType: 'application/json', text: '{"name":"it\'s"}' } })
    expect(Object.keys(create.postData)).toEqual(['mimeType', 'text'])
    // A URL without a scheme is written as the http URL it is sent to.
    expect(file).toMatchObject({ url: 'http://h.test/file', queryString: [], postData: { mimeType: 'application/octet-stream', text: '', comment: 'File: /tmp/data.bin' } })
  })

  it('writes a URL that does not parse as it is', async () => {
    const c = { ...newCollection('Odd'), items: [newRequest({ url: 'http://[::1/x?a=1' })] }
    const ws: Workspace = { version: 3, collections: [c], environments: [], globals: [], activeEnvironmentId: null }
    const entry = JSON.parse(await writeHar(c, ws, defaultSettings(), '1')).log.entries[0]
    expect(entry.request).toMatchObject({ url: 'http://[::1/x?a=1', queryString: [] })
  })

  it('reads back through readHar as the same requests', () => {
    const [back] = readHar(document).collections
    expect(back.name).toBe('My API')
    const rs = back.items as Request[]
    expect(rs.map((r) => [r.name, r.method, r.url, r.body.mode])).toEqual([
      ['List', 'GET', 'http://api.test:8080/items?q=a%20b&tag=x+y', 'none'],
      ['Forms / Send form', 'POST', 'http://api.test:8080/form', 'form'],
      ['Forms / Upload', 'POST', 'http://api.test:8080/up', 'multipart'],
      ['Create', 'POST', 'http://api.test:8080/items', 'json'],
      ['Raw file', 'PUT', 'http://h.test/file', 'text'],
    ])
    expect(headerPairs(rs[0])).toEqual([['X-Token', 's3cret-tok'], ['User-Agent', 'Zembra/9.8.7']])
    expect(rs[0].params.map((p) => [p.key, p.value])).toEqual([['q', 'a b'], ['tag', 'x y']])
    expect(formPairs(rs[1])).toEqual([['a b', 'c&d'], ['e', 'é']])
    expect(partsOf(rs[2])).toEqual([['f', '/tmp/a.png', 'file'], ['t', 'v', 'text']])
    expect(rs[3].body.raw).toBe('{"name":"it\'s"}')
  })
})

describe('writeCurlScript', () => {
  const ctx = recordingServer('ok', 'zembra-curl-script-')
  const runBash = (file: string) => runProgram('/bin/bash', [file])

  it('writes a header, then one command per request, and a Skipped line for one that cannot be prepared', async () => {
    const { collection, workspace } = exportFixture('http://api.test')
    const settings = { ...defaultSettings(), followRedirects: false, timeoutMs: 1500, verifyTls: false }
    const leftOut: LeftOut[] = []
    const lines = (await writeCurlScript(collection, workspace, settings, '9.8.7', leftOut)).split('\n')
    expect(leftOut.map((l) => l.path)).toEqual(['Tools', 'Broken'])
    expect(lines.slice(0, 6)).toEqual([
      '#!/usr/bin/env bash',
      '# My API',
      expect.stringMatching(/^# Exported from Zembra 9\.8\.7 on \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\.$/),
      '# Variables are resolved with the active environment.',
      'set -u',
      '',
    ])
    expect(lines.filter((l) => l.startsWith('# ---'))).toEqual(['# --- List', '# --- Forms / Send form', '# --- Forms / Upload', '# --- Create', '# --- Raw file'])
    const skipped = lines.indexOf('# Skipped: GraphQL variables are not valid JSON')
    expect(skipped).toBeGreaterThan(lines.indexOf('# --- Create'))
    expect(lines[skipped + 1]).toBe('')
    expect(lines[skipped + 2]).toBe('# --- Raw file')
    expect(lines.slice(6, 10)).toEqual(['# --- List', 'curl --request GET \\', `  --url 'http://api.test/items?q=a%20b&tag=x+y' \\`, '  --globoff \\'])
    // The settings' options: no --location, insecure, a 1.5 s time-out.
    expect(lines.slice(10, 12)).toEqual(['  --insecure \\', '  --max-time 1.5 \\'])
    expect(lines.at(-1)).toBe('')
    expect(lines.at(-2)).not.toBe('')
  })

  it('runs with bash and curl, sending what each request resolves to', async () => {
    const { collection, workspace } = exportFixture(ctx.base)
    collection.items = collection.items.filter((i) => i.kind !== 'folder' && i.name !== 'Raw file')
    const form = newRequest({ name: 'Form', method: 'PUT', url: '{{base}}/form', body: body({ mode: 'form', form: [newRow('a b', "it's & more")] }) })
    collection.items.push(form)
    const file = join(ctx.dir, 'export.sh')
    writeFileSync(file, await writeCurlScript(collection, workspace, defaultSettings(), '9.8.7'))
    await runBash(file)
    expect(ctx.seen.map((s) => [s.method, s.url])).toEqual([
      ['GET', '/items?q=a%20b&tag=x+y'],
      ['POST', '/items'],
      ['PUT', '/form'],
    ])
    expect(ctx.seen[0].headers).toMatchObject({ 'x-token': 's3cret-tok', 'user-agent': 'Zembra/9.8.7' })
    expect(ctx.seen[1]).toMatchObject({ body: '{"name":"it\'s"}', headers: { 'content-type': 'application/json' } })
    expect(ctx.seen[2].headers['content-type']).toBe('application/x-www-form-urlencoded')
    expect([...new URLSearchParams(ctx.seen[2].body)]).toEqual([['a b', "it's & more"]])
  })
})

// A HAR recorded by a real browser, which nothing here wrote.
const chromium = process.env.ZEMBRA_CHROMIUM ?? '/usr/bin/chromium'
describe('readHar on a browser recording', () => {
  it.skipIf(!existsSync(chromium) && !process.env.CI)(
    'reads the JSON and form POSTs a page sent',
    async () => {
      const { chromium: launcher } = await import('playwright-core')
      const server = http.createServer((req, res) => {
        req.resume()
        req.on('end', () => {
          if (req.url === '/') {
            res.setHeader('Content-Type', 'text/html')
            res.end('<!doctype html><title>t</title><link rel="icon" href="data:,">')
          } else {
            res.setHeader('Content-Type', 'application/json')
            res.end('{"ok":true}')
          }
        })
      })
      await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
      const base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
      const dir = mkdtempSync(join(tmpdir(), 'zembra-har-'))
      const path = join(dir, 'recorded.har')
      const browser = await launcher.launch({ executablePath: chromium, args: ['--no-sandbox', '--disable-gpu'] })
      try {
        const context = await browser.newContext({ recordHar: { path, content: 'embed' } })
        const page = await context.newPage()
        await page.goto(`${base}/`)
        await page.evaluate(async () => {
          await fetch('/api/json?v=1', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Custom': 'yes' }, body: JSON.stringify({ a: 1, b: ['x'] }) })
          const fields = new URLSearchParams({ name: 'a b', note: 'é&=' })
          await fetch('/api/form', { method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: fields.toString() })
          // fetch's own type for a URLSearchParams body carries a charset; the recording then
          // lists no params, and the body is read as the encoded text it is.
          await fetch('/api/form-text', { method: 'POST', body: fields })
        })
        await context.close()
        const [collection] = readHar(JSON.parse(readFileSync(path, 'utf8'))).collections
        const requests = collection.items as Request[]
        const jsonPost = requests.find((r) => r.url === `${base}/api/json?v=1`)
        const formPost = requests.find((r) => r.url === `${base}/api/form`)
        const formText = requests.find((r) => r.url === `${base}/api/form-text`)
        expect(jsonPost).toMatchObject({ name: 'POST /api/json', method: 'POST', body: { mode: 'json' } })
        expect(JSON.parse(jsonPost!.body.raw)).toEqual({ a: 1, b: ['x'] })
        expect(jsonPost!.params.map((p) => [p.key, p.value])).toEqual([['v', '1']])
        expect(jsonPost!.headers.find((h) => h.key.toLowerCase() === 'x-custom')?.value).toBe('yes')
        expect(formPost).toMatchObject({ method: 'POST', body: { mode: 'form' } })
        expect(formPairs(formPost!)).toEqual([['name', 'a b'], ['note', 'é&=']])
        expect(formText).toMatchObject({ method: 'POST', body: { mode: 'text', raw: 'name=a+b&note=%C3%A9%26%3D' } })
        expect(formText!.headers.find((h) => h.key.toLowerCase() === 'content-type')?.value).toBe('application/x-www-form-urlencoded;charset=UTF-8')
        for (const r of requests)
          for (const h of r.headers) expect(h.key.toLowerCase()).not.toMatch(/^(host|content-length|connection|:.*)$/)
      } finally {
        await browser.close()
        server.close()
        rmSync(dir, { recursive: true, force: true })
      }
    },
    60000,
  )
})

// A HAR that Chrome saved (HTTP/2, with pseudo-headers), kept as it was published.
describe('readHar on a HAR saved by Chrome', () => {
  const ctx = recordingServer('ok', 'zembra-har-chrome-')
  const har = JSON.parse(readFileSync(join(__dirname, '../../tests/fixtures/interchange/chrome-postdata.har'), 'utf8')) as Record<string, unknown>

  it('keeps what the browser sent, without the pseudo-headers and the length, and sends it again', async () => {
    const [collection] = readHar(har).collections
    const request = collection.items[0] as Request
    expect(request).toMatchObject({ name: 'POST /events', method: 'POST', url: 'https://bi.pst.tech/events' })
    expect(request.headers.map((h) => h.key)).not.toContain(':authority')
    expect(request.headers.map((h) => h.key)).not.toContain('content-length')
    expect(request.body.mode).toBe('text')
    const text = request.body.raw

    // Sent to the recorder by the generated cURL command: the same body and browser headers.
    const workspace: Workspace = { version: 3, collections: [], environments: [], globals: [], activeEnvironmentId: null }
    const prepared = await prepareRequest({ ...request, url: `${ctx.base}/events` }, workspace, defaultSettings(), null, null, '1.0.0')
    if (!prepared.ok) throw new Error(prepared.error)
    await runProgram('/bin/sh', ['-c', generateCode('curl', prepared.request)])
    const sent = ctx.seen[ctx.seen.length - 1]
    expect(sent.body).toBe(text)
    expect(sent.headers).toMatchObject({
      'content-type': 'text/plain;charset=UTF-8',
      'sec-ch-ua': '"Not.A/Brand";v="8", "Chromium";v="114", "Google Chrome";v="114"',
      origin: 'https://www.postman.com',
      'user-agent': expect.stringContaining('Chrome/114'),
    })
  })
})

// Public HAR files: every entry, imported and prepared as the engine sends it, asks for what the
// HAR recorded. Remaining, listed differences (not compared): the headers the engine adds
// (Content-Type for a body, User-Agent when the entry has none), the Content-Type a browser gave
// a multipart body (its boundary is ours), the content types of multipart parts, and a file
// part's content (the HAR names the file only).
describe('public HAR files: each entry is sent as recorded', () => {
  const ignored = (name: string) => name.startsWith(':') || ['host', 'content-length', 'connection'].includes(name.toLowerCase())
  const workspace: Workspace = { version: 3, collections: [], environments: [], globals: [], activeEnvironmentId: null }

  it.each(['chrome-postdata.har', 'apidash.har', 'firefox47-get-empty-post-data.har'])('%s', async (name) => {
    const har = JSON.parse(readFileSync(join(__dirname, '../../tests/fixtures/interchange', name), 'utf8')) as {
      log: { entries: Array<{ request: { method: string; url: string; headers: Array<{ name: string; value: string }>; postData?: { mimeType: string; text?: string; params?: Array<{ name: string; value?: string; fileName?: string }> } } }> }
    }
    const requests = readHar(har).collections[0].items as Request[]
    expect(requests).toHaveLength(har.log.entries.length)
    for (const [i, { request: entry }] of har.log.entries.entries()) {
      const prepared = await prepareRequest(requests[i], workspace, defaultSettings(), null, null, '1.0.0')
      if (!prepared.ok) throw new Error(`${name} #${i}: ${prepared.error}`)
      const sent = prepared.request
      expect(sent.method, `${name} #${i}`).toBe(entry.method)
      expect(new URL(sent.url).href, `${name} #${i}`).toBe(new URL(entry.url).href)
      const multipart = entry.postData?.mimeType.startsWith('multipart/')
      const recorded = entry.headers.filter((h) => !ignored(h.name) && !(multipart && h.name.toLowerCase() === 'content-type'))
      for (const h of recorded) expect(sent.headers, `${name} #${i} ${h.name}`).toContainEqual([h.name, h.value])
      const body = sent.body
      // Firefox wrote an empty postData (no type, no text) for a GET: that is no body either.
      const empty = entry.postData && entry.postData.mimeType === '' && !entry.postData.text && !entry.postData.params?.length
      if (!entry.postData || empty) {
        expect(body.type, `${name} #${i}`).toBe('none')
        expect(sent.headers.filter(([n]) => n.toLowerCase() === 'content-type'), `${name} #${i}`).toEqual([])
      } else if (multipart) {
        expect(body.type).toBe('multipart')
        if (body.type === 'multipart')
          expect(body.parts.map((p) => [p.name, p.isFile ? null : p.value])).toEqual(entry.postData.params!.map((p) => [p.name, p.fileName !== undefined ? null : p.value]))
      } else {
        expect(body.type === 'text' ? body.content : null, `${name} #${i}`).toBe(entry.postData.text)
        expect(sent.headers.find(([n]) => n.toLowerCase() === 'content-type')?.[1].toLowerCase().replace(/\s/g, '')).toBe(entry.postData.mimeType.toLowerCase().replace(/\s/g, ''))
      }
    }
  })
})
