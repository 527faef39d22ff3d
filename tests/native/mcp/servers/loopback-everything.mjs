// Runs the MCP reference server (@modelcontextprotocol/server-everything) in the mode given as
// the first argument, with every listening socket moved to 127.0.0.1 and a port the system
// picks (its HTTP modes would otherwise listen on all interfaces at 3001). Prints
// "LISTENING <port>" on stdout once the socket is open. Ends when its standard input ends,
// and after two minutes at most.
import net from 'node:net'

const mode = process.argv[2] ?? 'streamableHttp'
const listen = net.Server.prototype.listen
net.Server.prototype.listen = function (...args) {
  const callback = args.find((a) => typeof a === 'function')
  this.once('listening', () => process.stdout.write(`LISTENING ${this.address().port}\n`))
  return listen.call(this, 0, '127.0.0.1', callback)
}
process.stdin.on('end', () => process.exit(0))
process.stdin.resume()
setTimeout(() => process.exit(0), 120_000).unref()
process.argv = [process.argv[0], 'index.js', mode]
await import('@modelcontextprotocol/server-everything/dist/index.js')
