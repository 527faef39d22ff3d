// The same round trips as mcp_bench, made by the MCP SDK's own Node client against the same
// reference server. Run by hand from the repository's root (README.md beside it):
//   node bench/mcp/sdk_client.mjs stdio|http [calls]
import { spawn } from 'node:child_process'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { Client } from '@modelcontextprotocol/sdk/client/index.js'
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js'
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js'

const mode = process.argv[2] ?? 'stdio'
const calls = Number(process.argv[3] ?? 1000)
const root = fileURLToPath(new URL('../../', import.meta.url))
const everything = `${root}node_modules/@modelcontextprotocol/server-everything/dist/index.js`

let server
let transport
if (mode === 'http') {
  server = spawn('node', [`${root}tests/native/mcp/servers/loopback-everything.mjs`, 'streamableHttp'], { stdio: ['pipe', 'pipe', 'inherit'] })
  const port = await new Promise((ok) => {
    createInterface({ input: server.stdout }).on('line', (line) => {
      if (line.startsWith('LISTENING ')) ok(Number(line.slice(10)))
    })
  })
  transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`))
} else {
  transport = new StdioClientTransport({ command: 'node', args: [everything, 'stdio'], stderr: 'ignore' })
}
const client = new Client({ name: 'bench', version: '1' }, { capabilities: { roots: { listChanged: true } } })
await client.connect(transport)
const params = { name: 'echo', arguments: { message: 'hello' } }
for (let i = 0; i < 20; i++) await client.callTool(params)
const start = performance.now()
for (let i = 0; i < calls; i++) await client.callTool(params)
const ms = performance.now() - start
console.log(`sdk ${mode}: ${calls} calls in ${ms.toFixed(0)} ms (${(ms / calls).toFixed(3)} ms each)`)
await client.close()
if (server) server.stdin.end()
