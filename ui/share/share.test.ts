import MarkdownIt from 'markdown-it'
import { describe, expect, it } from 'vitest'
import type { HttpResponse } from '../api/wire'
import { isSecretHeader, isSecretParam, maskHeaderValue, maskJsonSecrets, maskText, maskUrl } from './mask'
import { escapeHtml, fenceFor, shareAsHtml, shareAsMarkdown } from './render'
import { buildShareDocument, cutBody, formatForShare, type ShareBlock, type ShareInput } from './share-document'

const M = maskText

const response = (over: Partial<HttpResponse> = {}): HttpResponse => ({
  status: 200,
  statusText: 'OK',
  httpVersion: 'HTTP/1.1',
  url: 'http://127.0.0.1:8080/items',
  headers: [['content-type', 'application/json']],
  requestHeaders: [],
  bodyText: '{"ok":true}',
  bodyBase64: null,
  contentType: 'application/json',
  size: 11,
  headersSize: 80,
  truncated: false,
  timeMs: 120,
  ttfbMs: 100,
  redirects: [],
  remoteAddr: '127.0.0.1:8080', viaProxy: false,
  ...over,
})

const input = (over: Partial<ShareInput> = {}): ShareInput => ({
  method: 'post',
  url: 'http://127.0.0.1:8080/items?page=2',
  requestHeaders: [['Content-Type', 'application/json']],
  requestBody: '{"name":"x"}',
  requestBodyMode: 'json',
  response: response(),
  scripts: null,
  timed: true,
  name: null,
  ...over,
})

describe('masking', () => {
  it.each([
    ['X-Session-Id', 'abc', M],
    ['Authorization', 'Bearer abc.def', `Bearer ${M}`],
    ['authorization', 'Basic  dXNlcjpwYXNz', `Basic ${M}`],
    ['Authorization', 'abcdef', M],
    ['Proxy-Authorization', 'Negotiate xyz', `Negotiate ${M}`],
    ['Cookie', 'a=1; b=2', `a=${M}; b=${M}`],
    ['Set-Cookie', 'sid=abc; Path=/; HttpOnly', `sid=${M}; Path=/; HttpOnly`],
    ['X-Api-Key', 'k', M],
  ])('header %s: %j becomes %j', (name, value, masked) => {
    expect(isSecretHeader(name)).toBe(true)
    expect(maskHeaderValue(name, value)).toBe(masked)
  })

  it.each([
    ['Content-Type', false],
    ['Accept', false],
    ['X-Csrf-Token', true],
    ['My-Api_Key', true],
    ['X-Private-Thing', false],
    ['access-control-allow-credentials', false],
  ])('header %s secret: %s', (name, secret) => expect(isSecretHeader(name)).toBe(secret))

  it.each([
    ['code', true],
    ['CODE', true],
    ['codename', false],
    ['my_api_key', true],
    ['page', false],
    ['sig', true],
    ['signature_v', true],
  ])('parameter %s secret: %s', (name, secret) => expect(isSecretParam(name)).toBe(secret))

  it.each([
    ['https://user:pa@ss@127.0.0.1/x?page=2&access_token=abc&code=xyz#top', `https://${M}@127.0.0.1/x?page=2&access_token=${M}&code=${M}#top`],
    ['http://127.0.0.1/a?codename=1&my_api_key=2', `http://127.0.0.1/a?codename=1&my_api_key=${M}`],
    ['http://127.0.0.1/a?%61ccess_token=1&key', `http://127.0.0.1/a?%61ccess_token=${M}&key=${M}`],
    ['http://127.0.0.1/a?%zz=1&&page', 'http://127.0.0.1/a?%zz=1&&page'],
    ['http://127.0.0.1/me@x?q=1', 'http://127.0.0.1/me@x?q=1'],
    ['mailto:a@b', 'mailto:a@b'],
  ])('URL %s becomes %s', (url, masked) => expect(maskUrl(url)).toBe(masked))

  it('masks JSON members by name, keeps everything else as sent, and names the values it masked', () => {
    const text =
      '{"token":{"password":"p\\u0041\\"q","n":12345678901234567891},"Api-Key":7.0,"flag":{"token":true},"list":[{"secret":"s"}],"price":1.50,"pwd":null}'
    expect(maskJsonSecrets(text)).toEqual({
      text: `{"token":{"password":"${M}","n":12345678901234567891},"Api-Key":"${M}","flag":{"token":true},"list":[{"secret":"${M}"}],"price":1.50,"pwd":null}`,
      masked: ['pA"q', '7.0', 's'],
    })
    expect(maskJsonSecrets('{"a":1,')).toBeNull()
  })
})

