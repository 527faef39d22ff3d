import { writeFileSync } from 'node:fs'
import net from 'node:net'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import type { RequestBody } from '../api/wire'
import type { PreparedRequest } from '../send/prepare'
import { recordingServer, runProgram } from '../testing/loopback'
import { codegenTargetLabels, codegenTargets, generateCode } from './codegen'
import { quoteC, quoteCmd, quoteDart, quotePhp, quotePs, quotePython, quoteSh } from './codegen/quoting'

function prepared(fields: { method?: string; url?: string; headers?: Array<[string, string]>; body?: RequestBody; bodyText?: string | null }): PreparedRequest {
  return { method: 'GET', url: 'https://api.test/items?x=1', headers: [], body: { type: 'none' }, bodyText: null, bodyMode: 'none', vars: new Map(), ...fields }
}
const json = prepared({
  method: 'POST',
  headers: [['Content-Type', 'application/json']],
  body: { type: 'text', content: `{"name":"it's"}` },
})
const form = prepared({
  method: 'POST',
  headers: [['Content-Type', 'application/x-www-form-urlencoded']],
  body: { type: 'form', fields: [['a b', 'c&d'], ['e', 'é']] },
  bodyText: 'a%20b=c%26d&e=%C3%A9',
})
const multipart = prepared({
  method: 'POST',
  headers: [['Content-Type', 'multipart/form-data'], ['X-A', '1']],
  body: { type: 'multipart', parts: [{ name: 'note', value: 'hi', isFile: false, contentType: null }, { name: 'up', value: '/tmp/dir/a.png', isFile: true, contentType: 'image/png' }] },
})

describe('the quoting rules', () => {
  it.each([
    [quoteC, 'a\\"b\n\r\t$', '"a\\\\\\"b\\n\\r\\t$"'],
    [quoteSh, "it's", `'it'\\''s'`],
    [quotePs, "it's", "'it''s'"],
    [quotePhp, "a\\'b", "'a\\\\\\'b'"],
    [quoteDart, 'cost $5', '"cost \\$5"'],
    [quotePython, 'a\\b\nc', '"""a\\\\b\nc"""'],
    [quotePython, 'ends "\n"', '"ends \\"\\n\\""'],
    [quoteCmd, 'say \\"hi\\" \\', '"say \\\\\\"hi\\\\\\" \\\\"'],
  ])('%o', (quote, text, quoted) => {
    expect(quote(text)).toBe(quoted)
  })
})

describe('generateCode', () => {
  it('writes cURL in four lines for a JSON POST, and follows the flag and continuation options', () => {
    expect(generateCode('curl', json)).toBe(
      [`curl --request POST \\`, `  --url 'https://api.test/items?x=1' \\`, `  --globoff \\`, `  --header 'Content-Type: application/json' \\`, `  --data-raw '{"name":"it'\\''s"}'`].join('\n'),
    )
    expect(generateCode('curl', form, { longFlags: false, includeOptions: true, insecure: true, timeoutMs: 1500 })).toBe(
      [`curl -X POST \\`, `  'https://api.test/items?x=1' \\`, `  --globoff \\`, `  -L \\`, `  -k \\`, `  -m 1.5 \\`, `  -H 'Content-Type: application/x-www-form-urlencoded' \\`, `  --data-urlencode 'a%20b=c&d' \\`, `  --data-urlencode 'e=é'`].join('\n'),
    )
    expect(generateCode('curl', prepared({ url: 'h/"x"?%41' }), { continuation: '^' })).toBe(`curl --request GET ^\n  --url ^"http://h/^%22x^%22?^%41^" ^\n  --globoff`)
    expect(generateCode('curl', prepared({ url: "h/'" }), { continuation: '`' })).toBe("curl.exe --request GET `\n  --url 'http://h/''' `\n  --globoff")
    // With parts the request's Content-Type is left to the tool.
    expect(generateCode('curl', multipart)).toBe(
      [`curl --request POST \\`, `  --url 'https://api.test/items?x=1' \\`, `  --globoff \\`, `  --header 'X-A: 1' \\`, `  --form-string 'note=hi' \\`, `  --form 'up=@"/tmp/dir/a.png";type=image/png'`].join('\n'),
    )
    expect(generateCode('no-such-target', prepared({}))).toBe(generateCode('curl', prepared({})))
  })

  it('writes the other shells and PowerShell', () => {
    expect(generateCode('httpie', json, { includeOptions: true, timeoutMs: 30000 })).toBe(
      `http --ignore-stdin --follow --timeout=30 --raw '{"name":"it'\\''s"}' POST 'https://api.test/items?x=1' \\\n  'Content-Type:application/json'`,
    )
    expect(generateCode('httpie', form)).toBe(
      `http --ignore-stdin --form POST 'https://api.test/items?x=1' \\\n  'Content-Type:application/x-www-form-urlencoded' \\\n  'a b=c&d' \\\n  'e=é'`,
    )
    expect(generateCode('wget', multipart).split('\n')[0]).toBe("# wget can't send multipart forms; this command sends no body. Use cURL or HTTPie.")
    expect(generateCode('wget', prepared({ body: { type: 'file', path: '/d/b.bin' } }), { includeOptions: true, followRedirects: false })).toBe(
      ['wget --no-verbose \\', '  --method GET \\', '  --max-redirect=0 \\', "  --body-file '/d/b.bin' \\", '  --output-document \\', '  - \\', "  'https://api.test/items?x=1'"].join('\n'),
    )
    expect(generateCode('powershell', json, { includeOptions: true, timeoutMs: 1500 })).toBe(
      [
        '$headers = New-Object "System.Collections.Generic.Dictionary[[String],[String]]"',
        '',
        `$body = '{"name":"it''s"}'`,
        '',
        "$response = Invoke-RestMethod -Uri 'https://api.test/items?x=1' -Method POST -Headers $headers -ContentType 'application/json' -Body $body -TimeoutSec 2",
        '$response | ConvertTo-Json -Depth 10',
      ].join('\n'),
    )
    expect(generateCode('powershell-webrequest', multipart).split('\n')).toEqual([
      '$headers = New-Object "System.Collections.Generic.Dictionary[[String],[String]]"',
      "$headers.Add('X-A', '1')",
      '',
      '$form = @{',
      "  'note' = 'hi'",
      "  'up' = Get-Item -Path '/tmp/dir/a.png'",
      '}',
      '',
      "$response = Invoke-WebRequest -Uri 'https://api.test/items?x=1' -Method POST -Headers $headers -Form $form",
      '$response.Content',
    ])
  })

  it('writes the raw request, with a fixed boundary for parts and the byte length of a text', () => {
    expect(generateCode('http', prepared({ method: 'PUT', url: 'api.test:8080/a b?q=1', headers: [['X', 'y']], body: { type: 'text', content: 'é' } }))).toBe(
      ['PUT /a%20b?q=1 HTTP/1.1', 'Host: api.test:8080', 'X: y', 'Content-Length: 2', '', 'é'].join('\n'),
    )
    expect(generateCode('http', multipart)).toBe(
      [
        'POST /items?x=1 HTTP/1.1',
        'Host: api.test',
        'X-A: 1',
        'Content-Type: multipart/form-data; boundary=----ZembraBoundary7MA4YWxkTrZu0gW',
        '',
        '------ZembraBoundary7MA4YWxkTrZu0gW',
        'Content-Disposition: form-data; name="note"',
        '',
        'hi',
        '------ZembraBoundary7MA4YWxkTrZu0gW',
        'Content-Disposition: form-data; name="up"; filename="a.png"',
        'Content-Type: image/png',
        '',
        '(contents of /tmp/dir/a.png)',
        '------ZembraBoundary7MA4YWxkTrZu0gW--',
      ].join('\n'),
    )
    expect(() => generateCode('http', prepared({ url: 'http://[::1' }))).toThrow()
  })

  it('lists its 35 targets with their labels', () => {
    expect(codegenTargets).toHaveLength(35)
    expect(codegenTargetLabels[0]).toEqual({ id: 'curl', label: 'Shell — cURL', cm: 'shell' })
    expect(codegenTargetLabels[34]).toEqual({ id: 'http', label: 'HTTP — Raw request', cm: 'text' })
  })
})

