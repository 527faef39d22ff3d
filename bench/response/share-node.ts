// The share's body path alone, in Node: the document of one exchange whose answer is one of
// share_bench.py's bodies, made in steps as the page makes it (without the page's turns), with
// its time, and the time of each of its parts on the same text: the plan (the body read), the
// head and the masked count. Tells the share's own cost apart from what the window's page does
// beside it. Run by hand (see README.md):
//   npx vite-node bench/response/share-node.ts [--kind json-comma] [--mb 50] [--rounds 2]
import { performance } from 'node:perf_hooks'
import type { HttpResponse } from '../../ui/api/wire'
import { buildShareDocument, type ShareInput } from '../../ui/share/share-document'
import { maskedHead, planBody, runNow } from '../../ui/share/share-body'
import { minFreeTextSecret, secretsLongestFirst } from '../../ui/model/secret-values'
import { textArg } from './big-json'

const kind = textArg('--kind', 'json-comma')
const size = Number(textArg('--mb', '50')) * 1024 * 1024
const rounds = Number(textArg('--rounds', '2'))

/** `head`, then `line(n)` for n = 0, 1, ... joined by `join` while they fit in `size`, then `tail` (as share_bench.py makes them). */
function linesBody(head: string, line: (n: number) => string, tail: string, join = '\n'): string {
  const parts: string[] = []
  let total = head.length + tail.length
  for (let n = 0; ; n++) {
    const item = line(n)
    if (total + item.length + join.length > size) break
    parts.push(item)
    total += item.length + join.length
  }
  return head + parts.join(join) + tail
}

const jsonBody = () =>
  linesBody('[', (n) => JSON.stringify({ id: n, name: `item ${n}`, tags: ['alpha', 'beta'], value: n * 1.5, active: n % 2 === 0, note: 'lorem ipsum dolor sit amet' }), ']', ',')

const kinds: Record<string, () => [string, string, string]> = {
  json: () => [jsonBody(), 'application/json', 'bench-bearer-token-0123456789'],
  'json-comma': () => [jsonBody(), 'application/json', 'bench-bearer,token-0123456789'],
  'json-blank': () => [jsonBody(), 'application/json', 'bench-bearer token-0123456789'],
  html: () => [
    linesBody('<!doctype html>\n<html><body>\n', (n) => `<div class="row"><span>item ${n}</span> <b>lorem ipsum dolor sit amet</b></div>`, '\n</body></html>\n'),
    'text/html',
    'bench-bearer-token-0123456789',
  ],
  xml: () => [
    linesBody('<?xml version="1.0"?>\n<items>\n', (n) => `<item id="${n}"><name>item ${n}</name><note>lorem ipsum dolor sit amet</note></item>`, '\n</items>\n'),
    'application/xml',
    'bench-bearer-token-0123456789',
  ],
  form: () => [linesBody('', (n) => `id=${n}&name=item+${n}&note=lorem+ipsum+dolor+sit+amet`, '', '&'), 'application/x-www-form-urlencoded', 'bench-bearer-token-0123456789'],
}

const [body, contentType, token] = kinds[kind]()
const response: HttpResponse = {
  status: 200,
  statusText: 'OK',
  httpVersion: 'HTTP/1.1',
  url: 'http://127.0.0.1:8080/big',
  headers: [['content-type', contentType]],
  requestHeaders: [['authorization', `Bearer ${token}`]],
  bodyText: body,
  bodyBase64: null,
  contentType,
  size: body.length,
  headersSize: 80,
  truncated: false,
  timeMs: 100,
  ttfbMs: 90,
  redirects: [],
  remoteAddr: '127.0.0.1:8080',
  viaProxy: false,
}
const input: ShareInput = {
  method: 'get',
  url: response.url,
  requestHeaders: [['Authorization', `Bearer ${token}`]],
  requestBody: null,
  requestBodyMode: '',
  response,
  scripts: null,
  timed: true,
  name: null,
}
const mb = (n: number) => (n / 1024 / 1024).toFixed(1)
console.log(`${kind}: ${body.length} characters`)
for (let r = 0; r < rounds; r++) {
  const heap = process.memoryUsage().heapUsed
  let t = performance.now()
  const plan = runNow(planBody(body, contentType, '', 2, true))
  const planMs = performance.now() - t
  t = performance.now()
  const head = runNow(maskedHead(plan, secretsLongestFirst([token, ...plan.masked]), minFreeTextSecret, 6001))
  const headMs = performance.now() - t
  t = performance.now()
  const blocks = buildShareDocument(input, {}, 'steps')
  const docMs = performance.now() - t
  const note = blocks.flatMap((b) => (b.type === 'code' && b.note ? [b.note] : []))
  console.log(
    `round ${r + 1}: plan ${planMs.toFixed(0)} ms, head and count ${headMs.toFixed(0)} ms (${head.length} characters), whole document ${docMs.toFixed(0)} ms; heap now +${mb(process.memoryUsage().heapUsed - heap)} MiB; ${note.join(' ')}`,
  )
}