describe('formatForShare', () => {
  it.each([
    ['{"n":1.50,"id":12345678901234567891}', 'text/plain', '', true, '{\n  "n": 1.50,\n  "id": 12345678901234567891\n}', 'json', []],
    ['{"password":"p"}', '', 'graphql', true, `{\n  "password": "${M}"\n}`, 'json', ['p']],
    ['{"password":"p"}', 'application/json', '', false, '{\n  "password": "p"\n}', 'json', []],
    ['{bad', 'application/json', '', true, '{bad', 'json', []],
    ['{bad', 'text/plain', '', true, '{bad', 'text', []],
    ['<a><b>1</b></a>', '', 'xml', true, '<a>\n  <b>1</b>\n</a>', 'xml', []],
    ['<!doctype html><p>x</p>', '', '', true, '<!doctype html>\n<p>x</p>', 'html', []],
    [
      'user=al+ice&password=p%21+x&code=1&note=a%zz',
      'application/x-www-form-urlencoded',
      '',
      true,
      `user=al ice\npassword=${M}\ncode=${M}\nnote=a%zz`,
      'text',
      ['p%21+x', 'p! x', '1'],
    ],
    ['user=al&password=p', '', 'form', false, 'user=al\npassword=p', 'text', []],
    ['plain', 'text/plain', '', true, 'plain', 'text', []],
  ])('%j (%s, mode %j, mask %s) gives %j', (text, type, mode, mask, out, lang, masked) => {
    expect(formatForShare(text, type, mode, 2, mask)).toEqual({ text: out, lang, masked })
  })

  it.each([
    ['no line break', 'x'.repeat(10000), 6000, `Truncated: ${(4000).toLocaleString()} more characters not shown.`],
    ['a break 200 before the limit', 'x'.repeat(5800) + '\n' + 'y'.repeat(4199), 5800, `Truncated: ${(4200).toLocaleString()} more characters not shown.`],
    ['the last break at 3000', 'x'.repeat(3000) + '\n' + 'y'.repeat(6999), 6000, `Truncated: ${(4000).toLocaleString()} more characters not shown.`],
  ])('cuts a body with %s', (_, text, kept, note) => {
    expect(cutBody(text, 6000)).toEqual({ text: text.slice(0, kept), note })
  })

  it('cuts nothing at a limit of 0 or a short body', () => {
    expect(cutBody('x'.repeat(7000), 0)).toEqual({ text: 'x'.repeat(7000) })
    expect(cutBody('short', 6000)).toEqual({ text: 'short' })
  })
})