// The generated shell commands and raw request, run by the real tools against a loopback server.
describe('the generated commands, run', () => {
  const ctx = recordingServer('ok', 'zembra-codegen-')
  const run = (command: string) => runProgram('/bin/sh', ['-c', command])
  const last = () => ctx.seen[ctx.seen.length - 1]

  it.each(['curl', 'wget', 'httpie'])('%s sends what was prepared', async (target) => {
    const request = prepared({
      method: 'POST',
      url: `${ctx.base}/items?x=1&y=a%20b`,
      headers: [['Content-Type', 'application/json'], ['X-Quote', `it's "quoted"`]],
      body: { type: 'text', content: `{"name":"it's","path":"C:\\\\x"}` },
    })
    await run(generateCode(target, request))
    expect(last()).toMatchObject({ method: 'POST', url: '/items?x=1&y=a%20b', body: `{"name":"it's","path":"C:\\\\x"}` })
    expect(last().headers).toMatchObject({ 'content-type': 'application/json', 'x-quote': `it's "quoted"` })
  })

  it('HTTPie sends a form with the prepared Content-Type, without a charset of its own', async () => {
    await run(generateCode('httpie', { ...form, url: `${ctx.base}/f` }))
    expect(last().headers['content-type']).toBe('application/x-www-form-urlencoded')
    expect(last().body).toBe('a+b=c%26d&e=%C3%A9')
  })

  it('cURL sends forms, parts and files', async () => {
    writeFileSync(join(ctx.dir, 'a.txt'), 'file body')
    await run(generateCode('curl', { ...form, url: `${ctx.base}/f` }, { longFlags: false }))
    expect(last().body).toBe('a%20b=c%26d&e=%C3%A9')
    await run(generateCode('curl', { ...multipart, url: `${ctx.base}/m`, body: { type: 'multipart', parts: [{ name: 'note', value: 'hi', isFile: false, contentType: null }, { name: 'up', value: join(ctx.dir, 'a.txt'), isFile: true, contentType: 'text/x-test' }] } }))
    expect(last().headers['content-type']).toMatch(/^multipart\/form-data; boundary=/)
    expect(last().body).toContain('name="up"; filename="a.txt"\r\nContent-Type: text/x-test\r\n\r\nfile body')
    await run(generateCode('curl', prepared({ method: 'PUT', url: `${ctx.base}/b`, body: { type: 'file', path: join(ctx.dir, 'a.txt') } })))
    expect(last()).toMatchObject({ method: 'PUT', body: 'file body' })
  })

  it('the raw request is understood by an HTTP server', async () => {
    const text = generateCode('http', prepared({ method: 'PATCH', url: `${ctx.base}/r?q=1`, headers: [['X', 'y']], body: { type: 'text', content: 'é!' } }))
    const socket = net.connect(Number(new URL(ctx.base).port), '127.0.0.1')
    await new Promise<void>((ok) => socket.on('connect', ok))
    socket.end(`${text.split('\n').join('\r\n').replace('\r\n\r\n', '\r\nConnection: close\r\n\r\n')}`)
    await new Promise<void>((ok) => socket.on('close', () => ok()).resume())
    expect(last()).toMatchObject({ method: 'PATCH', url: '/r?q=1', body: 'é!' })
  })
})
