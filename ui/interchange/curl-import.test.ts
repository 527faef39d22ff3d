// cURL import against real curl: each documented command runs in curl against a loopback
// recorder, and the same command is imported and prepared for a send as the engine would send it;
// method, path and query, headers and body must agree. Commands come from
// tests/fixtures/interchange/curl-commands.txt (sources in the README there).
//
// Remaining, listed differences (not compared):
// - User-Agent and Accept: curl sends its own unless told otherwise, we send ours;
// - multipart: boundaries and the Content-Type curl guesses for a file part are curl's own;
// - the byte form of a URL: curl sends it as written, we send it in its WHATWG form
//   (compared after percent-decoding);
// - JSON data is sent re-indented;
// - data that is JSON without a Content-Type: curl labels it a form, the import sends it as JSON.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Workspace } from '../model/records'
import { defaultSettings } from '../model/settings'
import { prepareRequest, type PreparedRequest } from '../send/prepare'
import { recordingServer, runProgram } from '../testing/loopback'
import { generateCode } from './codegen'
import { parseCurl, splitShellWords, warningsOfCurlImport } from './har-curl'

const fixture = join(__dirname, '../../tests/fixtures/interchange/curl-commands.txt')
const commands = readFileSync(fixture, 'utf8')
  .split('\n')
  .filter((line) => line.startsWith('curl '))

const workspace: Workspace = { version: 3, collections: [], environments: [], globals: [], activeEnvironmentId: null }
const prepare = async (command: string): Promise<PreparedRequest> => {
  const prepared = await prepareRequest(parseCurl(command), workspace, defaultSettings(), null, null, '1.0.0')
  if (!prepared.ok) throw new Error(prepared.error)
  return prepared.request
}

// Headers the two senders choose for themselves.
const ownHeaders = new Set(['host', 'user-agent', 'accept', 'content-length', 'expect', 'connection', 'accept-encoding'])

/** The parts of a multipart body: name, file name and text (files by their content). */
function multipartParts(body: string, contentType: string) {
  const boundary = /boundary=(.+)$/.exec(contentType)?.[1] ?? ''
  return body
    .split(`--${boundary}`)
    .slice(1, -1)
    .map((raw) => {
      const [head, ...rest] = raw.split('\r\n\r\n')
      return {
        name: /name="([^"]*)"/.exec(head)?.[1],
        filename: /filename="([^"]*)"/.exec(head)?.[1] ?? null,
        type: /Content-Type: (.+)/i.exec(head)?.[1].trim() ?? null,
        text: rest.join('\r\n\r\n').replace(/\r\n$/, ''),
      }
    })
}