describe('buildShareDocument', () => {
  it('builds the blocks in order', () => {
    const blocks = buildShareDocument(
      input({
        url: 'http://127.0.0.1:8080/items?page=2&access_token=t',
        requestHeaders: [
          ['Content-Type', 'application/json'],
          ['Authorization', 'Bearer abc'],
        ],
        response: response({
          redirects: [{ status: 302, from: 'http://127.0.0.1:8080/old', to: 'http://127.0.0.1:8080/new?sig=s' }],
          truncated: true,
        }),
        scripts: {
          tests: [
            { name: 'ok', passed: true },
            { name: 'bad', passed: false, error: 'expected 1' },
            { name: 'later', passed: true, skipped: true },
          ],
          preError: 'boom',
        },
      }),
    )
    expect(blocks).toEqual<ShareBlock[]>([
      { type: 'title', method: 'POST', url: `http://127.0.0.1:8080/items?page=2&access_token=${M}`, name: null },
      { type: 'line', strong: 'Result:', text: '200 OK · 120 ms (first byte 100 ms) · 11 B · HTTP/1.1 · 1 redirect' },
      // "t", "abc" and "s" are masked where they stand and looked for nowhere else.
      { type: 'line', strong: 'Note:', text: 'Secrets shorter than 6 characters are masked only in the header, parameter or field that holds them.' },
      { type: 'heading', text: 'Request' },
      { type: 'code', label: 'Query parameters', lang: 'text', text: `page = 2\naccess_token = ${M}` },
      { type: 'code', label: 'Headers', lang: 'http', text: `Content-Type: application/json\nAuthorization: Bearer ${M}` },
      { type: 'code', label: 'Body', lang: 'json', text: '{\n  "name": "x"\n}' },
      { type: 'heading', text: 'Response' },
      { type: 'list', items: [`302 redirect to http://127.0.0.1:8080/new?sig=${M}`] },
      { type: 'code', label: 'Headers', lang: 'http', text: 'content-type: application/json' },
      { type: 'code', label: 'Body', lang: 'json', text: '{\n  "ok": true\n}', note: 'Zembra received only the first 11 B.' },
      { type: 'heading', text: 'Tests' },
      { type: 'line', strong: '1/2 passed', text: '' },
      { type: 'list', items: ['Pre-request script error: boom', 'PASS  ok', 'FAIL  bad: expected 1', 'SKIP  later'] },
    ])
  })

  it.each([
    [{ bodyText: null, bodyBase64: 'AAE=', contentType: 'image/png', size: 2 }, 'binary, 2 B of image/png (not included)'],
    [{ bodyText: null, bodyBase64: 'AAE=', contentType: '', size: 2 }, 'binary, 2 B of unknown type (not included)'],
    [{ bodyText: '' }, 'empty'],
  ])('says what a response body without text was: %j', (over, text) => {
    const blocks = buildShareDocument(input({ requestBody: null, response: response(over) }))
    expect(blocks).toContainEqual({ type: 'line', strong: 'Body:', text })
    expect(blocks).toContainEqual({ type: 'line', strong: 'Body:', text: 'none' })
  })

  it('names an example, carries no times and leaves out an empty status text', () => {
    const blocks = buildShareDocument(input({ timed: false, name: 'Saved one', response: response({ status: 599, statusText: '' }) }))
    expect(blocks[0]).toMatchObject({ name: 'Saved one' })
    expect(blocks[1]).toEqual({ type: 'line', strong: 'Result:', text: '599 · 11 B · HTTP/1.1' })
  })
})

// Secrets spread over every place the document shows them.
const secretInput = input({
  url: 'https://alice:hunter2@127.0.0.1/api?page=2&access_token=TOKEN1&code=CODE1',
  requestHeaders: [
    ['Content-Type', 'application/json'],
    ['Authorization', 'Bearer BEARER1'],
    ['Cookie', 'sid=COOKIE1; theme=dark'],
    ['X-Session-Id', 'SESSION1'],
  ],
  requestBody: '{"user":"alice","password":"PASS1","nested":{"api_key":"KEY1"}}',
  response: response({
    headers: [
      ['set-cookie', 'sid=COOKIE2; Path=/; HttpOnly'],
      ['content-type', 'application/json'],
    ],
    bodyText: '{"access_token":"TOKEN2","refresh_token":"TOKEN3","expires_in":3600}',
    redirects: [{ status: 302, from: 'https://127.0.0.1/old', to: 'https://127.0.0.1/cb?code=CODE2' }],
  }),
})
const secrets = ['hunter2', 'TOKEN1', 'CODE1', 'BEARER1', 'COOKIE1', 'SESSION1', 'PASS1', 'KEY1', 'COOKIE2', 'TOKEN2', 'TOKEN3', 'CODE2']

