// MCP servers over HTTP that misbehave in the ways the reference server does not, on
// 127.0.0.1 at a port the system picks. Prints "LISTENING <port>" once ready, then one JSON
// line per request it receives ({method, path, headers}). Ends when its standard input ends,
// and after two minutes at most. Paths:
//   /split/mcp     Streamable HTTP; every reply is an event stream written in pieces that cut
//                  CR LF pairs and UTF-8 characters apart
//   /expire/mcp    Streamable HTTP; assigns a session id, then answers 404 "Session not found"
//                  to every later request
//   /silent/mcp    Streamable HTTP; answers initialize, never answers anything else
//   /redirect/mcp  Streamable HTTP; sends every POST on to /split/mcp on another origin (307)
//   /late/sse      HTTP+SSE; announces its endpoint after a second
//   /cross/sse     HTTP+SSE; first announces an endpoint on another origin, then its own
import http from 'node:http'

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const streams = new Map() // legacy session id -> the event-stream response
let nextLegacy = 1

function initializeResult(id, name) {
  return { jsonrpc: '2.0', id, result: { protocolVersion: '2025-06-18', capabilities: { tools: {} }, serverInfo: { name, version: '1' } } }
}

/** Writes the parts one after another with a pause between, so each reaches the client alone. */
async function writeInPieces(res, parts) {
  for (const part of parts) {
    res.write(part)
    await sleep(40)
  }
}

/** The bytes of one event, cut at `cuts` (byte offsets). */
function pieces(text, cuts) {
  const bytes = Buffer.from(text, 'utf8')
  const out = []
  let at = 0
  for (const cut of cuts) {
    out.push(bytes.subarray(at, cut))
    at = cut
  }
  out.push(bytes.subarray(at))
  return out
}

/** Every cut that splits a CR LF pair or a multi-byte character in `text`. */
function awkwardCuts(text) {
  const bytes = Buffer.from(text, 'utf8')
  const cuts = []
  for (let i = 1; i < bytes.length; i++) {
    const splitsCrLf = bytes[i - 1] === 0x0d && bytes[i] === 0x0a
    const splitsChar = (bytes[i] & 0xc0) === 0x80
    if (splitsCrLf || (splitsChar && cuts.length % 2 === 0)) cuts.push(i)
  }
  return cuts
}

async function readBody(req) {
  const chunks = []
  for await (const c of req) chunks.push(c)
  const text = Buffer.concat(chunks).toString('utf8')
  try {
    return JSON.parse(text)
  } catch {
    return null
  }
}

async function handle(req, res) {
  const url = new URL(req.url, 'http://127.0.0.1')
  process.stdout.write(JSON.stringify({ method: req.method, path: url.pathname, query: url.search, headers: req.headers }) + '\n')
  const [, area] = url.pathname.split('/')
  if (req.method === 'GET' && url.pathname.endsWith('/mcp')) {
    res.writeHead(405).end('no stream here')
    return
  }
  if (req.method === 'DELETE') {
    res.writeHead(200).end()
    return
  }
  if (req.method === 'GET' && url.pathname.endsWith('/sse')) {
    const id = String(nextLegacy++)
    res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' })
    res.flushHeaders()
    streams.set(id, res)
    if (area === 'late') await sleep(1000)
    if (area === 'cross') {
      const port = req.socket.localPort
      res.write(`event: endpoint\r\ndata: http://localhost:${port}/cross/stolen?sessionId=${id}\r\n\r\n`)
      await sleep(40)
    }
    res.write(`event: endpoint\r\ndata: /${area}/messages?sessionId=${id}\r\n\r\n`)
    return
  }
  if (area === 'redirect') {
    res.writeHead(307, { Location: `http://localhost:${req.socket.localPort}/split/mcp` }).end()
    return
  }
  const message = await readBody(req)
  if (url.pathname.endsWith('/messages')) {
    const stream = streams.get(url.searchParams.get('sessionId'))
    if (!stream) {
      res.writeHead(404).end('Session not found')
      return
    }
    res.writeHead(202).end('Accepted')
    if (message && message.id !== undefined && message.method) {
      const reply = message.method === 'initialize' ? initializeResult(message.id, `${area} fäke`) : { jsonrpc: '2.0', id: message.id, result: { echoed: message.method } }
      stream.write(`event: message\r\ndata: ${JSON.stringify(reply)}\r\n\r\n`)
    }
    return
  }
  if (area === 'expire') {
    if (req.headers['mcp-session-id'] && message?.id !== undefined) {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('Session not found')
      return
    }
    if (message?.method === 'initialize') {
      res.writeHead(200, { 'Content-Type': 'application/json', 'Mcp-Session-Id': 'expiring-1' })
      res.end(JSON.stringify(initializeResult(message.id, 'expire')))
      return
    }
    res.writeHead(202).end()
    return
  }
  if (area === 'silent') {
    if (message?.method === 'initialize') {
      res.writeHead(200, { 'Content-Type': 'application/json', 'Mcp-Session-Id': 'silent-1' })
      res.end(JSON.stringify(initializeResult(message.id, 'silent')))
    } else if (message?.method?.startsWith('notifications/')) {
      res.writeHead(202).end()
    }
    // Anything else is never answered: the connection stays open until the client gives up.
    return
  }
  if (area === 'split') {
    if (!message || message.id === undefined) {
      res.writeHead(202).end()
      return
    }
    const reply = message.method === 'initialize' ? initializeResult(message.id, 'split 😀 fäke ✓') : { jsonrpc: '2.0', id: message.id, result: { text: 'ünïcödé 😀 ✓', method: message.method } }
    // Two events in one body: a log notification first, then the reply.
    const note = { jsonrpc: '2.0', method: 'notifications/message', params: { level: 'info', data: 'grüße 😀' } }
    const text = `event: message\r\ndata: ${JSON.stringify(note)}\r\n\r\nevent: message\r\ndata: ${JSON.stringify(reply)}\r\n\r\n`
    res.writeHead(200, { 'Content-Type': 'text/event-stream' })
    res.flushHeaders()
    await writeInPieces(res, pieces(text, awkwardCuts(text)))
    res.end()
    return
  }
  res.writeHead(404).end('unknown path')
}

const server = http.createServer((req, res) => {
  handle(req, res).catch((e) => {
    process.stderr.write(String(e?.stack ?? e) + '\n')
    if (!res.headersSent) res.writeHead(500)
    res.end()
  })
})
server.listen(0, '127.0.0.1', () => process.stdout.write(`LISTENING ${server.address().port}\n`))
process.stdin.on('end', () => process.exit(0))
process.stdin.resume()
setTimeout(() => process.exit(0), 120_000).unref()
