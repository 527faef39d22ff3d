// An MCP server over standard streams that does what the reference server does not: writes
// invalid UTF-8 to its standard error and output, a blank line and a log line among its
// messages, starts a helper process in its own process group (as npx does), and on request
// asks the client for its roots, pings it with a null id, asks for sampling, or exits.
// Ends when its standard input ends, and after two minutes at most.
import { spawn } from 'node:child_process'

const out = (message) => process.stdout.write(JSON.stringify(message) + '\n')
// A process of the server's group that outlives the server unless the group is ended.
const helper = spawn('sleep', ['120'], { stdio: 'ignore' })
process.stderr.write(Buffer.from([0x62, 0x61, 0x64, 0x20, 0xff, 0xfe, 0x0a])) // "bad \xff\xfe"
process.stdout.write(Buffer.from([0x0a, 0x6c, 0x6f, 0x67, 0x20, 0xc3, 0x0a])) // blank, "log \xc3"

const waiting = new Map() // the id of our request -> the client's request it answers
let nextId = 1000

function ask(method, forRequest) {
  const id = method === 'ping' ? null : nextId++
  waiting.set(String(id), forRequest)
  out({ jsonrpc: '2.0', id, method, ...(method === 'ping' ? {} : { params: {} }) })
}

let buffer = ''
process.stdin.on('data', (chunk) => {
  buffer += chunk.toString('utf8')
  let lf
  while ((lf = buffer.indexOf('\n')) >= 0) {
    const line = buffer.slice(0, lf)
    buffer = buffer.slice(lf + 1)
    const message = JSON.parse(line)
    if (message.method === undefined) {
      // The client's answer to one of our requests: hand it back as the result of theirs.
      const forRequest = waiting.get(String(message.id))
      if (forRequest) out({ jsonrpc: '2.0', id: forRequest.id, result: { answer: message } })
      continue
    }
    switch (message.method) {
      case 'initialize':
        out({ jsonrpc: '2.0', id: message.id, result: { protocolVersion: '2025-06-18', capabilities: {}, serverInfo: { name: 'fake-stdio', version: '1', helperPid: helper.pid } } })
        break
      case 'ask/roots':
        ask('roots/list', message)
        break
      case 'ask/ping':
        ask('ping', message)
        break
      case 'ask/sampling':
        ask('sampling/createMessage', message)
        break
      case 'echo/batch':
        // Two replies in one array: this one and the id given in the parameters.
        out([{ jsonrpc: '2.0', id: message.params.other, result: 'other' }, { jsonrpc: '2.0', id: message.id, result: 'batched' }])
        break
      case 'echo/params':
        out({ jsonrpc: '2.0', id: message.id, result: { line } })
        break
      case 'fail':
        out({ jsonrpc: '2.0', id: message.id, error: { code: -32000, message: 'It broke', data: { why: 'asked' } } })
        break
      case 'exit':
        process.exit(0)
      // Anything else (a request left to time out, notifications) gets no answer.
    }
  }
})
process.stdin.on('end', () => process.exit(0))
setTimeout(() => process.exit(0), 120_000).unref()