describe('masking over the whole document', () => {
  const blocks = buildShareDocument(secretInput)
  const open = buildShareDocument(secretInput, { maskSecrets: false })
  it.each([
    ['Markdown', shareAsMarkdown],
    ['HTML', shareAsHtml],
  ])('%s shows no secret while masking, and every one without', (_, render) => {
    const masked = render(blocks)
    for (const secret of secrets) expect(masked, secret).not.toContain(secret)
    expect(masked).toContain(M)
    const plain = render(open)
    for (const secret of secrets) expect(plain, secret).toContain(secret)
    expect(plain).not.toContain(M)
  })
})

describe('masking known secret values', () => {
  // A request whose secrets the server echoes back in its body, as an echo service does.
  const echo = (over: Partial<ShareInput> = {}) =>
    input({
      url: 'http://127.0.0.1:8080/anything?q=sk-live-123456',
      requestHeaders: [
        ['Authorization', 'Bearer tok.abc.def'],
        ['X-Trace', 'sk-live-123456'],
      ],
      requestBody: '{"note":"key is sk-live-123456"}',
      response: response({
        headers: [
          ['access-control-allow-credentials', 'true'],
          ['x-echo', 'Bearer tok.abc.def'],
        ],
        bodyText: JSON.stringify({
          args: { q: 'sk-live-123456' },
          headers: { Authorization: 'Bearer tok.abc.def', 'X-Trace': 'sk-live-123456', 'X-Upstream': `Basic ${btoa('ann:sk-live-123456')}` },
          url: 'http://127.0.0.1:8080/anything?q=sk-live-123456&e=' + encodeURIComponent('sk-live-123456 ok'),
          data: 'quote "sk-live-123456"',
        }),
      }),
      scripts: { tests: [{ name: 'echo', passed: false, error: "expected 'sk-live-123456' to equal 'x'" }] },
      ...over,
    })

  it('masks each known value and the authorization credential wherever the document holds them', () => {
    const text = shareAsMarkdown(buildShareDocument(echo(), { secrets: ['sk-live-123456'] }))
    for (const leak of ['sk-live-123456', 'tok.abc.def', btoa('ann:sk-live-123456')]) expect(text).not.toContain(leak)
    expect(text).toContain(`"Authorization": "Bearer ${M}"`)
    expect(text).toContain(`?q=${M}`)
    expect(text).toContain(`"X-Upstream": "Basic ${M}"`)
    expect(text).toContain(`FAIL  echo: expected '${M}' to equal 'x'`)
    // A header is not masked for a word inside its name.
    expect(text).toContain('access-control-allow-credentials: true')
  })

  it('masks nothing by value with masking off, and without known secrets keeps unrelated text', () => {
    const open = shareAsMarkdown(buildShareDocument(echo(), { maskSecrets: false, secrets: ['sk-live-123456'] }))
    expect(open).toContain('sk-live-123456')
    expect(open).toContain('Bearer tok.abc.def')
    const none = shareAsMarkdown(buildShareDocument(echo({ requestHeaders: [] })))
    expect(none).toContain('sk-live-123456')
    // A short header value is masked in its header, not wherever its characters stand.
    const short = buildShareDocument(
      input({ requestHeaders: [['X-Session-Id', '1']], response: response({ bodyText: '{"id":1,"n":21}' }) }),
    )
    expect(short).toContainEqual({ type: 'code', label: 'Headers', lang: 'http', text: `X-Session-Id: ${M}` })
    expect(short).toContainEqual({ type: 'code', label: 'Body', lang: 'json', text: '{\n  "id": 1,\n  "n": 21\n}' })
  })
})

