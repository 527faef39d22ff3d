// Generated code must do exactly what it shows: hostile texts run through every quoting function
// and through the shell targets, read back by the real shell, runtimes and tools.
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import type { MultipartPart, RequestBody } from '../api/wire'
import { defaultSettings } from '../model/settings'
import { newCollection, newFolder, newRequest } from '../model/factories'
import type { Workspace } from '../model/records'
import type { PreparedRequest } from '../send/prepare'
import { recordingServer, runProgram } from '../testing/loopback'
import { consoleCurl, generateCode } from './codegen'
import { cmdCannotCarry, commentText, httpieItem, quoteC, quoteCmdLine, quoteJson, quotePs, quotePython, quoteRuby, quoteSh } from './codegen/quoting'
import { splitCmdWords, writeCurlScript } from './har-curl'

function prepared(fields: { method?: string; url?: string; headers?: Array<[string, string]>; body?: RequestBody; bodyText?: string | null }): PreparedRequest {
  return { method: 'GET', url: 'http://127.0.0.1:9/x', headers: [], body: { type: 'none' }, bodyText: null, bodyMode: 'none', vars: new Map(), ...fields }
}

// Texts that break naive quoting in one language or another.
const hostile = [
  `it's`,
  `"q" \\"r\\"`,
  '$(touch PWNED) `touch PWNED` ${HOME}',
  'a\nb',
  'a\r\nb\r',
  'trailing \\',
  '\\\\"',
  '%PATH% %% !PATH! ^ & | < > ( )',
  '‘left’ ‚low‛ quotes',
  'é 😀 \t tab',
  '@/etc/hostname',
  '<x',
  '#{x} $x "#@y"',
  '',
]