describe('cURL import: real curl and our send of the imported command agree', () => {
  const ctx = recordingServer('ok', 'zembra-curl-import-')
  let dir = ''
  beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), 'zembra-curl-files-'))
    // The files the documented commands name.
    writeFileSync(join(dir, 'filename'), 'binary\r\nbody\n')
    writeFileSync(join(dir, 'portrait.jpg'), 'jpeg bytes')
    writeFileSync(join(dir, 'index.html'), '<p>hi</p>')
    writeFileSync(join(dir, 'localfile'), 'local')
    writeFileSync(join(dir, 'prepared'), '{"from":"file"}')
    writeFileSync(join(dir, 'file'), 'uploaded')
    writeFileSync(join(dir, 'loadthis'), 'loaded')
    writeFileSync(join(dir, 'cooltext.txt'), 'cool text')
    writeFileSync(join(dir, 'dog.gif'), 'GIF89a dog')
    writeFileSync(join(dir, 'cat.gif'), 'GIF89a cat')
  })
  afterAll(() => rmSync(dir, { recursive: true, force: true }))

  const local = (command: string) =>
    command.replaceAll('https://api.github.com', ctx.base).replace(/(https?:\/\/)?([a-z0-9-]+\.)*example\.(com|org|net)/g, ctx.base)

  it.each(commands)('%s', async (documented) => {
    const command = local(documented)
    const before = ctx.seen.length
    await runProgram('/bin/bash', ['-c', command.replace(/^curl /, 'curl -s -o /dev/null --max-time 10 ')], { cwd: dir })
    expect(ctx.seen.length, 'curl sent one request').toBe(before + 1)
    const sent = ctx.seen[before]
    const ours = await prepare(command)

    expect(ours.method).toBe(sent.method)
    const url = new URL(ours.url)
    expect(decodeURIComponent(url.pathname + url.search)).toBe(decodeURIComponent(sent.url))

    const contentType = sent.headers['content-type'] ?? ''
    const theirHeaders = Object.entries(sent.headers).filter(([name]) => !ownHeaders.has(name) && !(name === 'content-type' && contentType.startsWith('multipart/')))
    const ourHeaders = ours.headers.map(([name, value]) => [name.toLowerCase(), value]).filter(([name]) => !ownHeaders.has(name) && !(name === 'content-type' && ours.body.type === 'multipart'))
    // Listed difference: data that is JSON, sent by curl with its form label, is sent as JSON.
    const ourType = ours.headers.find(([name]) => name.toLowerCase() === 'content-type')?.[1] ?? ''
    const sniffedJson = ourType === 'application/json' && contentType === 'application/x-www-form-urlencoded' && !/content-type|--json/i.test(documented)
    if (sniffedJson) expect(Object.fromEntries(ourHeaders)['content-type']).toBe('application/json')
    else expect(Object.fromEntries(ourHeaders)).toEqual(Object.fromEntries(theirHeaders))

    const body = ours.body
    switch (body.type) {
      case 'none':
        expect(sent.body).toBe('')
        break
      case 'text':
        expect(body.content.replace(/\s/g, '')).toBe(sent.body.replace(/\s/g, ''))
        // JSON is sent re-indented (listed); anything else byte for byte.
        if (!/json/.test(ourType)) expect(body.content).toBe(sent.body)
        break
      case 'form':
        expect(body.fields).toEqual([...new URLSearchParams(sent.body)])
        break
      case 'file':
        expect(readFileSync(join(dir, body.path), 'utf8')).toBe(sent.body)
        break
      case 'multipart': {
        const theirs = multipartParts(sent.body, contentType)
        expect(body.parts.map((p) => p.name)).toEqual(theirs.map((p) => p.name))
        for (const [i, part] of body.parts.entries()) {
          if (part.isFile) expect(readFileSync(join(dir, part.value), 'utf8')).toBe(theirs[i].text)
          else expect(part.value).toBe(theirs[i].text)
          if (part.contentType) expect(part.contentType).toBe(theirs[i].type)
        }
        break
      }
    }
  }, 30000)
})