describe('secrets too short to look for in free text', () => {
  const note = { type: 'line', strong: 'Note:', text: 'Secrets shorter than 6 characters are masked only in the header, parameter or field that holds them.' }
  const basic = `Basic ${btoa('ann:a')}`
  // An echo of a request sent with the Basic password "a" and a secret PIN "1" in a header, a
  // query parameter and a JSON member.
  const sent = input({
    url: 'http://127.0.0.1:8080/anything?page=1&p=1',
    requestHeaders: [
      ['Content-Type', 'application/json'],
      ['Authorization', basic],
      ['X-Pin', '1'],
    ],
    requestBody: '{"pin":1,"n":1,"name":"a"}',
    response: response({
      httpVersion: 'HTTP/1.1',
      bodyText: JSON.stringify({ args: { page: '1', p: '1' }, headers: { Authorization: basic, 'X-Pin': '1' }, url: 'http://127.0.0.1:8080/anything?page=1&p=1' }),
    }),
  })

  it('masks them where they stand and in a Basic credential, keeps every other character, and says so', () => {
    const blocks = buildShareDocument(sent, { secrets: ['a', '1'], secretPlaces: { headers: ['x-pin'], params: ['p'], fields: ['PIN'] } })
    expect(blocks[0]).toMatchObject({ url: `http://127.0.0.1:8080/anything?page=1&p=${M}` })
    expect(blocks).toContainEqual(note)
    expect(blocks).toContainEqual({ type: 'code', label: 'Query parameters', lang: 'text', text: `page = 1\np = ${M}` })
    expect(blocks).toContainEqual({
      type: 'code',
      label: 'Headers',
      lang: 'http',
      text: `Content-Type: application/json\nAuthorization: Basic ${M}\nX-Pin: ${M}`,
    })
    expect(blocks).toContainEqual({ type: 'code', label: 'Body', lang: 'json', text: `{\n  "pin": "${M}",\n  "n": 1,\n  "name": "a"\n}` })
    const markdown = shareAsMarkdown(blocks)
    expect(markdown).toContain(`"Authorization": "Basic ${M}"`)
    expect(markdown).not.toContain(btoa('ann:a'))
    // The echo repeats the PIN where no name tells it from any other "1": the note covers it.
    expect(markdown).toContain('"X-Pin": "1"')
    expect(markdown).toContain('200 OK · 120 ms (first byte 100 ms) · 11 B · HTTP/1.1')
    expect(markdown.match(/•+/g)!.every((run) => run === M)).toBe(true)
  })

  it('adds no note when every secret is long enough, or while not masking', () => {
    expect(buildShareDocument(input(), { secrets: ['sk-live-123456'] })).not.toContainEqual(note)
    expect(buildShareDocument(sent, { maskSecrets: false, secrets: ['a'] })).not.toContainEqual(note)
  })
})

describe('cookies the request sent', () => {
  it('masks the values of its Cookie header and of the jar wherever the document holds them', () => {
    const sid = 'sid-7Qp2xZ/k+v'
    const jar = 'jar-Kp9Qz7'
    const blocks = buildShareDocument(
      input({
        requestHeaders: [['Cookie', `sid=${sid}; theme=dark`]],
        response: response({ bodyText: JSON.stringify({ cookies: { sid, theme: 'dark', j: jar }, raw: `sid=${encodeURIComponent(sid)}` }) }),
      }),
      { secrets: [jar] },
    )
    const markdown = shareAsMarkdown(blocks)
    for (const leak of [sid, encodeURIComponent(sid), jar]) expect(markdown).not.toContain(leak)
    expect(markdown).toContain(`Cookie: sid=${M}; theme=${M}`)
    expect(markdown).toContain(`"sid": "${M}",\n    "theme": "dark",\n    "j": "${M}"`)
  })
})