describe('the quoting functions, read back by the real readers', () => {
  const ctx = recordingServer('ok', 'zembra-quoting-')

  it('quoteSh: bash reads every text back and runs nothing', async () => {
    const out = await runProgram('/bin/bash', ['-c', `printf '%s\\0' ${hostile.map(quoteSh).join(' ')}`], { cwd: ctx.dir })
    expect(out.split('\0').slice(0, -1)).toEqual(hostile)
    expect(existsSync(join(ctx.dir, 'PWNED'))).toBe(false)
  })

  it('quotePython and quoteJson: Python reads every text back from a source file, carriage returns included', async () => {
    const file = join(ctx.dir, 'q.py')
    const lines = hostile.flatMap((s) => [`out.append(${quotePython(s)})`, `out.append(${quoteJson(s)})`])
    writeFileSync(file, ['import sys', 'out = []', ...lines, 'sys.stdout.buffer.write("\\0".join(out).encode("utf-8"))', ''].join('\n'))
    const out = await runProgram('/usr/bin/python3', [file])
    expect(out.split('\0')).toEqual(hostile.flatMap((s) => [s, s]))
  })

  it('quoteC: a C compiler reads every text back', async () => {
    const file = join(ctx.dir, 'q.c')
    const items = hostile.map((s) => `  fputs(${quoteC(s)}, stdout); putchar(0);`)
    writeFileSync(file, ['#include <stdio.h>', 'int main(void) {', ...items, '  return 0;', '}', ''].join('\n'))
    await runProgram('gcc', [file, '-o', join(ctx.dir, 'q')])
    const out = await runProgram(join(ctx.dir, 'q'), [])
    expect(out.split('\0').slice(0, -1)).toEqual(hostile)
  })

  it('quotePs: every kind of PowerShell single quote inside is doubled, so the string ends only at its last character', () => {
    const quoteChars = /['\u2018-\u201B]/
    for (const s of hostile) {
      const quoted = quotePs(s)
      // Read it as PowerShell does: inside, a quote character must come in pairs.
      let text = ''
      let i = 1
      for (; i < quoted.length - 1; i++) {
        if (quoteChars.test(quoted[i])) {
          expect(quoted[i + 1], `${s}: lone quote at ${i}`).toBe(quoted[i])
          i++
        }
        text += quoted[i]
      }
      expect(text).toBe(s)
    }
  })

  it('quoteRuby: a carriage return is written as an escape, since Ruby drops it from the source', () => {
    expect(quoteRuby('a\r\nb "#{x}" \\')).toBe('"a\\r\\nb \\"\\#{x}\\" \\\\"')
    expect(quoteRuby("it's")).toBe("'it\\'s'")
  })

  it('quoteCmdLine: cmd.exe and the C runtime read every one-line text back; nothing expands', () => {
    for (const s of hostile.filter((t) => !cmdCannotCarry(t))) {
      const quoted = quoteCmdLine(s)
      expect(splitCmdWords(`curl ${quoted}`), s).toEqual(['curl', s])
      // Every character cmd.exe acts on carries its caret.
      expect(quoted.replace(/\^./g, ''), s).not.toMatch(/[%!"&|<>()^]/)
    }
    expect(hostile.filter(cmdCannotCarry)).toEqual(['a\nb', 'a\r\nb\r'])
  })

  it('commentText: a comment stays one line whatever the name holds', () => {
    expect(commentText('a\nrm -rf x\r\nb\rc\u2028d\u2029e')).toBe('a rm -rf x b c d e')
  })

  it('httpieItem: separators are escaped, and what HTTPie cannot carry is refused', () => {
    expect(httpieItem('f', '=', '@/etc/hostname')).toBe('f=\\@/etc/hostname')
    expect(httpieItem('a:b', ':', '=1')).toBe('a\\:b:\\=1')
    expect(httpieItem('f', '=', 'a\\=b')).toBeNull()
    expect(httpieItem('f\\', '=', 'x')).toBeNull()
    expect(httpieItem('f', '=', 'back\\slash')).toBe('f=back\\slash')
  })
})

// Stand-ins for curl, wget and http that write the words they were given, to check the exact argv.
describe('the shell targets, as the shell passes them', () => {
  const ctx = recordingServer('ok', 'zembra-argv-')
  const argvOf = async (command: string): Promise<string[]> => {
    const bin = join(ctx.dir, 'bin')
    mkdirSync(bin, { recursive: true })
    for (const tool of ['curl', 'wget', 'http']) {
      writeFileSync(join(bin, tool), `#!/bin/sh\nprintf '%s\\0' "$(basename "$0")" "$@" > "${join(ctx.dir, 'argv')}"\n`)
      chmodSync(join(bin, tool), 0o755)
    }
    rmSync(join(ctx.dir, 'argv'), { force: true })
    await runProgram('/bin/bash', ['-c', command], { cwd: ctx.dir, env: { ...process.env, PATH: `${bin}:${process.env.PATH}` } })
    expect(existsSync(join(ctx.dir, 'PWNED'))).toBe(false)
    return readFileSync(join(ctx.dir, 'argv'), 'utf8').split('\0').slice(0, -1)
  }

  it('refuses a method or header that is not what HTTP allows, on every target', () => {
    // What an imported collection's method "$'\164ouch'" or "GET;touch x" would have become.
    for (const method of ['GET;touch x', "$'\\164ouch'", 'GET\n', 'GET /']) {
      for (const target of ['curl', 'httpie', 'wget', 'powershell', 'python', 'http'])
        expect(() => generateCode(target, prepared({ method })), `${target} ${method}`).toThrow(`Invalid method: ${method}`)
    }
    expect(() => generateCode('curl', prepared({ headers: [['@/etc/passwd', 'x']] }))).toThrow('Invalid header name: @/etc/passwd')
    expect(() => generateCode('curl', prepared({ headers: [['X', 'a\r\nEvil: 1']] }))).toThrow('Invalid value for header X')
    // The console's cURL rendering of a send does not throw: it says why there is no command.
    expect(consoleCurl(prepared({ method: 'GET\n;id' }))).toBe('# Invalid method: GET ;id')
    expect(consoleCurl(prepared({}))).toBe(generateCode('curl', prepared({})))
  })

  it('quotes a method that is a token but holds shell characters', async () => {
    for (const method of ['GET|touch', "PO'ST", 'A$(B)'.replace(/[()]/g, '')]) {
      expect((await argvOf(generateCode('curl', prepared({ method }))))[2]).toBe(method)
      expect((await argvOf(generateCode('wget', prepared({ method }))))[3]).toBe(method)
      expect(await argvOf(generateCode('httpie', prepared({ method })))).toContain(method)
    }
  })

  it('cURL keeps text as text: --data-raw, --form-string and quoted -F values, never "@file" or "<file"', async () => {
    const parts: MultipartPart[] = [
      { name: 'a', value: '@/etc/hostname', isFile: false, contentType: null },
      { name: 'b', value: '<x;type=y', isFile: false, contentType: 'text/x-note' },
      { name: 'c', value: '/tmp/odd;name "x".txt', isFile: true, contentType: null },
    ]
    expect(await argvOf(generateCode('curl', prepared({ method: 'POST', body: { type: 'multipart', parts } })))).toEqual([
      'curl', '--request', 'POST', '--url', 'http://127.0.0.1:9/x', '--globoff',
      '--form-string', 'a=@/etc/hostname',
      '--form', 'b="<x;type=y";type=text/x-note',
      '--form', 'c=@"/tmp/odd;name \\"x\\".txt"',
    ])
    expect((await argvOf(generateCode('curl', prepared({ method: 'POST', body: { type: 'text', content: '@/etc/hostname' } })))).slice(-2)).toEqual(['--data-raw', '@/etc/hostname'])
  })

  it('HTTPie gets --ignore-stdin and escaped items', async () => {
    const argv = await argvOf(
      generateCode('httpie', prepared({ method: 'POST', headers: [['X-Empty', ''], ['X-Eq', '=1']], body: { type: 'form', fields: [['f', '@/etc/hostname']] }, bodyText: 'f=%40%2Fetc%2Fhostname' })),
    )
    expect(argv).toEqual(['http', '--ignore-stdin', '--form', 'POST', 'http://127.0.0.1:9/x', 'X-Empty;', 'X-Eq:\\=1', 'f=\\@/etc/hostname'])
  })

  it('cmd.exe lines are refused when a value holds a line break', () => {
    const code = generateCode('curl', prepared({ method: 'POST', body: { type: 'text', content: 'a\r\nb' } }), { continuation: '^' })
    expect(code).toMatch(/^REM This request can't be written for cmd\.exe/)
    expect(code).not.toContain('\n')
  })

  it('the cURL script keeps collection, folder and request names in their comments', async () => {
    const evil = 'x\ntouch PWNED\r\n# '
    const folder = { ...newFolder(`F${evil}`), items: [newRequest({ name: `R${evil}`, url: 'http://127.0.0.1:9/r' })] }
    const collection = { ...newCollection(`C${evil}`), items: [folder] }
    const workspace: Workspace = { version: 3, collections: [collection], environments: [], globals: [], activeEnvironmentId: null }
    const script = await writeCurlScript(collection, workspace, defaultSettings(), '1.0.0')
    expect(script.split('\n').filter((l) => l.includes('touch'))).toEqual(['# Cx touch PWNED # ', '# --- Fx touch PWNED #  / Rx touch PWNED # '])
    writeFileSync(join(ctx.dir, 'export.sh'), script)
    expect(await argvOf(`bash ${join(ctx.dir, 'export.sh')}`)).toContain('http://127.0.0.1:9/r')
  })
})

// The shell targets sending hostile texts to a loopback recorder with the real tools.
describe('the shell targets, sent by the real tools', () => {
  const ctx = recordingServer('ok', 'zembra-hostile-')
  const run = (command: string) => runProgram('/bin/bash', ['-c', command], { cwd: ctx.dir })
  const last = () => ctx.seen[ctx.seen.length - 1]

  it.each(['curl', 'httpie', 'wget'])('%s sends a text body starting with "@" as that text, and CR LF kept', async (target) => {
    writeFileSync(join(ctx.dir, 'secret.txt'), 'SECRET')
    const content = `@${join(ctx.dir, 'secret.txt')}\r\nline 2 $(touch PWNED)`
    await run(generateCode(target, prepared({ method: 'PUT', url: `${ctx.base}/t`, headers: [['Content-Type', 'text/plain']], body: { type: 'text', content } })))
    expect(last()).toMatchObject({ method: 'PUT', url: '/t', body: content })
    expect(existsSync(join(ctx.dir, 'PWNED'))).toBe(false)
  }, 90000)

  it.each(['curl', 'httpie'])('%s sends multipart text parts and form fields that start with "@" or "<" as text', async (target) => {
    writeFileSync(join(ctx.dir, 'secret.txt'), 'SECRET')
    const secret = join(ctx.dir, 'secret.txt')
    const parts: MultipartPart[] = [
      { name: 'at', value: `@${secret}`, isFile: false, contentType: null },
      { name: 'lt', value: `<${secret}`, isFile: false, contentType: null },
    ]
    await run(generateCode(target, prepared({ method: 'POST', url: `${ctx.base}/m`, body: { type: 'multipart', parts } })))
    expect(last().body).toContain(`name="at"\r\n\r\n@${secret}\r\n`)
    expect(last().body).toContain(`name="lt"\r\n\r\n<${secret}\r\n`)
    expect(last().body).not.toContain('SECRET')
    const fields: Array<[string, string]> = [['f', `@${secret}`], ['g:=@', `=@${secret}`]]
    const bodyText = fields.map(([n, v]) => `${encodeURIComponent(n)}=${encodeURIComponent(v)}`).join('&')
    await run(generateCode(target, prepared({ method: 'POST', url: `${ctx.base}/f`, headers: [['Content-Type', 'application/x-www-form-urlencoded']], body: { type: 'form', fields }, bodyText })))
    expect([...new URLSearchParams(last().body)]).toEqual(fields)
  }, 90000)

  it('cURL sends a text part with its own type, and the URL as the engine writes it', async () => {
    const parts: MultipartPart[] = [{ name: 'n', value: 'x;type=a "q"', isFile: false, contentType: 'text/x-note' }]
    await run(generateCode('curl', prepared({ method: 'POST', url: ` ${ctx.base}/é/[1]?q=ü#frag `, body: { type: 'multipart', parts } })))
    expect(last().url).toBe('/%C3%A9/[1]?q=%C3%BC')
    expect(last().body).toContain('name="n"\r\nContent-Type: text/x-note\r\n\r\nx;type=a "q"\r\n')
  }, 90000)
})