describe('cURL import: what the request cannot hold is named', () => {
  const recordingServerOnce = recordingServer('ok', 'zembra-curl-warn-')
  let fileDir = ''
  beforeAll(() => {
    fileDir = mkdtempSync(join(tmpdir(), 'zembra-curl-note-'))
    writeFileSync(join(fileDir, 'note.txt'), 'a b\n')
  })
  afterAll(() => rmSync(fileDir, { recursive: true, force: true }))

  it.each([
    [`curl --data-urlencode 'name@/etc/hostname' https://h.test/`, "--data-urlencode name@/etc/hostname: the file's content is not imported; the field name is left empty"],
    [`curl --data-urlencode '@/etc/hostname' https://h.test/`, "--data-urlencode @/etc/hostname: the file's content is not imported"],
    // From curl's option pages (header.md, request-target.md).
    [`curl -H @headers.txt https://h.test/`, '-H @headers.txt: curl reads headers from this file, which is not imported'],
    [`curl --request-target "*" -X OPTIONS https://h.test/`, "--request-target *: curl sends this as the request target; the request is sent to the URL's own path"],
    [`curl --request-target /a/../b https://h.test/`, "--request-target /a/../b: curl sends this as the request target; the request is sent to the URL's own path"],
    [`curl -d x=1 -r 0-99 https://h.test/`, '--range 0-99: curl sends a Content-Range header with the body, which is not imported'],
    [`curl -u a:b --digest -z "1 Jan 2024" -C 10 --digest -K cfg https://h.test/`, 'Not imported, though curl acts on them: --digest, -z, -C, -K'],
    [`curl -sSLv -: https://h.test/a https://h.test/b`, 'Not imported, though curl acts on them: -:'],
    [`curl -F 'note=</etc/hostname' https://h.test/`, "-F note=</etc/hostname: curl sends the file's content as a text part; it is imported as a file part"],
    [`curl -d @- https://h.test/`, '-d @-: curl reads the data from its standard input, which is not imported'],
    [`curl -d @a.txt https://h.test/`, "-d @a.txt: curl strips the file's line breaks; the file is sent as it is"],
    [`curl --unix-socket /run/docker.sock http://localhost/v1/info`, '--unix-socket /run/docker.sock: the request is sent over TCP'],
    [`curl -H 'Accept:' https://h.test/`, '-H "Accept:" removes a header curl would send; the request sends its own'],
    [`curl -H 'Host:' https://h.test/`, '-H "Host:" removes a header curl would send; the request sends its own'],
    // From curl's manual page: the part goes out named "nameinpost", not "localfile".
    [`curl -F "file=@localfile;filename=nameinpost" https://h.test/`, 'Not imported, though curl acts on them: -F file=@localfile;filename=nameinpost'],
    [
      `curl -F 'a=@x.txt;type=text/plain' -F 'b=hi;headers="X-P: 1"' --digest https://h.test/`,
      'Not imported, though curl acts on them: -F b=hi;headers="X-P: 1", --digest',
    ],
    [`curl -b cookies.txt https://h.test/`, '-b cookies.txt: curl reads the cookies from this file, which is not imported'],
    // curl sends these bodies without a Content-Type; the request always sends one.
    [`curl -H 'Content-Type:' -d x https://h.test/`, '-H "Content-Type:" removes a header curl would send; the request sends its own'],
    [`curl -H 'Content-Type:' --json '{}' https://h.test/`, '-H "Content-Type:" removes a header curl would send; the request sends its own'],
    [`curl -T ./f.bin https://h.test/up`, "-T ./f.bin: curl sends the file without a Content-Type; the request sends one chosen by the file's name"],
    [`curl -T - https://h.test/up`, '-T -: curl reads the data from its standard input, which is not imported'],
  ])('%s', (command, warning) => {
    expect(warningsOfCurlImport(parseCurl(command))).toContain(warning)
  })

  it('passes over, without a word, what concerns only curl: its output, transport and client settings', () => {
    for (const command of [
      'curl -sSL --compressed -k --max-time 5 -o /dev/null -w "%{http_code}" --retry 3 -x http://127.0.0.1:3128 https://h.test/',
      'curl -#fiv --http1.1 --no-progress-meter --no-buffer -c jar.txt --cacert ca.pem --globoff https://h.test/',
    ])
      expect(warningsOfCurlImport(parseCurl(command)), command).toEqual([])
    const generated = generateCode('curl', { method: 'POST', url: 'https://h.test/x', headers: [['X-A', '1']], body: { type: 'text', content: 'x' }, bodyText: null, bodyMode: 'text', vars: new Map() }, { includeOptions: true, insecure: true, timeoutMs: 1500 })
    expect(warningsOfCurlImport(parseCurl(generated))).toEqual([])
  })

  it('takes a part\'s ";type=" and an empty header ("Name;") without a word', () => {
    const request = parseCurl(`curl -F 'web=@index.html;type=text/html' -H 'X-Custom-Header;' https://h.test/`)
    expect(warningsOfCurlImport(request)).toEqual([])
    expect(request.headers.map((h) => [h.key, h.value])).toEqual([['X-Custom-Header', '']])
  })

  it('reads short options run together as curl does', () => {
    expect(parseCurl('curl -sI https://h.test/').method).toBe('HEAD')
    expect(parseCurl('curl -sXPATCH https://h.test/').method).toBe('PATCH')
    const request = parseCurl("curl -sH 'X-A: 1' -kd a=1 https://h.test/")
    expect(request.headers.map((h) => [h.key, h.value])).toEqual([['X-A', '1']])
    expect(request.body.form.map((r) => [r.key, r.value])).toEqual([['a', '1']])
  })

  it('keeps a POST whose --data-urlencode names a file, with the field where curl puts its content', async () => {
    const ctx = recordingServerOnce
    const command = `curl --data-urlencode 'note@${join(fileDir, 'note.txt')}' -d x=1 ${ctx.base}/d`
    await runProgram('/bin/bash', ['-c', command.replace(/^curl /, 'curl -s -o /dev/null --max-time 10 ')])
    const sent = ctx.seen.at(-1)!
    const ours = await prepare(command)
    expect(ours.method).toBe(sent.method)
    expect(ours.headers).toContainEqual(['Content-Type', sent.headers['content-type']])
    expect(ours.body).toEqual({ type: 'form', fields: [['note', ''], ['x', '1']] })
    expect(sent.body).toBe('note=a+b%0A&x=1')
  }, 30000)

  it('sends an upload and data to where curl sends them, and says where curl sends no Content-Type', async () => {
    const ctx = recordingServerOnce
    const upload = join(fileDir, 'note.txt')
    for (const [command, path, warned] of [
      // A URL without a path, or ending in "/", is given the file's name.
      [`curl -T ${upload} ${ctx.base}/dir/?v=1`, '/dir/note.txt?v=1', true],
      [`curl -T ${upload} ${ctx.base}`, '/note.txt', true],
      [`curl -T ${upload} ${ctx.base}/dir/name`, '/dir/name', true],
      [`curl -T ${upload} -H 'Content-Type: text/csv' ${ctx.base}/dir/`, '/dir/note.txt', false],
      [`curl -H 'Content-Type:' -d x ${ctx.base}/data`, '/data', true],
      [`curl -H 'Content-Type:' -d '{"a":1}' ${ctx.base}/json`, '/json', true],
      [`curl --json '{"a":1}' -H 'Content-Type:' -H 'Accept:' ${ctx.base}/json`, '/json', true],
      [`curl --json '{"a":1}' -H 'Content-Type: application/vnd.api+json' ${ctx.base}/json`, '/json', false],
      // An empty Content-Type ("Name;") is the only one curl sends; --json after -d adds to the
      // data with nothing between, a -d after data with "&".
      [`curl -H 'Content-Type;' -d x ${ctx.base}/empty-type`, '/empty-type', false],
      [`curl -d a --json '' ${ctx.base}/json`, '/json', false],
      [`curl -d '{"a":' --json '1}' -d '' ${ctx.base}/json`, '/json', false],
    ] as const) {
      await runProgram('/bin/bash', ['-c', command.replace(/^curl /, 'curl -s -o /dev/null --max-time 10 ')])
      const sent = ctx.seen.at(-1)!
      const ours = await prepare(command)
      expect([ours.method, new URL(ours.url).pathname + new URL(ours.url).search], command).toEqual([sent.method, path])
      expect(sent.url, command).toBe(path)
      const theirType = sent.headers['content-type']
      const ourTypes = ours.headers.filter(([name]) => name.toLowerCase() === 'content-type').map(([, value]) => value)
      if (ours.body.type === 'text') expect(ours.body.content.replace(/\s/g, ''), command).toBe(sent.body)
      if (warned) {
        // curl sends none; the request sends one (a file body's is the engine's, by the file's name).
        expect(theirType, command).toBeUndefined()
        expect(warningsOfCurlImport(parseCurl(command)).filter((w) => w.includes('Content-Type')), command).toHaveLength(1)
      } else {
        // One field, as curl sends (the recorder would keep only the first of two).
        expect(ourTypes, command).toEqual([theirType])
        expect(warningsOfCurlImport(parseCurl(command)), command).toEqual([])
      }
    }
  }, 30000)

  it('sends an empty Content-Type where curl does, and keeps a header a later "-H \'Name:\'" leaves to curl', async () => {
    const ctx = recordingServerOnce
    // [command, the headers compared, what the request warns of (the first warning, or null)]
    for (const [command, names, warning] of [
      [`curl -H 'Content-Type;' -d a=b ${ctx.base}/form`, ['content-type'], null],
      [`curl -H 'Content-Type;' -d '{"a":1}' ${ctx.base}/json`, ['content-type'], null],
      // curl sends "Content-Type: ; boundary=…": no request can send that and a multipart body.
      [`curl -H 'Content-Type;' -F a=b ${ctx.base}/parts`, [], '-H "Content-Type;" with -F: curl sends "Content-Type: ; boundary=…", without multipart/form-data; the request sends multipart/form-data with its boundary'],
      // "-H 'Name:'" removes only a header curl makes itself, before or after it.
      [`curl -H 'X: 1' -H 'X:' ${ctx.base}/x`, ['x'], null],
      [`curl -H 'X:' -H 'X: 1' ${ctx.base}/x`, ['x'], null],
      [`curl -H 'X:' ${ctx.base}/x`, ['x'], null],
      [`curl -H 'Accept: a/b' -H 'Accept:' ${ctx.base}/accept`, ['accept'], null],
      [`curl -e https://r.test/ -b a=1 -H 'Referer:' -H 'Cookie:' ${ctx.base}/own`, ['referer', 'cookie'], null],
      [`curl -H 'User-Agent:' -A agent/1 ${ctx.base}/agent`, [], '-H "User-Agent:" removes a header curl would send; the request sends its own'],
    ] as const) {
      await runProgram('/bin/bash', ['-c', command.replace(/^curl /, 'curl -s -o /dev/null --max-time 10 ')])
      const sent = ctx.seen.at(-1)!
      const ours = await prepare(command)
      for (const name of names) {
        const values = ours.headers.filter(([n]) => n.toLowerCase() === name).map(([, v]) => v)
        expect(values, `${command}: ${name}`).toEqual(sent.headers[name] === undefined ? [] : [sent.headers[name]])
      }
      if (ours.body.type === 'text') expect(ours.body.content, command).toBe(sent.body)
      const warnings = warningsOfCurlImport(parseCurl(command))
      expect(warnings[0] ?? null, command).toBe(warning)
      if (command.includes('-F')) {
        expect(sent.headers['content-type'], command).toMatch(/^; boundary=/)
        expect(ours.body.type, command).toBe('multipart')
      }
      if (command.includes('-A agent/1')) expect(sent.headers['user-agent'], command).toBeUndefined()
    }
  }, 30000)

  it('takes the value of every option that has one, so the URL stays the URL', () => {
    for (const option of ['--oauth2-bearer T', '-T f', '--unix-socket /s', '--max-redirs 5', '--retry-delay 1', '--proxy-header X:1', '--resolve a:80:1.2.3.4', '-K cfg', '--trace-ascii -'])
      expect(parseCurl(`curl ${option} https://h.test/x`).url, option).toBe('https://h.test/x')
    expect(parseCurl('curl --oauth2-bearer tok https://h.test/').auth).toMatchObject({ type: 'bearer', token: 'tok' })
    // A cookie file's name is not sent as a cookie.
    expect(parseCurl('curl -b cookies.txt https://h.test/').headers).toEqual([])
  })

  it('reads back the binary body of its own "Copy as cURL", and -T as a PUT of the file', () => {
    const prepared: PreparedRequest = { method: 'PUT', url: 'https://h.test/up', headers: [['Content-Type', 'image/png']], body: { type: 'file', path: '/data/a b.png' }, bodyText: null, bodyMode: 'binary', vars: new Map() }
    for (const options of [{}, { longFlags: false }, { continuation: '^' }]) {
      const request = parseCurl(generateCode('curl', prepared, options))
      expect(request.method).toBe('PUT')
      expect(request.body).toMatchObject({ mode: 'binary', binaryPath: '/data/a b.png' })
    }
    expect(parseCurl('curl -T ./f.bin https://h.test/up')).toMatchObject({ method: 'PUT', body: { mode: 'binary', binaryPath: './f.bin' } })
  })

  it('reads a command copied for cmd.exe, and leaves a POSIX command holding ^" to the POSIX rules', () => {
    const chrome = 'curl ^"https://h.test/a?x=1^&y=^%^41^" ^\n  -H ^"X-Q: say \\^"hi\\^"^" ^\n  --data-raw ^"^{^\\^"a^\\^":1^}^"'
    const request = parseCurl(chrome)
    expect(request.url).toBe('https://h.test/a?x=1&y=%41')
    expect(request.headers.map((h) => [h.key, h.value])).toContainEqual(['X-Q', 'say "hi"'])
    expect(request.body.raw).toBe('{\n  "a": 1\n}')
    expect(parseCurl(`curl -d '^"x' https://h.test/`).body.raw).toBe('^"x')
  })

  it('reads ANSI-C strings as bash does', async () => {
    const words = [`$'a\\u0021b'`, `$'\\x41\\101\\xc3\\xa9'`, `$'tab\\there\\\\\\''`, `$'\\e[1m\\cA\\q'`]
    const bash = await runProgram('/bin/bash', ['-c', `printf '%s\\0' ${words.join(' ')}`])
    expect(splitShellWords(words.join(' '))).toEqual(bash.split('\0').slice(0, -1))
  })
})