describe('the Query parameters block', () => {
  it('masks a secret whose "+" it shows as a blank', () => {
    const secret = 'Qz+7Kp9-live'
    const blocks = buildShareDocument(input({ url: `http://127.0.0.1:8080/a?x=${secret}&page=2` }), { secrets: [secret] })
    expect(blocks).toContainEqual({ type: 'code', label: 'Query parameters', lang: 'text', text: `x = ${M}\npage = 2` })
    expect(blocks[0]).toMatchObject({ url: `http://127.0.0.1:8080/a?x=${M}&page=2` })
  })
})

describe('masking values masked by their names wherever the document holds them', () => {
  const pw = 'hunter2 s3cr3t/x&y=z'
  const formPw = new URLSearchParams({ p: pw }).toString().slice(2)
  /** Each way a value can stand in a shared text: as is, in a URL, in a form body, in a JSON string. */
  const spellings = (value: string) => [value, encodeURIComponent(value), new URLSearchParams({ p: value }).toString().slice(2), JSON.stringify(value).slice(1, -1)]

  // An echo service answers with what it got: the query and the form read, the body as raw text
  // and the URL as it arrived.
  it.each([
    [
      'a JSON body',
      input({ requestBody: JSON.stringify({ user: 'al', password: pw }), url: 'http://127.0.0.1:8080/post' }),
      { data: JSON.stringify({ user: 'al', password: pw }), json: { user: 'al', password: pw } },
      pw,
    ],
    [
      'a form body',
      input({ requestHeaders: [['Content-Type', 'application/x-www-form-urlencoded']], requestBody: `user=al&password=${formPw}`, requestBodyMode: 'form' }),
      { data: `user=al&password=${formPw}`, form: { user: 'al', password: pw } },
      pw,
    ],
    [
      'a query parameter',
      input({ url: `http://127.0.0.1:8080/get?page=2&password=${encodeURIComponent(pw)}`, requestBody: null }),
      { args: { page: '2', password: pw }, url: `http://127.0.0.1:8080/get?page=2&password=${encodeURIComponent(pw)}`, note: `was ${pw}` },
      pw,
    ],
    [
      "the answer's own secret member",
      input(),
      { access_token: 'tok-abc-123456', note: 'use tok-abc-123456 as "Bearer tok-abc-123456"' },
      'tok-abc-123456',
    ],
  ])('%s', (_, sent, echo, secret) => {
    const text = shareAsMarkdown(buildShareDocument({ ...sent, response: response({ bodyText: JSON.stringify({ user: 'al', ...echo }) }) }))
    for (const leak of spellings(secret)) expect(text).not.toContain(leak)
    expect(text).toContain(M)
    expect(text).toContain('"user": "al"')
  })

  it('masks a secret header of the answer in its body too, but a short value only where its name stands', () => {
    const blocks = buildShareDocument(
      input({
        requestBody: '{"password":"abc12"}',
        response: response({ headers: [['X-Auth-Token', 'hdr-secret-999']], bodyText: '{"n":"abc12","got":"hdr-secret-999"}' }),
      }),
    )
    expect(blocks).toContainEqual({ type: 'code', label: 'Body', lang: 'json', text: `{\n  "password": "${M}"\n}` })
    expect(blocks).toContainEqual({ type: 'code', label: 'Body', lang: 'json', text: `{\n  "n": "abc12",\n  "got": "${M}"\n}` })
  })
})

const md = new MarkdownIt()

/** The fenced blocks of a Markdown text as markdown-it reads them: language and content. */
const fences = (markdown: string) =>
  md
    .parse(markdown, {})
    .filter((t) => t.type === 'fence')
    .map((t) => ({ lang: t.info, text: t.content }))

describe('shareAsMarkdown', () => {
  it.each([
    ['plain', 'hello', '```'],
    ['three backticks', 'before\n```\nafter', '````'],
    ['a run of five', 'a `````b`` c', '``````'],
    ['one backtick', 'x `y` z', '```'],
  ])('fences a body with %s so that it reads back whole', (_, body, fence) => {
    expect(fenceFor(body)).toBe(fence)
    const blocks = buildShareDocument(input({ requestBody: null, response: response({ contentType: 'text/plain', bodyText: body }) }))
    const markdown = shareAsMarkdown(blocks)
    expect(fences(markdown)).toEqual([
      { lang: '', text: 'page = 2\n' },
      { lang: 'http', text: 'Content-Type: application/json\n' },
      { lang: 'http', text: 'content-type: application/json\n' },
      { lang: '', text: body + '\n' },
    ])
  })

  it('keeps each body of a real exchange exactly as formatted', () => {
    const blocks = buildShareDocument(secretInput)
    const code = blocks.filter((b): b is Extract<ShareBlock, { type: 'code' }> => b.type === 'code')
    expect(fences(shareAsMarkdown(blocks))).toEqual(code.map((b) => ({ lang: b.lang === 'text' ? '' : b.lang, text: b.text + '\n' })))
  })

  it('writes the title, lines, headings, lists and notes', () => {
    const markdown = shareAsMarkdown([
      { type: 'title', method: 'GET', url: 'http://127.0.0.1/', name: 'Ex' },
      { type: 'line', strong: '1/1 passed', text: '' },
      { type: 'line', strong: 'Body:', text: 'none' },
      { type: 'heading', text: 'Tests' },
      { type: 'list', items: ['PASS  a', 'FAIL  b: no'] },
      { type: 'code', label: 'Body', lang: 'text', text: 'x', note: 'Truncated: 1 more characters not shown.' },
    ])
    expect(markdown).toBe(
      '**Ex**\n\n**GET** `http://127.0.0.1/`\n\n**1/1 passed**\n\n**Body:** none\n\n### Tests\n\n- PASS  a\n- FAIL  b: no\n\n' +
        '**Body**\n```\nx\n```\n_Truncated: 1 more characters not shown._\n',
    )
  })
})

describe('shareAsHtml', () => {
  const hostile = '</code></pre><script>alert("x")</script> & <b>'
  const blocks: ShareBlock[] = [
    { type: 'title', method: 'GET', url: 'http://127.0.0.1/?q=<i>&"', name: '<Ex & "1">' },
    { type: 'line', strong: 'Body:', text: '<none>' },
    { type: 'heading', text: '<h1>' },
    { type: 'list', items: ['<li>', 'a & b'] },
    { type: 'code', label: 'Body', lang: 'html', text: hostile, note: '<note>' },
  ]

  it('escapes every text, so that reading it back gives the same text', () => {
    const html = shareAsHtml(blocks)
    // Only the elements the renderer writes itself remain once the texts are escaped.
    expect(html.match(/<\/?[a-z0-9]+/g)!.every((tag) => /^<\/?(div|b|code|pre|h3|ul|li|i)$/.test(tag))).toBe(true)
    const code = /<pre><code>([\s\S]*?)<\/code><\/pre>/.exec(html)![1]
    expect(md.utils.unescapeAll(code)).toBe(hostile)
    expect(html).toContain(`<div><b>${escapeHtml('<Ex & "1">')}</b></div>`)
    expect(html).toContain('<li>&lt;li&gt;</li><li>a &amp; b</li>')
    expect(html).toContain('<div><i>&lt;note&gt;</i></div>')
    expect(html.split('\n')).toHaveLength(blocks.length)
  })

  it('reads back the formatted bodies of a real exchange', () => {
    const built = buildShareDocument(secretInput)
    const html = shareAsHtml(built)
    const codes = [...html.matchAll(/<pre><code>([\s\S]*?)<\/code><\/pre>/g)].map((m) => md.utils.unescapeAll(m[1]))
    expect(codes).toEqual(built.flatMap((b) => (b.type === 'code' ? [b.text] : [])))
  })
})