describe('cURL import: "-H \'Name;\'" and "-H \'Name:\'" beside the headers curl makes itself, against real curl', () => {
  const ctx = recordingServer('ok', 'zembra-curl-edges-')
  // The headers compared, and curl's own values of those it sends unasked.
  const compared = ['accept', 'user-agent', 'referer', 'cookie', 'content-type', 'x-a']
  const curlsOwn = (name: string, value: string) => (name === 'user-agent' && /^curl\//.test(value)) || (name === 'accept' && value === '*/*')
  // The send puts a User-Agent of its own where the request has none; the engine, an Accept.
  const enginesOwn = new Set(['accept', 'user-agent'])
  const ourOwn = (name: string, value: string) => name === 'user-agent' && value === 'Zembra/1.0.0'
  const own = '(the sender\'s own)'

  /** [command options, the -H a warning names as sending otherwise, or null]. */
  const cases: Array<[string, string | null]> = [
    // An empty header ("Name;") replaces the one an option made, before it or after it.
    [`--json '{}' -H 'Accept;'`, null],
    [`-H 'Accept;' --json '{}'`, null],
    [`-A agent/1 -H 'User-Agent;'`, null],
    [`-H 'User-Agent;' -A agent/1`, null],
    [`-e http://r.test/ -H 'Referer;'`, null],
    [`-H 'Referer;' -e http://r.test/`, null],
    [`-b a=1 -H 'Cookie;'`, null],
    [`-H 'Accept;'`, null],
    [`-H 'User-Agent;'`, null],
    // So does a header with a value, before the option too; of two options the last wins.
    [`-H 'User-Agent: x/1' -A agent/1`, null],
    [`-A agent/1 -H 'User-Agent: x/1'`, null],
    [`-H 'Cookie: x=2' -b a=1`, null],
    [`-A a/1 -A b/2 -e http://r.test/ -e http://s.test/ -b a=1 -b b=2`, null],
    // Beside other -H of the name: each is sent as given, "Name:" removes none of them.
    [`-H 'X-A: 1' -H 'X-A;'`, null],
    [`-H 'X-A;' -H 'X-A:'`, null],
    [`--json '{}' -H 'Accept;' -H 'Accept:'`, null],
    [`-H 'Accept:' -H 'Accept;'`, null],
    [`-A agent/1 -H 'User-Agent;' -H 'User-Agent:'`, null],
    [`--json '{}' -H 'Accept: a/b' -H 'Accept;'`, null],
    // "Name:" removes what curl makes itself; where the request sends its own, the import says so.
    [`-e http://r.test/ -H 'Referer:'`, null],
    [`-H 'Referer:' -b a=1 -H 'Cookie:' -e http://r.test/`, null],
    [`-H 'User-Agent:'`, '-H "User-Agent:"'],
    [`-A agent/1 -H 'User-Agent:'`, '-H "User-Agent:"'],
    [`--json '{}' -H 'Accept:'`, '-H "Accept:"'],
    [`-H 'Accept:' --json '{}'`, '-H "Accept:"'],
    // "Name;more" is no header at all, but it still keeps curl from sending its own.
    [`-H 'Accept;q=1'`, '-H "Accept;q=1"'],
    [`-H 'X-A;q=1'`, null],
  ]

  it.each(cases)('curl %s', async (options, warned) => {
    const command = `curl ${options} ${ctx.base}/edge`
    const before = ctx.seen.length
    await runProgram('/bin/bash', ['-c', command.replace(/^curl /, 'curl -s -o /dev/null --max-time 10 ')])
    expect(ctx.seen.length, 'curl sent one request').toBe(before + 1)
    const raw = ctx.seen[before].rawHeaders
    const theirs: Record<string, string[]> = {}
    const ours: Record<string, string[]> = {}
    const prepared = await prepare(command)
    for (const name of compared) {
      theirs[name] = raw.flatMap((n, i) => (i % 2 === 0 && n.toLowerCase() === name ? [curlsOwn(name, raw[i + 1]) ? own : raw[i + 1]] : []))
      const values = prepared.headers.filter(([n]) => n.toLowerCase() === name).map(([, v]) => (ourOwn(name, v) ? own : v))
      ours[name] = values.length === 0 && enginesOwn.has(name) ? [own] : values
    }
    const warnings = warningsOfCurlImport(parseCurl(command)).filter((w) => w.includes('removes a header curl would send'))
    if (warned === null) {
      expect(ours).toEqual(theirs)
      expect(warnings).toEqual([])
    } else {
      expect(ours).not.toEqual(theirs)
      expect(warnings).toEqual([`${warned} removes a header curl would send; the request sends its own`])
    }
  }, 30000)
})
